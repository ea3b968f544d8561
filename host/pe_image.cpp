// The PE32 loader: checks, maps, relocates, binds, protects and starts an
// image, in that order.

#include "pe_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "fake_teb.h"
#include "hex.h"

namespace oza::host {

using namespace pe;

namespace {

[[noreturn]] void fail(const std::string& message) {
  throw PeLoadError(message);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_dll_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Bytes addressed by offset, every access checked against their size: the
// file by file offset, the mapped image by RVA. `what` names the field or
// table for the message when the access would leave them.
class PeBytes {
 public:
  enum class Space { File, Image };

  PeBytes(std::uint8_t* data, std::uint64_t size, Space space)
      : data_(data), size_(size), space_(space) {}

  bool contains(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  void require(std::uint64_t offset, std::uint64_t length, const std::string& what) const {
    if (contains(offset, length))
      return;
    if (space_ == Space::File) {
      fail("file cut short: " + what + " (" + hex(length) + " bytes at file offset " + hex(offset) +
           ") runs past the end of the file (" + hex(size_) + " bytes)");
    }
    fail(what + " (" + hex(length) + " bytes at RVA " + hex(offset) +
         ") runs past the image (SizeOfImage " + hex(size_) + ")");
  }

  template <class T>
  T read(std::uint64_t offset, const std::string& what) const {
    require(offset, sizeof(T), what);
    T value;
    std::memcpy(&value, data_ + offset, sizeof value);
    return value;
  }

  void write_u32(std::uint64_t offset, std::uint32_t value, const std::string& what) {
    require(offset, sizeof value, what);
    std::memcpy(data_ + offset, &value, sizeof value);
  }

  // A NUL-terminated text that must end inside the bytes.
  std::string_view text(std::uint64_t offset, const std::string& what) const {
    require(offset, 1, what);
    const auto* start = reinterpret_cast<const char*>(data_ + offset);
    const std::size_t length = strnlen(start, static_cast<std::size_t>(size_ - offset));
    require(offset, length + 1, what);  // the NUL must be there
    return {start, length};
  }

  std::uint8_t* at(std::uint64_t offset) const { return data_ + offset; }

 private:
  std::uint8_t* data_;
  std::uint64_t size_;
  Space space_;
};

namespace {

constexpr std::uint32_t kPageSize = 0x1000;
// Windows places DLLs on 64 KiB boundaries.
constexpr std::uint32_t kBaseAlignment = 0x10000;
// Far more than the module needs; keeps a bad header from mapping gigabytes.
constexpr std::uint32_t kLargestImage = 256u << 20;

std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

std::string section_name(const SectionHeader& section) {
  return std::string(section.name, strnlen(section.name, sizeof section.name));
}

struct Headers {
  FileHeader file;
  OptionalHeader optional{};  // slots beyond directory_count stay zero
  std::vector<SectionHeader> sections;
};

const char* directory_name(DirectoryIndex index) {
  switch (index) {
    case kExportDirectory:
      return "the export directory";
    case kImportDirectory:
      return "the import directory";
    case kRelocationDirectory:
      return "the base relocation directory";
    case kTlsDirectory:
      return "the TLS directory";
    default:
      return "a data directory";
  }
}

Headers read_headers(const PeBytes& file) {
  const auto dos = file.read<DosHeader>(0, "the DOS header");
  if (dos.magic != kDosMagic)
    fail("no DOS header: e_magic is " + hex(dos.magic) + ", not 0x5A4D (\"MZ\")");
  const std::uint64_t nt = dos.nt_headers_offset;
  const auto signature = file.read<std::array<std::uint8_t, 4>>(nt, "the PE signature at e_lfanew");
  if (std::memcmp(signature.data(), "PE\0\0", 4) != 0)
    fail("no PE signature at e_lfanew (" + hex(nt) + ")");

  Headers headers;
  headers.file = file.read<FileHeader>(nt + 4, "the COFF file header");
  const FileHeader& coff = headers.file;
  if (coff.machine != kMachineI386)
    fail("Machine is " + hex(coff.machine) + ", not i386 (0x14C)");
  if ((coff.characteristics & kFileDll) == 0 || (coff.characteristics & kFileExecutableImage) == 0)
    fail("Characteristics " + hex(coff.characteristics) +
         " do not mark an executable DLL (0x2000 and 0x2)");

  const std::uint64_t optional = nt + offsetof(NtHeaders, optional);
  constexpr std::uint32_t kFixedPart = offsetof(OptionalHeader, directories);
  if (coff.optional_header_size < kFixedPart)
    fail("SizeOfOptionalHeader " + hex(coff.optional_header_size) + " is below PE32's " +
         hex(kFixedPart));
  file.require(optional, coff.optional_header_size, "the optional header");
  std::memcpy(&headers.optional, file.at(optional),
              std::min<std::size_t>(coff.optional_header_size, sizeof(OptionalHeader)));
  OptionalHeader& header = headers.optional;
  if (header.magic != kPe32Magic)
    fail("the optional header's Magic is " + hex(header.magic) + ", not PE32 (0x10B)");
  if (header.directory_count > kDirectorySlots ||
      coff.optional_header_size < kFixedPart + header.directory_count * sizeof(DataDirectory))
    fail("NumberOfRvaAndSizes " + hex(header.directory_count) +
         " does not fit SizeOfOptionalHeader " + hex(coff.optional_header_size));
  std::fill(header.directories + header.directory_count, header.directories + kDirectorySlots,
            DataDirectory{});

  if (header.section_alignment < kPageSize ||
      (header.section_alignment & (header.section_alignment - 1)) != 0)
    fail("SectionAlignment " + hex(header.section_alignment) +
         " is not a power of two of at least the page size (0x1000)");
  if (header.image_base % kBaseAlignment != 0)
    fail("ImageBase " + hex(header.image_base) + " is not on a 64 KiB boundary");
  if (header.image_size == 0 || header.image_size > kLargestImage)
    fail("SizeOfImage " + hex(header.image_size) + " is 0 or above " + hex(kLargestImage));
  if (std::uint64_t{header.image_base} + header.image_size > 0x100000000)
    fail("ImageBase " + hex(header.image_base) + " + SizeOfImage " + hex(header.image_size) +
         " passes 4 GiB");
  if (header.headers_size > header.image_size)
    fail("SizeOfHeaders " + hex(header.headers_size) + " exceeds SizeOfImage " +
         hex(header.image_size));
  file.require(0, header.headers_size, "the headers (SizeOfHeaders)");

  const std::uint64_t table = optional + coff.optional_header_size;
  const std::uint64_t table_size = std::uint64_t{coff.section_count} * sizeof(SectionHeader);
  if (coff.section_count == 0)
    fail("NumberOfSections is 0");
  if (table + table_size > header.headers_size)
    fail("the section table (" + hex(table_size) + " bytes at file offset " + hex(table) +
         ") runs past SizeOfHeaders (" + hex(header.headers_size) + ")");
  for (std::uint32_t i = 0; i < coff.section_count; ++i)
    headers.sections.push_back(
        file.read<SectionHeader>(table + i * sizeof(SectionHeader), "the section table"));
  return headers;
}

// The bytes that a section occupies in memory.
std::uint32_t memory_size(const SectionHeader& section) {
  return section.virtual_size != 0 ? section.virtual_size : section.raw_size;
}

void check_sections(const Headers& headers, const PeBytes& file) {
  const OptionalHeader& header = headers.optional;
  std::uint64_t free_from = align_up(header.headers_size, header.section_alignment);
  for (const SectionHeader& section : headers.sections) {
    const std::string name = "section " + section_name(section);
    if (section.rva % header.section_alignment != 0)
      fail(name + ": VirtualAddress " + hex(section.rva) +
           " is not a multiple of SectionAlignment " + hex(header.section_alignment));
    if (section.rva < free_from)
      fail(name + ": VirtualAddress " + hex(section.rva) +
           " overlaps the headers or the section before it");
    const std::uint64_t end = std::uint64_t{section.rva} + memory_size(section);
    if (end > header.image_size)
      fail(name + ": its memory (" + hex(memory_size(section)) + " bytes at RVA " +
           hex(section.rva) + ") runs past the image (SizeOfImage " + hex(header.image_size) + ")");
    if (section.raw_size != 0)
      file.require(section.raw_offset, section.raw_size, name + "'s raw data");
    free_from = align_up(end, header.section_alignment);
  }

  for (DirectoryIndex index :
       {kExportDirectory, kImportDirectory, kRelocationDirectory, kTlsDirectory}) {
    const DataDirectory directory = header.directories[index];
    if (directory.size != 0 && std::uint64_t{directory.rva} + directory.size > header.image_size)
      fail(std::string(directory_name(index)) + " (" + hex(directory.size) + " bytes at RVA " +
           hex(directory.rva) + ") runs past the image (SizeOfImage " + hex(header.image_size) +
           ")");
  }
}

// Checks every block and entry; adds `delta` to each HIGHLOW target when the
// image moved.
void relocate(PeBytes& image, DataDirectory directory, std::uint32_t delta) {
  const std::uint64_t end = std::uint64_t{directory.rva} + directory.size;
  for (std::uint64_t at = directory.rva; at < end;) {
    const std::string where = "the base relocation block at RVA " + hex(at);
    if (end - at < sizeof(RelocationBlock))
      fail(where + " is cut short by the end of the directory (RVA " + hex(end) + ")");
    const auto block = image.read<RelocationBlock>(at, where);
    if (block.size < sizeof(RelocationBlock) || block.size % 2 != 0 || block.size > end - at)
      fail(where + " has SizeOfBlock " + hex(block.size) + ", which does not fit the directory");
    for (std::uint64_t entry_at = at + sizeof block; entry_at < at + block.size; entry_at += 2) {
      const auto entry = image.read<std::uint16_t>(entry_at, where);
      const unsigned type = entry >> 12;
      if (type == kRelocationAbsolute)
        continue;
      const std::uint64_t target = std::uint64_t{block.page} + (entry & 0xFFF);
      if (type != kRelocationHighLow)
        fail("the base relocation of RVA " + hex(target) + " has type " + std::to_string(type) +
             "; only HIGHLOW (3) and ABSOLUTE (0) are supported");
      image.require(target, 4, "the target of a base relocation in " + where);
      if (delta != 0)
        image.write_u32(target, image.read<std::uint32_t>(target, where) + delta, where);
    }
    at += block.size;
  }
}

void bind_imports(PeBytes& image, DataDirectory directory, const ImportResolver& resolve_import) {
  if (directory.size == 0)
    return;
  for (std::uint64_t at = directory.rva;; at += sizeof(ImportDescriptor)) {
    const auto descriptor = image.read<ImportDescriptor>(at, "an import descriptor");
    if (descriptor.name == 0 && descriptor.address_table == 0 && descriptor.lookup_table == 0)
      return;
    const std::string dll(image.text(descriptor.name, "the name of an imported DLL"));
    // Without a lookup table the names stand in the address table itself.
    const std::uint64_t names =
        descriptor.lookup_table != 0 ? descriptor.lookup_table : descriptor.address_table;
    for (std::uint64_t i = 0;; ++i) {
      const auto entry = image.read<std::uint32_t>(names + 4 * i, "the import table of " + dll);
      if (entry == 0)
        break;
      if ((entry & kImportByOrdinal) != 0)
        fail("imports " + dll + " ordinal " + std::to_string(entry & 0xFFFF) +
             ": imports by ordinal are not supported");
      // A 16-bit hint, then the name.
      const std::string name(
          image.text(std::uint64_t{entry} + 2, "the name of an import from " + dll));
      const void* address = resolve_import(dll, name);
      if (address == nullptr)
        fail("imports " + dll + "!" + name + ", which the stand-in Windows layer does not provide");
      image.write_u32(descriptor.address_table + 4 * i,
                      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)),
                      "the import address table of " + dll);
    }
  }
}

std::map<std::string, void*, std::less<>> read_exports(const PeBytes& image,
                                                       DataDirectory directory,
                                                       std::uintptr_t base) {
  std::map<std::string, void*, std::less<>> exports;
  if (directory.size == 0)
    return exports;
  const auto table = image.read<ExportDirectory>(directory.rva, "the export directory");
  for (std::uint64_t i = 0; i < table.name_count; ++i) {
    const auto name_rva = image.read<std::uint32_t>(table.names + 4 * i, "the export name table");
    const std::string name(image.text(name_rva, "the name of an export"));
    const auto index =
        image.read<std::uint16_t>(table.name_ordinals + 2 * i, "the export ordinal table");
    if (index >= table.function_count)
      fail("export " + name + " names function " + std::to_string(index) + " of " +
           std::to_string(table.function_count));
    const auto rva = image.read<std::uint32_t>(table.functions + 4 * std::uint64_t{index},
                                               "the export address table");
    if (rva >= directory.rva && rva - directory.rva < directory.size)
      fail("export " + name + " is forwarded to another DLL, which the loader does not support");
    image.require(rva, 1, "export " + name);
    exports.emplace(name, reinterpret_cast<void*>(base + rva));
  }
  return exports;
}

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

PeImage::Mapping::~Mapping() {
  if (start != nullptr)
    munmap(start, length);
}

PeImage::PeImage(std::span<const std::uint8_t> file_bytes, const ImportResolver& resolve_import) {
  const PeBytes file(const_cast<std::uint8_t*>(file_bytes.data()), file_bytes.size(),
                     PeBytes::Space::File);
  const Headers headers = read_headers(file);
  check_sections(headers, file);
  const OptionalHeader& header = headers.optional;
  preferred_base_ = header.image_base;
  size_ = header.image_size;
  const DataDirectory* directories = header.directories;

  // The preferred base when it is free; NOREPLACE keeps whatever lies there.
  mapping_.length = size_;
  void* at = mmap(reinterpret_cast<void*>(std::uintptr_t{preferred_base_}), size_,
                  PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (at != MAP_FAILED && at != reinterpret_cast<void*>(std::uintptr_t{preferred_base_})) {
    munmap(at, size_);  // a kernel that took the address as a hint
    at = MAP_FAILED;
  }
  if (at == MAP_FAILED) {
    if ((headers.file.characteristics & kFileRelocationsStripped) != 0 ||
        directories[kRelocationDirectory].size == 0)
      fail("the preferred base " + hex(preferred_base_) +
           " is taken and the image has no base relocations to move it");
    at = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
      fail("no room for the image's " + hex(size_) + " bytes");
  }
  mapping_.start = at;
  base_ = reinterpret_cast<std::uintptr_t>(at);

  PeBytes image(static_cast<std::uint8_t*>(at), size_, PeBytes::Space::Image);
  std::memcpy(image.at(0), file.at(0), header.headers_size);
  for (const SectionHeader& section : headers.sections) {
    const std::uint64_t copied =
        std::min<std::uint64_t>(section.raw_size, align_up(memory_size(section), kPageSize));
    std::memcpy(image.at(section.rva), file.at(section.raw_offset),
                std::min<std::uint64_t>(copied, size_ - section.rva));
    sections_.push_back({section.rva, memory_size(section), section.characteristics});
  }

  relocate(image, directories[kRelocationDirectory],
           static_cast<std::uint32_t>(base_ - preferred_base_));
  bind_imports(image, directories[kImportDirectory], resolve_import);
  exports_ = read_exports(image, directories[kExportDirectory], base_);

  entry_point_ = header.entry_point;
  if (entry_point_ != 0 && !executable(reinterpret_cast<void*>(base_ + entry_point_)))
    fail("AddressOfEntryPoint " + hex(entry_point_) + " lies in no executable section");

  if (directories[kTlsDirectory].size != 0)
    set_up_tls(image, directories[kTlsDirectory]);

  if (mprotect(at, align_up(header.headers_size, kPageSize), PROT_READ) != 0)
    fail("mprotect of the headers failed");
  for (const Section& section : sections_) {
    if (mprotect(image.at(section.rva), align_up(section.size, kPageSize),
                 protection(section.characteristics)) != 0)
      fail("mprotect of the section at RVA " + hex(section.rva) + " failed");
  }

  fake_teb();
  for (std::uint32_t callback : tls_callbacks_)
    reinterpret_cast<TlsCallback>(callback)(base_, kProcessAttach, nullptr);
  if (entry_point_ != 0 &&
      reinterpret_cast<EntryPoint>(base_ + entry_point_)(base_, kProcessAttach, nullptr) == 0) {
    // Windows detaches a DLL whose entry point refuses, then unloads it.
    run_initialisers(kProcessDetach);
    fail("the entry point refused DLL_PROCESS_ATTACH");
  }
}

PeImage::~PeImage() {
  run_initialisers(kProcessDetach);
}

PeImage::ImplicitTls::~ImplicitTls() {
  if (block)
    remove_implicit_tls(index);
}

// Checks the TLS directory, gives the image its TLS index and block, and
// keeps the callbacks.
void PeImage::set_up_tls(PeBytes& image, DataDirectory directory) {
  const auto tls = image.read<TlsDirectory>(directory.rva, "the TLS directory");
  const auto rva_of = [&](std::uint32_t address, std::uint64_t length, const std::string& what) {
    const std::uint32_t rva = address - static_cast<std::uint32_t>(base_);
    image.require(rva, length, what);
    return rva;
  };
  if (tls.template_end < tls.template_start)
    fail("the TLS template ends before it starts");
  const std::uint32_t template_size = tls.template_end - tls.template_start;
  const std::uint32_t template_rva = rva_of(tls.template_start, template_size, "the TLS template");
  const std::uint32_t index_rva = rva_of(tls.index_address, 4, "the TLS index");
  if (tls.callbacks_address != 0) {
    for (std::uint32_t at = rva_of(tls.callbacks_address, 4, "the TLS callbacks");; at += 4) {
      const auto callback = image.read<std::uint32_t>(at, "the TLS callbacks");
      if (callback == 0)
        break;
      if (!executable(reinterpret_cast<void*>(std::uintptr_t{callback})))
        fail("TLS callback " + hex(callback) + " lies in no executable section");
      tls_callbacks_.push_back(callback);
    }
  }

  // The one thread's copy of the template.
  tls_.block = std::make_unique<std::uint8_t[]>(std::uint64_t{template_size} + tls.zero_fill_size);
  std::memcpy(tls_.block.get(), image.at(template_rva), template_size);
  tls_.index = add_implicit_tls(tls_.block.get());
  image.write_u32(index_rva, tls_.index, "the TLS index");
}

void PeImage::run_initialisers(std::uint32_t reason) {
  for (std::uint32_t callback : tls_callbacks_)
    reinterpret_cast<TlsCallback>(callback)(base_, reason, nullptr);
  if (entry_point_ != 0)
    reinterpret_cast<EntryPoint>(base_ + entry_point_)(base_, reason, nullptr);
}

void* PeImage::find_export(std::string_view name) const {
  const auto found = exports_.find(name);
  return found == exports_.end() ? nullptr : found->second;
}

bool PeImage::executable(const void* address) const {
  const std::uintptr_t rva = reinterpret_cast<std::uintptr_t>(address) - base_;
  return std::any_of(sections_.begin(), sections_.end(), [&](const Section& section) {
    return (section.characteristics & kSectionExecute) != 0 && rva >= section.rva &&
           rva - section.rva < section.size;
  });
}

}  // namespace oza::host
