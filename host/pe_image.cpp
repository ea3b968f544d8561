// The PE32 loader: maps, relocates, binds, protects and starts an image
// that the parse (pe_file.cpp) has checked, in that order.

#include "pe_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "fake_teb.h"
#include "hex.h"
#include "pe_format.h"

namespace oza::host {

using namespace pe;

// Reads a DLL's bytes and turns the parsed result into a running PeImage. The constructor drives
// the steps: map sets base_, size_ and sections_, write_u32 patches addresses, import slots and
// the TLS index while the pages are writable, and protect then applies the final access. The
// image's own code is called only after that, and the destructor detaches through
// run_initialisers. Later lookups go from a name to an RVA in exports_ and from there to a section
// in sections_.
std::optional<std::vector<std::uint8_t>> read_dll_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  // An empty file gives an empty vector, which differs from the nullopt of a file that did not
  // open.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

namespace {

[[noreturn]] void fail(const std::string& message) {
  throw PeLoadError(message);
}

// The three bits are translated independently, so 0x60000000 becomes PROT_READ | PROT_EXEC. A
// section with none of them gets PROT_NONE, and touching it faults.
int protection(std::uint32_t characteristics) {
  int flags = PROT_NONE;
  if ((characteristics & kSectionRead) != 0)
    flags |= PROT_READ;
  if ((characteristics & kSectionWrite) != 0)
    flags |= PROT_WRITE;
  if ((characteristics & kSectionExecute) != 0)
    flags |= PROT_EXEC;
  return flags;
}

// Both are stdcall, as Windows calls them.
using EntryPoint = std::int32_t(__attribute__((stdcall)) *)(std::uintptr_t instance,
                                                            std::uint32_t reason, void* reserved);
using TlsCallback = void(__attribute__((stdcall)) *)(std::uintptr_t instance, std::uint32_t reason,
                                                     void* reserved);

}  // namespace

PeImage::PeImage(std::span<const std::uint8_t> file, const ImportResolver& resolve_import,
                 const std::function<void(const PeImage&)>& mapped) {
  PeFile dll = parse_pe_file(file);
  map(dll, file);

  // The difference is taken modulo 2^32, so a move downwards works too: from 0x10000000 to
  // 0x0F000000 it is 0xFF000000, and adding that to 0x10001234 wraps to 0x0F001234.
  const std::uint32_t moved_by = static_cast<std::uint32_t>(base_ - preferred_base_);
  if (moved_by != 0) {
    for (std::uint32_t rva : dll.relocations) {
      std::uint32_t address;
      std::memcpy(&address, reinterpret_cast<void*>(base_ + rva), sizeof address);
      write_u32(rva, address + moved_by);
    }
  }
  for (const PeImport& import : dll.imports) {
    const void* address = resolve_import(import.dll, import.name);
    if (address == nullptr)
      fail("imports " + printable(import.dll) + "!" + printable(import.name) +
           ", which the stand-in Windows layer does not provide");
    write_u32(import.slot, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)));
  }
  // This follows relocation and binding, so the thread's copy of the template holds adjusted
  // addresses. It precedes protect because the index may lie in a section that ends up read-only.
  if (dll.tls)
    set_up_tls(*dll.tls);
  protect(dll);

  // Exports, entry point and TLS callbacks are all in place before `mapped` runs, so it can
  // already look up names in the image.
  exports_ = std::move(dll.exports);
  entry_point_ = dll.entry_point;
  if (mapped)
    mapped(*this);
  fake_teb();
  for (std::uint32_t callback : tls_callbacks_)
    reinterpret_cast<TlsCallback>(base_ + callback)(base_, kProcessAttach, nullptr);
  if (entry_point_ != 0 &&
      reinterpret_cast<EntryPoint>(base_ + entry_point_)(base_, kProcessAttach, nullptr) == 0) {
    // Windows detaches a DLL whose entry point refuses, then unloads it.
    run_initialisers(kProcessDetach);
    // Throwing from the constructor means ~PeImage does not run, so the detach above is not
    // repeated.
    fail("the entry point refused DLL_PROCESS_ATTACH");
  }
}

PeImage::~PeImage() {
  run_initialisers(kProcessDetach);
}

PeImage::Mapping::~Mapping() {
  if (start != nullptr)
    munmap(start, length);
}

