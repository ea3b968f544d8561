/*
 * Holds a parsed DLL against its file and the image size it declares, and gathers a line for each
 * broken rule instead of stopping at the first. Sections are checked in their listed order, each
 * against the end of the one before; the other addresses are then checked one by one, and the
 * memory kept by the parse comes last.
 */
#include "pe_file_checks.h"

#include "hex.h"

namespace oza {

namespace {

// Whether `length` bytes at `offset` lie inside `size` bytes.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Comparing `offset` first keeps the subtraction from wrapping, and no sum can overflow. With a
  // size of 10, 4 bytes at 8 fail because only 2 are left; 0 bytes at 10 pass.
  return offset <= size && length <= size - offset;
}

}  // namespace

std::vector<std::string> pe_file_violations(std::span<const std::uint8_t> file,
                                            const host::PeFile& dll, std::uint64_t kept) {
  std::vector<std::string> broken;
  const auto expect = [&](bool holds, const std::string& what) {
    if (!holds)
      broken.push_back(what);
  };
  const std::uint64_t image = dll.image_size;
  expect(image != 0 && image <= 256u << 20, "SizeOfImage " + hex(image) + " is 0 or above 256 MiB");
  expect(dll.headers_size <= image && dll.headers_size <= file.size(),
         "the headers (" + hex(dll.headers_size) + " bytes) lie outside the image or the file");

  std::uint64_t free_from = dll.headers_size;
  for (const host::PeSection& section : dll.sections) {
    const std::string name = "section " + section.name;
    expect(section.rva >= free_from, name + " overlaps what lies before it");
    expect(inside(section.rva, section.memory_size, image), name + "'s memory leaves the image");
    // The copied bytes may exceed the section's memory by less than 4 KiB, as with 0x234 bytes of
    // memory and 0x400 in the file.
    expect(section.file_size <= section.memory_size + 0xFFFu &&
               inside(section.rva, section.file_size, image),
           name + "'s copied bytes leave the image");
    expect(section.file_size == 0 || inside(section.file_offset, section.file_size, file.size()),
           name + "'s copied bytes leave the file");
    // Widened before adding, so the sum cannot wrap. A section at 0x1000 with 0x234 bytes makes
    // 0x1234 the lowest start for the next.
    free_from = std::uint64_t{section.rva} + section.memory_size;
  }

  for (std::uint32_t rva : dll.relocations)
    expect(inside(rva, 4, image), "a relocation at RVA " + hex(rva) + " leaves the image");
  for (const host::PeImport& import : dll.imports)
    expect(inside(import.slot, 4, image), "the slot of " + import.name + " leaves the image");
  for (const auto& [name, rva] : dll.exports)
    expect(rva < image, "export " + name + " leaves the image");
  expect(dll.entry_point == 0 || dll.executable(dll.entry_point),
         "the entry point " + hex(dll.entry_point) + " is no code");
  if (dll.tls) {
    const host::PeTls& tls = *dll.tls;
    expect(inside(tls.template_rva, tls.template_size, image), "the TLS template leaves the image");
    expect(std::uint64_t{tls.template_size} + tls.zero_fill_size <= image,
           "the TLS block is larger than the image");
    expect(inside(tls.index_rva, 4, image), "the TLS index leaves the image");
    for (std::uint32_t callback : tls.callbacks)
      expect(dll.executable(callback), "TLS callback " + hex(callback) + " is no code");
  }

  // A file of 1000 bytes may keep 32000 + 65536 = 97536 bytes.
  expect(kept <= kPeKeptPerFileByte * file.size() + kPeKeptBeyondFile,
         "the parse keeps " + hex(kept) + " bytes for " + hex(file.size()) + " bytes of file");
  return broken;
}

}  // namespace oza
