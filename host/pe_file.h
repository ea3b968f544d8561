#pragma once
// Reads a 32-bit Windows DLL's file (PE32 for i386) and checks everything
// that loading it uses, without mapping or running anything: the headers,
// the sections, the base relocations, the imports, the exports and the TLS
// directory. What it returns is all the loader (pe_image.h) needs, as RVAs
// that lie inside the image and file extents that lie inside the file.
//
// Every size is computed in 64 bits and bounded by the image or the file
// before anything is kept, so a file costs at most a small multiple of its
// size to read. A file that is no PE32 i386 DLL, is cut short or asks for
// something the loader does not do fails with a PeLoadError, one line that
// names the field.
//
//   const oza::host::PeFile dll = oza::host::parse_pe_file(bytes);

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace oza::host {

class PeLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PeSection {
  std::string name;  // printable: other bytes are written as \xNN
  std::uint32_t rva;
  std::uint32_t memory_size;
  // The bytes copied from the file to the section's start; the rest of its
  // memory is zero.
  std::uint32_t file_offset;
  std::uint32_t file_size;
  std::uint32_t characteristics;

  bool executable() const;
  bool contains(std::uint64_t rva) const {
    return rva >= this->rva && rva - this->rva < memory_size;
  }
};

struct PeImport {
  std::string dll;  // as the image spells it
  std::string name;
  std::uint32_t slot;  // RVA of the import address table entry to fill
};

struct PeTls {
  std::uint32_t template_rva;
  std::uint32_t template_size;
  std::uint32_t zero_fill_size;
  std::uint32_t index_rva;               // where the loader writes the image's TLS index
  std::vector<std::uint32_t> callbacks;  // RVAs, in the order to call them
};

struct PeFile {
  std::uint32_t image_base = 0;  // the preferred address
  std::uint32_t image_size = 0;
  std::uint32_t headers_size = 0;   // copied from the file to the image's start
  std::uint32_t entry_point = 0;    // RVA, 0 for none
  bool can_move = false;            // has base relocations and does not say they were stripped
  std::vector<PeSection> sections;  // by RVA, none overlapping
  std::vector<std::uint32_t> relocations;  // RVAs of the addresses that a move adjusts
  std::vector<PeImport> imports;
  std::map<std::string, std::uint32_t, std::less<>> exports;  // name to RVA
  std::optional<PeTls> tls;

  // True when `rva` lies in a section whose memory may be executed.
  bool executable(std::uint64_t rva) const;
};

// The section of `sections` (by RVA) whose memory holds `rva`, or null.
const PeSection* section_holding(std::span<const PeSection> sections, std::uint64_t rva);

// Throws PeLoadError when `file` cannot be loaded.
PeFile parse_pe_file(std::span<const std::uint8_t> file);

// `text` from a file as a message shows it, on one line: bytes other than
// printable ASCII, and the backslash, as \xNN.
std::string printable(std::string_view text);

}  // namespace oza::host
