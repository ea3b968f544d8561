#pragma once
// A small PE32 DLL built in code for the loader's tests, at fixed places so
// that a test can break any field of it.
//
// Its entry point passes the reason it is called with to its one import,
// KERNEL32.dll!SetLastError, then answers the 32-bit value at kAnswerRva (1). The code
// reaches the import slot and the answer through absolute addresses, and
// kAnswerAddressRva holds the answer's address: a relocation that goes
// wrong shows in both. Exports: "entry" (code) and "answer_address" (data).

#include <cstdint>
#include <vector>

namespace oza::testing {

inline constexpr std::uint32_t kTinyBase = 0x20000000;
inline constexpr std::uint32_t kTinyImageSize = 0x6000;

// The sections: RVA, file offset of the raw data, 0x200 bytes of raw data each.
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
// Two blocks of 12 bytes: the text page's two fixups, then the data page's
// one and an ABSOLUTE entry for padding.
inline constexpr std::uint32_t kSecondBlockRva = kRelocationRva + 12;

// The file offset of the byte at `rva` inside one of the sections.
std::uint32_t tiny_file_offset(std::uint32_t rva);

// The whole file.
std::vector<std::uint8_t> tiny_dll();

}  // namespace oza::testing
