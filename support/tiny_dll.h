#pragma once
// A small PE32 DLL built in code for the loader's tests and the parse's
// fuzz seed, at fixed places so that a test can break any field of it.
//
// Its entry point passes the reason it is called with to its one import,
// KERNEL32.dll!SetLastError, then answers the 32-bit value at kAnswerRva (1). The code
// reaches the import slot and the answer through absolute addresses, and
// kAnswerAddressRva holds the answer's address: a relocation that goes
// wrong shows in both. Exports: "entry" (code) and "answer_address" (data).
//
// Its TLS directory has a template of 8 bytes and 8 bytes of zero fill, an
// index, and one callback, which stores the reason it is called with at
// kTlsReasonRva.

#include <cstdint>
#include <cstring>
#include <vector>

namespace oza::testing {

inline constexpr std::uint32_t kTinyBase = 0x20000000;
inline constexpr std::uint32_t kTinyImageSize = 0x6000;

// The sections: RVA, file offset of the raw data, kSectionSize bytes of raw
// data and of memory each.
inline constexpr std::uint32_t kSectionSize = 0x200;
inline constexpr std::uint32_t kTextRva = 0x1000, kTextRaw = 0x400;
inline constexpr std::uint32_t kDataRva = 0x2000, kDataRaw = 0x600;
inline constexpr std::uint32_t kImportRva = 0x3000, kImportRaw = 0x800;
inline constexpr std::uint32_t kExportRva = 0x4000, kExportRaw = 0xA00;
inline constexpr std::uint32_t kRelocationRva = 0x5000, kRelocationRaw = 0xC00;
inline constexpr std::uint32_t kTinyFileSize = 0xE00;

inline constexpr std::uint32_t kNtHeadersOffset = 0x80;
inline constexpr std::uint32_t kSectionTableOffset = kNtHeadersOffset + 248;

inline constexpr std::uint32_t kAnswerRva = kDataRva;
inline constexpr std::uint32_t kAnswerAddressRva = kDataRva + 4;
// The import's lookup entry (RVA of its hint and name, or an ordinal).
inline constexpr std::uint32_t kImportLookupRva = kImportRva + 0x28;
inline constexpr std::uint32_t kImportNameRva = kImportRva + 0x40;  // hint, then the name
inline constexpr std::uint32_t kImportDllNameRva = kImportRva + 0x80;
inline constexpr std::uint32_t kExportFunctionsRva = kExportRva + 0x28;
inline constexpr std::uint32_t kExportNameTableRva = kExportRva + 0x30;
inline constexpr std::uint32_t kExportOrdinalsRva = kExportRva + 0x38;

inline constexpr std::uint32_t kTlsCallbackRva = kTextRva + 0x20;
inline constexpr std::uint32_t kTlsDirectoryRva = kDataRva + 0x40;
inline constexpr std::uint32_t kTlsIndexRva = kDataRva + 0x60;
inline constexpr std::uint32_t kTlsCallbacksRva = kDataRva + 0x68;  // the callback, then 0
inline constexpr std::uint32_t kTlsReasonRva = kDataRva + 0x70;
inline constexpr std::uint32_t kTlsTemplateRva = kDataRva + 0x80;
inline constexpr std::uint32_t kTlsTemplateSize = 8, kTlsZeroFill = 8;

// Two blocks: the text page's three fixups and an ABSOLUTE entry for
// padding (16 bytes), then the data page's six (20 bytes).
inline constexpr std::uint32_t kSecondBlockRva = kRelocationRva + 16;
inline constexpr std::uint32_t kRelocationSize = 36;

// The file offset of the byte at `rva` inside one of the sections.
constexpr std::uint32_t tiny_file_offset(std::uint32_t rva) {
  return (rva & 0xFFF) + kTextRaw + ((rva >> 12) - 1) * kSectionSize;
}

// Writes `value` over the bytes of `file` at `offset`, as a test breaks a field.
template <class T>
void put(std::vector<std::uint8_t>& file, std::uint32_t offset, const T& value) {
  std::memcpy(file.data() + offset, &value, sizeof value);
}

// The whole file.
std::vector<std::uint8_t> tiny_dll();

}  // namespace oza::testing