// Maps the image at its preferred base when that is free, and elsewhere
// when it can move; copies the headers and each section's bytes.
void PeImage::map(const PeFile& dll, std::span<const std::uint8_t> file) {
  preferred_base_ = dll.image_base;
  size_ = dll.image_size;
  // NOREPLACE keeps whatever lies at the preferred base.
  void* at = mmap(reinterpret_cast<void*>(std::uintptr_t{preferred_base_}), size_,
                  PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (at != MAP_FAILED && at != reinterpret_cast<void*>(std::uintptr_t{preferred_base_})) {
    munmap(at, size_);  // a kernel that took the address as a hint
    // Joins the path of a refused address, where can_move decides whether another place will do.
    at = MAP_FAILED;
  }
  if (at == MAP_FAILED) {
    if (!dll.can_move)
      fail("the preferred base " + hex(preferred_base_) +
           " is taken and the image has no base relocations to move it");
    at = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
      fail("no room for the image's " + hex(size_) + " bytes");
  }
  mapping_ = {at, size_};
  base_ = reinterpret_cast<std::uintptr_t>(at);

  auto* image = static_cast<std::uint8_t*>(at);
  std::copy_n(file.begin(), dll.headers_size, image);
  for (const PeSection& section : dll.sections)
    std::copy_n(file.begin() + section.file_offset, section.file_size, image + section.rva);
  sections_ = dll.sections;
}

// The parse has checked every RVA written here; the check stands guard
// over that promise.
void PeImage::write_u32(std::uint32_t rva, std::uint32_t value) {
  // Subtracting avoids the wrap that rva + 4 could suffer. With size_ 0x5000, RVA 0x4FFC leaves 4
  // bytes and passes, while 0x4FFD leaves 3 and throws. The logic_error is no PeLoadError, so a
  // handler for bad files does not catch it.
  if (rva > size_ || size_ - rva < sizeof value)
    throw std::logic_error("a write at RVA " + hex(rva) + " that the parse did not check");
  std::memcpy(reinterpret_cast<void*>(base_ + rva), &value, sizeof value);
}

// Gives the image its TLS index and the one thread's copy of its template.
void PeImage::set_up_tls(const PeTls& tls) {
  // calloc leaves a large zero fill untouched until the DLL uses it.
  tls_.block.reset(static_cast<std::uint8_t*>(
      std::calloc(std::size_t{tls.template_size} + tls.zero_fill_size + 1, 1)));
  // The extra byte requested keeps an empty template without zero fill from asking for 0 bytes,
  // for which calloc may return null; null here therefore means failure.
  if (!tls_.block)
    fail("no room for the TLS block's " +
         hex(std::uint64_t{tls.template_size} + tls.zero_fill_size) + " bytes");
  std::memcpy(tls_.block.get(), reinterpret_cast<void*>(base_ + tls.template_rva),
              tls.template_size);
  tls_.index = add_implicit_tls(tls_.block.get());
  write_u32(tls.index_rva, tls_.index);
  tls_callbacks_ = tls.callbacks;
}

// Needs sections_ from map, and must follow the last write_u32. Lengths round up to whole pages:
// 0x1234 bytes of section memory cover 0x2000.
void PeImage::protect(const PeFile& dll) {
  if (mprotect(mapping_.start, align_up(dll.headers_size, kPageSize), PROT_READ) != 0)
    fail("mprotect of the headers failed");
  for (const PeSection& section : sections_) {
    if (mprotect(reinterpret_cast<void*>(base_ + section.rva),
                 align_up(section.memory_size, kPageSize),
                 protection(section.characteristics)) != 0)
      fail("mprotect of the section at RVA " + hex(section.rva) + " failed");
  }
}

// A null block means add_implicit_tls was never called, so index holds no slot to give back. This
// body runs before block is freed.
PeImage::ImplicitTls::~ImplicitTls() {
  if (block)
    remove_implicit_tls(index);
}

// Ignores the entry point's result, which is why the constructor makes its attach calls itself.
void PeImage::run_initialisers(std::uint32_t reason) {
  for (std::uint32_t callback : tls_callbacks_)
    reinterpret_cast<TlsCallback>(base_ + callback)(base_, reason, nullptr);
  if (entry_point_ != 0)
    reinterpret_cast<EntryPoint>(base_ + entry_point_)(base_, reason, nullptr);
}

// The map's std::less<> lets a string_view be looked up without building a std::string.
std::optional<std::uint32_t> PeImage::export_rva(std::string_view name) const {
  const auto found = exports_.find(name);
  return found == exports_.end() ? std::nullopt : std::optional(found->second);
}

void* PeImage::find_export(std::string_view name) const {
  const std::optional<std::uint32_t> rva = export_rva(name);
  return rva ? reinterpret_cast<void*>(base_ + *rva) : nullptr;
}

void* PeImage::find_function(std::string_view name) const {
  const std::optional<std::uint32_t> rva = export_rva(name);
  if (!rva)
    return nullptr;
  const PeSection* section = section_holding(sections_, *rva);
  if (section == nullptr || !section->executable())
    fail("export " + printable(name) + " (RVA " + hex(*rva) + ") lies in no executable section");
  return reinterpret_cast<void*>(base_ + *rva);
}

const void* PeImage::find_data(std::string_view name, std::size_t size) const {
  const std::optional<std::uint32_t> rva = export_rva(name);
  if (!rva)
    return nullptr;
  // The section found holds the RVA, so the subtraction below cannot wrap. For a section at 0x2000
  // with 0x1000 bytes, an export at 0x2FF0 has 0x10 left: a size of 0x10 passes and 0x11 throws.
  const PeSection* section = section_holding(sections_, *rva);
  if (section == nullptr || (section->characteristics & kSectionRead) == 0 ||
      size > section->memory_size - (*rva - section->rva))
    fail("export " + printable(name) + " (RVA " + hex(*rva) + ") does not hold " + hex(size) +
         " bytes in one readable section");
  return reinterpret_cast<const void*>(base_ + *rva);
}

// An address below base_ wraps to an RVA past the image's end, so it matches no section. Addresses
// in the headers give null as well.
const PeSection* PeImage::section_at(const void* address) const {
  return section_holding(sections_, reinterpret_cast<std::uintptr_t>(address) - base_);
}

bool PeImage::executable(const void* address) const {
  const PeSection* section = section_at(address);
  return section != nullptr && section->executable();
}

}  // namespace oza::host
