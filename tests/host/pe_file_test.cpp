// The PE32 parse on the tiny DLL built in code: what it reads from a good
// file, and one error for each way a file can be bad, each naming its field;
// the checks that the fuzz target runs, and a replay of its inputs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "allocation_failure.h"
#include "pe_file.h"
#include "pe_file_checks.h"
#include "pe_format.h"
#include "tiny_dll.h"

namespace oza::testing {
namespace {

using namespace host::pe;
using host::parse_pe_file;
using host::PeLoadError;
using ::testing::ElementsAre;
using ::testing::Pair;

// The expected values are the builder's own constants, so this stays right if the tiny DLL's
// layout moves, as long as the constants move with it.
TEST(PeFile, ReadsWhatTheLoaderNeeds) {
  const auto file = tiny_dll();
  const host::PeFile dll = parse_pe_file(file);

  EXPECT_EQ(dll.image_base, kTinyBase);
  EXPECT_EQ(dll.image_size, kTinyImageSize);
  EXPECT_EQ(dll.entry_point, kTextRva);
  // The builder leaves the relocations-stripped flag unset;
  // TakesTheLargestZeroFillAndTheStrippedFlag sets it and sees the opposite.
  EXPECT_TRUE(dll.can_move);
  // An ASSERT, because the lines below index into the vector and would read out of bounds if the
  // parse gave fewer sections.
  ASSERT_EQ(dll.sections.size(), 5u);
  EXPECT_EQ(dll.sections[3].name, ".edata");
  EXPECT_EQ(dll.sections[3].file_offset, kExportRaw);
  EXPECT_EQ(dll.sections[3].file_size, 0x200u);
  // The blocks of the directory come out as one flat list of target RVAs in file order. The first
  // block contributes the targets in the code page, the second those in the data page.
  EXPECT_THAT(dll.relocations,
              ElementsAre(kTextRva + 6, kTextRva + 11, kTlsCallbackRva + 5, kDataRva + 4,
                          kTlsDirectoryRva, kTlsDirectoryRva + 4, kTlsDirectoryRva + 8,
                          kTlsDirectoryRva + 12, kTlsCallbacksRva));
  ASSERT_EQ(dll.imports.size(), 1u);
  EXPECT_EQ(dll.imports[0].dll, "KERNEL32.dll");
  EXPECT_EQ(dll.imports[0].name, "SetLastError");
  // The slot is an RVA in the import address table, not in the lookup table that the name is read
  // through; the cases TableBeyondTheImage and SlotBeyondTheImage break the two apart.
  EXPECT_EQ(dll.imports[0].slot, kImportRva + 0x30);
  // Pairs of name and RVA in name order. The function table has the opposite order: entry is
  // function 0 and answer_address function 1, so this also shows that the ordinal table is
  // followed.
  EXPECT_THAT(dll.exports,
              ElementsAre(Pair("answer_address", kAnswerAddressRva), Pair("entry", kTextRva)));
  // An ASSERT, because the directory is optional in the result and the lines below dereference it.
  ASSERT_TRUE(dll.tls);
  EXPECT_EQ(dll.tls->template_rva, kTlsTemplateRva);
  EXPECT_EQ(dll.tls->template_size, kTlsTemplateSize);
  EXPECT_EQ(dll.tls->zero_fill_size, kTlsZeroFill);
  EXPECT_EQ(dll.tls->index_rva, kTlsIndexRva);
  // The file stores callbacks as full addresses, image base included; the parse hands them out as
  // RVAs.
  EXPECT_THAT(dll.tls->callbacks, ElementsAre(kTlsCallbackRva));
}

// Field offsets in the file.
constexpr std::uint32_t kFile = kNtHeadersOffset + 4;
// The signature takes 4 bytes and the COFF file header 0x14, so with the NT headers at 0x80 this
// is 0x80 + 4 + 0x14 = 0x98.
constexpr std::uint32_t kOptional = kNtHeadersOffset + offsetof(NtHeaders, optional);
constexpr std::uint32_t kOptionalSize = kFile + offsetof(FileHeader, optional_header_size);
constexpr std::uint32_t kCharacteristics = kFile + offsetof(FileHeader, characteristics);

constexpr std::uint32_t optional_field(std::size_t offset) {
  return kOptional + static_cast<std::uint32_t>(offset);
}
constexpr std::uint32_t kDirectoryCount = optional_field(offsetof(OptionalHeader, directory_count));
constexpr std::uint32_t kImageBase = optional_field(offsetof(OptionalHeader, image_base));

// Gives the offset of a directory's RVA; its size follows 4 bytes later, which is why cases write
// at directory(...) + 4. Entries are 8 bytes each after the 0x60 fixed bytes, so index 5 lies at
// 0x98 + 0x60 + 0x28 = 0x120.
constexpr std::uint32_t directory(DirectoryIndex index) {
  return optional_field(offsetof(OptionalHeader, directories) + index * sizeof(DataDirectory));
}
// `section` counts from 0 in table order: 0 is .text, 1 .data, 3 .edata and 4 .reloc. A header is
// 0x28 bytes, so section 1's begins at 0x178 + 0x28 = 0x1A0.
constexpr std::uint32_t section_field(int section, std::size_t offset) {
  return kSectionTableOffset + section * sizeof(SectionHeader) + static_cast<std::uint32_t>(offset);
}
// A field of a record that lies at `rva` in a section.
constexpr std::uint32_t field_at(std::uint32_t rva, std::size_t offset) {
  // Sections lie closer together in the file than in memory, so an RVA has to be translated before
  // bytes are changed. .edata, for one, is at RVA 0x4000 but at file offset 0xA00, which puts RVA
  // 0x4050 at 0xA50.
  return tiny_file_offset(rva) + static_cast<std::uint32_t>(offset);
}
// The address fields of this record hold full addresses, so the cases that write them add
// kTinyBase; the sizes are plain numbers.
std::uint32_t tls_field(std::size_t offset) {
  return field_at(kTlsDirectoryRva, offset);
}
// The table fields of this record hold RVAs, without the image base.
std::uint32_t export_field(std::size_t offset) {
  return field_at(kExportRva, offset);
}
// Reaches into the first import descriptor, the one for KERNEL32.dll.
std::uint32_t import_field(std::size_t offset) {
  return field_at(kImportRva, offset);
}

// `length` bytes of 'A' at `rva`: a text that runs on.
void fill_text(std::vector<std::uint8_t>& file, std::uint32_t rva, std::size_t length) {
  // Writes no terminating zero, and translates only the start. The whole range must therefore lie
  // in one section's file bytes, and a caller that wants the text to end there has to put the zero
  // itself.
  std::memset(file.data() + tiny_file_offset(rva), 'A', length);
}

// One way to spoil the tiny DLL, with the message the parse must answer it with.
struct BadFile {
  // Becomes part of the gtest test name, so it may hold only letters, digits and underscores, and
  // must be unique within its INSTANTIATE_TEST_SUITE_P.
  const char* name;
  // Edits the good file's bytes in place; it may also shorten the file.
  std::function<void(std::vector<std::uint8_t>&)> breaks;
  // The whole message, not a part of it: rewording an error in the parser means changing it here
  // too.
  const char* error;
};
// gtest finds this by argument-dependent lookup when it prints a parameter; without it, the output
// would show the struct's raw bytes.
void PrintTo(const BadFile& c, std::ostream* os) {
  *os << c.name;
}

class BadFiles : public ::testing::TestWithParam<BadFile> {};

// Every case starts from a fresh good file, so a case has to break just enough to reach its own
// check and nothing that an earlier check would refuse first. ThrowsMessage compares the full text
// of what() and also fails on another exception type or on none.
TEST_P(BadFiles, AreRefusedWithAnErrorThatNamesTheField) {
  auto file = tiny_dll();
  GetParam().breaks(file);
  EXPECT_THAT([&] { parse_pe_file(file); },
              ::testing::ThrowsMessage<PeLoadError>(GetParam().error));
}

using File = std::vector<std::uint8_t>;

// The cases go through the headers from front to back. Sizes are picked to miss by little:
// resize(kFile + 2) leaves 0x86 bytes where the COFF header would end at 0x98, and a
// SizeOfOptionalHeader of 0xD8 is 0x60 + 15 * 8, room for one directory fewer than the 16 that the
// file counts.
INSTANTIATE_TEST_SUITE_P(
    Headers, BadFiles,
    ::testing::Values(
        BadFile{"CutInsideTheDosHeader", [](File& file) { file.resize(0x20); },
                "file cut short: the DOS header (0x40 bytes at file offset 0x0) runs past the end "
                "of the file (0x20 bytes)"},
        BadFile{"NoMz", [](File& file) { put<std::uint16_t>(file, 0, 0x4D5A); },
                "no DOS header: e_magic is 0x4D5A, not 0x5A4D (\"MZ\")"},
        BadFile{"ELfanewBeyondTheFile",
                [](File& file) { put<std::uint32_t>(file, 0x3C, 0xFFFFFFF0); },
                "file cut short: the PE signature at e_lfanew (0x4 bytes at file offset "
                "0xFFFFFFF0) runs past the end of the file (0xE00 bytes)"},
        BadFile{"NoPeSignature", [](File& file) { put<std::uint8_t>(file, kNtHeadersOffset, 'N'); },
                "no PE signature at e_lfanew (0x80)"},
        BadFile{"CutInsideTheFileHeader", [](File& file) { file.resize(kFile + 2); },
                "file cut short: the COFF file header (0x14 bytes at file offset 0x84) runs past "
                "the end of the file (0x86 bytes)"},
        BadFile{"WrongMachine",
                [](File& file) {
                  put<std::uint16_t>(file, kFile + offsetof(FileHeader, machine), 0x8664);
                },
                "Machine is 0x8664, not i386 (0x14C)"},
        BadFile{"NotADll", [](File& file) { put<std::uint16_t>(file, kCharacteristics, 0x0102); },
                "Characteristics 0x102 do not mark an executable DLL (0x2000 and 0x2)"},
        BadFile{"OptionalHeaderBelowItsFixedPart",
                [](File& file) { put<std::uint16_t>(file, kOptionalSize, 0x5F); },
                "SizeOfOptionalHeader 0x5F is below PE32's 0x60"},
        BadFile{"OptionalHeaderBeyondTheFile",
                [](File& file) { put<std::uint16_t>(file, kOptionalSize, 0xFFFF); },
                "file cut short: the optional header (0xFFFF bytes at file offset 0x98) runs past "
                "the end of the file (0xE00 bytes)"},
        BadFile{"Pe32Plus", [](File& file) { put<std::uint16_t>(file, kOptional, 0x20B); },
                "the optional header's Magic is 0x20B, not PE32 (0x10B)"},
        BadFile{"MoreThanSixteenDirectories",
                [](File& file) {
                  // The optional header grows by one directory of 8 bytes so that 17 entries would
                  // fit. Otherwise the count could also be refused for not fitting, and the limit
                  // of 16 would go untested.
                  put<std::uint16_t>(file, kOptionalSize, sizeof(OptionalHeader) + 8);
                  put<std::uint32_t>(file, kDirectoryCount, 17);
                },
                "NumberOfRvaAndSizes 0x11 is above PE32's 16"},
        BadFile{"DirectoriesBeyondTheOptionalHeader",
                [](File& file) { put<std::uint16_t>(file, kOptionalSize, 0xD8); },
                "NumberOfRvaAndSizes 0x10 does not fit SizeOfOptionalHeader 0xD8"},
        BadFile{"SectionAlignmentBelowAPage",
                [](File& file) {
                  // 0x800 is a power of two, so only the page-size half of the rule is broken.
                  put<std::uint32_t>(
                      file, optional_field(offsetof(OptionalHeader, section_alignment)), 0x800);
                },
                "SectionAlignment 0x800 is not a power of two of at least the page size "
                "(0x1000)"},
        BadFile{"ImageBaseOnAPageButNot64KiB",
                [](File& file) { put<std::uint32_t>(file, kImageBase, kTinyBase + 0x1000); },
                "ImageBase 0x20001000 is not on a 64 KiB boundary"},
        BadFile{"ImageAbove256MiB",
                [](File& file) {
                  // One byte above the limit of 256 MiB, 0x10000000.
                  put<std::uint32_t>(file, optional_field(offsetof(OptionalHeader, image_size)),
                                     0x10000001);
                },
                "SizeOfImage 0x10000001 is 0 or above 0x10000000"},
        BadFile{"ImagePast4GiB",
                [](File& file) {
                  // The highest base on a 64 KiB boundary, so the base itself passes its own check
                  // and leaves exactly 0x10000 bytes below 4 GiB.
                  put<std::uint32_t>(file, kImageBase, 0xFFFF0000);
                  // Eight bytes more than fit: 0xFFFF0000 + 0x10008 is 0x100000008, which 32-bit
                  // arithmetic would wrap to 8.
                  put<std::uint32_t>(file, optional_field(offsetof(OptionalHeader, image_size)),
                                     0x10008);
                },
                "ImageBase 0xFFFF0000 + SizeOfImage 0x10008 passes 4 GiB"},
        BadFile{"HeadersLargerThanTheImage",
                [](File& file) {
                  // 0x7000 is larger than the file's 0xE00 bytes as well, so the message expected
                  // here also fixes that the image is compared before the file.
                  put<std::uint32_t>(file, optional_field(offsetof(OptionalHeader, headers_size)),
                                     0x7000);
                },
                "SizeOfHeaders 0x7000 exceeds SizeOfImage 0x6000"},
        BadFile{"CutInsideTheHeaders", [](File& file) { file.resize(kSectionTableOffset + 50); },
                "file cut short: the headers (SizeOfHeaders) (0x400 bytes at file offset 0x0) "
                "runs past the end of the file (0x1AA bytes)"},
        BadFile{"NoSections",
                [](File& file) {
                  put<std::uint16_t>(file, kFile + offsetof(FileHeader, section_count), 0);
                },
                "NumberOfSections is 0"},
        BadFile{"SectionTableBeyondTheHeaders",
                [](File& file) {
                  // 100 headers of 0x28 bytes are 0xFA0; from 0x178 they would end at 0x1118, far
                  // past the 0x400 bytes of headers.
                  put<std::uint16_t>(file, kFile + offsetof(FileHeader, section_count), 100);
                },
                "the section table (0xFA0 bytes at file offset 0x178) runs past SizeOfHeaders "
                "(0x400)"}),
    [](const auto& info) { return info.param.name; });

// Memory layout is broken through the RVA and virtual size, file layout through the raw offset and
// raw size or by cutting the file. The messages name the section, so the names in the builder
// matter here.
INSTANTIATE_TEST_SUITE_P(
    Sections, BadFiles,
    ::testing::Values(
        BadFile{"NotOnTheSectionAlignment",
                [](File& file) {
                  // The new address still lies behind .text and inside the image, so alignment is
                  // what fails.
                  put<std::uint32_t>(file, section_field(1, offsetof(SectionHeader, rva)), 0x2100);
                },
                "section .data: VirtualAddress 0x2100 is not a multiple of SectionAlignment "
                "0x1000"},
        BadFile{"OverlappingTheOneBefore",
                [](File& file) {
                  // .text starts at 0x1000, so with 0x1001 bytes it reaches 0x2001, one byte into
                  // .data. The error names the later section, the one found to overlap.
                  put<std::uint32_t>(file, section_field(0, offsetof(SectionHeader, virtual_size)),
                                     0x1001);
                },
                "section .data: VirtualAddress 0x2000 overlaps the headers or the section before "
                "it"},
        BadFile{"BeyondTheImage",
                [](File& file) {
                  // .reloc is the last section: 0x5000 + 0x1001 is 0x6001, one byte past the
                  // image.
                  put<std::uint32_t>(file, section_field(4, offsetof(SectionHeader, virtual_size)),
                                     0x1001);
                },
                "section .reloc: its memory (0x1001 bytes at RVA 0x5000) runs past the image "
                "(SizeOfImage 0x6000)"},
        BadFile{"CutShortByTheFile", [](File& file) { file.resize(kExportRaw + 0x10); },
                "file cut short: section .edata's raw data (0x200 bytes at file offset 0xA00) "
                "runs past the end of the file (0xA10 bytes)"},
        BadFile{"BeyondTheFile",
                [](File& file) {
                  put<std::uint32_t>(file, section_field(1, offsetof(SectionHeader, raw_offset)),
                                     0x10000);
                },
                "file cut short: section .data's raw data (0x200 bytes at file offset 0x10000) "
                "runs past the end of the file (0xE00 bytes)"},
        BadFile{"NamedWithAControlCharacter",
                [](File& file) {
                  // The third character of ".data" becomes a newline, which the message must show
                  // as \x0A so that a hostile name cannot break up the line.
                  put<std::uint8_t>(file, section_field(1, 2), '\n');
                  // A strange name alone is no error. This second fault, the one from
                  // NotOnTheSectionAlignment, produces a message that has to print the name.
                  put<std::uint32_t>(file, section_field(1, offsetof(SectionHeader, rva)), 0x2100);
                },
                "section .d\\x0Ata: VirtualAddress 0x2100 is not a multiple of SectionAlignment "
                "0x1000"},
        // Its raw offset is not read, so it cannot lead outside the file: its
        // memory is zeros, which end the relocations.
        BadFile{"WithoutRawData",
                [](File& file) {
                  put<std::uint32_t>(file, section_field(4, offsetof(SectionHeader, raw_size)), 0);
                  put<std::uint32_t>(file, section_field(4, offsetof(SectionHeader, raw_offset)),
                                     0xFFFFFFF0);
                },
                "the base relocation block at RVA 0x5000 has SizeOfBlock 0x0, which does not fit "
                "the directory"}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Directories, BadFiles,
    ::testing::Values(
        // The end is computed in 64 bits: in 32, it would wrap to 0x3FFF.
        BadFile{"EndingBeyondTheImage",
                [](File& file) { put<std::uint32_t>(file, directory(kExportDirectory) + 4, ~0u); },
                "the export directory (0xFFFFFFFF bytes at RVA 0x4000) runs past the image "
                "(SizeOfImage 0x6000)"},
        BadFile{"LargerThanTheFile",
                [](File& file) {
                  // 0x5000 + 0xF00 is 0x5F00, still inside the image, so the bound by the file's
                  // size is what refuses it.
                  put<std::uint32_t>(file, directory(kRelocationDirectory) + 4, 0xF00);
                },
                "the base relocation directory (0xF00 bytes at RVA 0x5000) is larger than the "
                "file (0xE00 bytes)"},
        BadFile{"RelocationBlockCutShort",
                [](File& file) {
                  // The blocks fill the directory's 0x24 bytes; 4 more leave a rest at 0x5024 that
                  // is too short for a block's 8-byte header.
                  put<std::uint32_t>(file, directory(kRelocationDirectory) + 4,
                                     kRelocationSize + 4);
                },
                "the base relocation block at RVA 0x5024 is cut short by the end of the directory "
                "(RVA 0x5028)"},
        BadFile{"RelocationBlockLongerThanTheDirectory",
                [](File& file) { put<std::uint32_t>(file, field_at(kSecondBlockRva, 4), 24); },
                "the base relocation block at RVA 0x5010 has SizeOfBlock 0x18, which does not fit "
                "the directory"},
        BadFile{"RelocationOtherThanHighLow",
                [](File& file) { put<std::uint16_t>(file, field_at(kRelocationRva, 8), 0xA006); },
                "the base relocation of RVA 0x1006 has type 10; only HIGHLOW (3) and ABSOLUTE (0) "
                "are supported"},
        BadFile{"RelocationBeyondTheImage",
                [](File& file) { put<std::uint32_t>(file, field_at(kSecondBlockRva, 0), 0x7000); },
                "the target of a base relocation in the base relocation block at RVA 0x5010 (0x4 "
                "bytes at RVA 0x7004) runs past the image (SizeOfImage 0x6000)"}),
    [](const auto& info) { return info.param.name; });

// Imports are followed from descriptor to DLL name, lookup table, import name and address table.
// Most cases send one of these links just past the image; the last two keep every link valid and
// exceed the total amount read instead.
INSTANTIATE_TEST_SUITE_P(
    Imports, BadFiles,
    ::testing::Values(
        BadFile{"DescriptorBeyondTheImage",
                [](File& file) {
                  // The directory itself ends exactly at 0x6000 and passes; the first descriptor
                  // in it needs 0x14 bytes and so ends at 0x6004.
                  put<DataDirectory>(file, directory(kImportDirectory), {0x5FF0, 0x10});
                },
                "an import descriptor (0x14 bytes at RVA 0x5FF0) runs past the image (SizeOfImage "
                "0x6000)"},
        BadFile{"DllNameBeyondTheImage",
                [](File& file) {
                  put<std::uint32_t>(file, import_field(offsetof(ImportDescriptor, name)), 0x6000);
                },
                "the name of an imported DLL (0x1 bytes at RVA 0x6000) runs past the image "
                "(SizeOfImage 0x6000)"},
        BadFile{"TableBeyondTheImage",
                [](File& file) {
                  // Two bytes of the 4-byte entry lie inside the image and two outside, so
                  // checking the start alone would not catch it.
                  put<std::uint32_t>(file, import_field(offsetof(ImportDescriptor, lookup_table)),
                                     0x5FFE);
                },
                "the import table of KERNEL32.dll (0x4 bytes at RVA 0x5FFE) runs past the image "
                "(SizeOfImage 0x6000)"},
        BadFile{"ByOrdinal",
                [](File& file) {
                  // The top bit marks an import by ordinal, and the low 16 bits are the ordinal:
                  // 0x11 is 17.
                  put<std::uint32_t>(file, tiny_file_offset(kImportLookupRva), 0x80000011);
                },
                "imports KERNEL32.dll ordinal 17: imports by ordinal are not supported"},
        BadFile{"NameBeyondTheImage",
                [](File& file) {
                  // An entry points at a 2-byte hint with the name behind it. The hint starts on
                  // the image's last byte, so the name is looked for at 0x5FFF + 2 = 0x6001.
                  put<std::uint32_t>(file, tiny_file_offset(kImportLookupRva), 0x5FFF);
                },
                "the name of an import from KERNEL32.dll (0x1 bytes at RVA 0x6001) runs past the "
                "image (SizeOfImage 0x6000)"},
        BadFile{"SlotBeyondTheImage",
                [](File& file) {
                  // The lookup table stays good, so the import's name is read and the fault shows
                  // only where its slot is placed.
                  put<std::uint32_t>(file, import_field(offsetof(ImportDescriptor, address_table)),
                                     0x5FFE);
                },
                "the import address table of KERNEL32.dll (0x4 bytes at RVA 0x5FFE) runs past the "
                "image (SizeOfImage 0x6000)"},
        // Seven imports whose names are the export section's 0x200 bytes:
        // each is read once more than the file holds it.
        BadFile{"TablesThatShareTheirNames",
                [](File& file) {
                  // This also overwrites the export directory, so the expected message relies on
                  // the imports being read before the exports. The text has no zero in the file;
                  // it ends at the zeros that follow the section's data in memory.
                  fill_text(file, kExportRva, 0x200);
                  constexpr std::uint32_t kTable = kImportRva + 0x100;
                  put<std::uint32_t>(file, import_field(offsetof(ImportDescriptor, lookup_table)),
                                     kTable);
                  // The entries point 2 bytes before the text, because the name begins after the
                  // hint. Seven names of 0x200 bytes make 0xE00, the whole file's size, so
                  // together with the descriptors and table entries they pass the limit.
                  for (std::uint32_t i = 0; i < 8; ++i)
                    put<std::uint32_t>(file, tiny_file_offset(kTable + 4 * i), kExportRva - 2);
                },
                "the import descriptors, tables and names add up to more than the file's 0xE00 "
                "bytes"},
        // 64 imports from a DLL of a 127-byte name, which each import keeps a
        // copy of: 8 KiB of names for a file of 3.5 KiB.
        BadFile{"ImportsThatEachCopyALongDllName",
                [](File& file) {
                  // Lies in .data's file bytes, clear of the TLS template at 0x2080.
                  constexpr std::uint32_t kDllName = kDataRva + 0x100;
                  fill_text(file, kDllName, 127);
                  put<std::uint8_t>(file, tiny_file_offset(kDllName + 127), 0);
                  put<std::uint32_t>(file, import_field(offsetof(ImportDescriptor, name)),
                                     kDllName);
                  // Lies behind the relocation directory's 0x24 bytes, so the relocations stay
                  // good.
                  constexpr std::uint32_t kTable = kRelocationRva + 0x40;
                  put<std::uint32_t>(file, import_field(offsetof(ImportDescriptor, lookup_table)),
                                     kTable);
                  // All entries share one short import name, so the names alone do not pass the
                  // limit: it is the DLL name, 127 characters and its zero, counted 64 times, that
                  // makes 64 * 128 = 8192 bytes.
                  for (std::uint32_t i = 0; i < 64; ++i)
                    put<std::uint32_t>(file, tiny_file_offset(kTable + 4 * i), kImportNameRva);
                },
                "the import descriptors, tables and names add up to more than the file's 0xE00 "
                "bytes"}),
    [](const auto& info) { return info.param.name; });

// An export is found by name: the name table gives its text, the ordinal table at the same index
// gives a function number, and that number selects the address. The cases break these steps in
// turn.
INSTANTIATE_TEST_SUITE_P(
    Exports, BadFiles,
    ::testing::Values(
        BadFile{"DirectoryBelowItsHeader",
                [](File& file) { put<std::uint32_t>(file, directory(kExportDirectory) + 4, 0x20); },
                "the export directory's size 0x20 is below the 0x28 bytes of its header"},
        BadFile{"CountsBeyondTheDirectory",
                [](File& file) {
                  // Set to the largest value there is, so a size computed from the count must not
                  // wrap and seem to fit the directory's 0x70 bytes.
                  put<std::uint32_t>(file, export_field(offsetof(ExportDirectory, name_count)),
                                     0xFFFFFFFF);
                },
                "the export directory's NumberOfFunctions 0x2 and NumberOfNames 0xFFFFFFFF do not "
                "fit its 0x70 bytes"},
        BadFile{"NameTableBeyondTheImage",
                [](File& file) {
                  // The first entry would cover 0x5FFE to 0x6002, the last two bytes outside the
                  // image.
                  put<std::uint32_t>(file, export_field(offsetof(ExportDirectory, names)), 0x5FFE);
                },
                "the export name table (0x4 bytes at RVA 0x5FFE) runs past the image (SizeOfImage "
                "0x6000)"},
        BadFile{"NameBeyondTheImage",
                [](File& file) {
                  // This replaces the first entry of the name table, whose text would now begin on
                  // the first byte after the image.
                  put<std::uint32_t>(file, tiny_file_offset(kExportNameTableRva), 0x6000);
                },
                "the name of an export (0x1 bytes at RVA 0x6000) runs past the image (SizeOfImage "
                "0x6000)"},
        BadFile{"NamesLongerThanTheDirectory",
                [](File& file) {
                  // Fills the second half of the section, past the directory's 0x70 bytes but
                  // inside the image. The name can therefore be read, and it is its length of
                  // 0x100 that is too much.
                  fill_text(file, kExportRva + 0x100, 0x100);
                  put<std::uint32_t>(file, tiny_file_offset(kExportNameTableRva),
                                     kExportRva + 0x100);
                },
                "the export names add up to more than the export directory's 0x70 bytes"},
        BadFile{"OrdinalTableBeyondTheImage",
                [](File& file) {
                  // An ordinal takes 2 bytes, so the first would cover the image's last byte and
                  // the one after it.
                  put<std::uint32_t>(file, export_field(offsetof(ExportDirectory, name_ordinals)),
                                     0x5FFF);
                },
                "the export ordinal table (0x2 bytes at RVA 0x5FFF) runs past the image "
                "(SizeOfImage 0x6000)"},
        BadFile{
            "OrdinalEqualToTheFunctionCount",
            [](File& file) { put<std::uint16_t>(file, tiny_file_offset(kExportOrdinalsRva), 2); },
            "export answer_address names function 2, past NumberOfFunctions (2)"},
        BadFile{"NamedWithANewline",
                [](File& file) {
                  // The text at kExportRva + 0x50 is "entry"; its third character becomes a
                  // newline, to be printed as \x0A.
                  put<std::uint8_t>(file, tiny_file_offset(kExportRva + 0x50 + 2), '\n');
                  // Ordinals are 2 bytes wide, so this is the second name's. The bad number is
                  // needed to get a message that prints the name.
                  put<std::uint16_t>(file, tiny_file_offset(kExportOrdinalsRva + 2), 7);
                },
                "export en\\x0Ary names function 7, past NumberOfFunctions (2)"},
        BadFile{"AddressTableBeyondTheImage",
                [](File& file) {
                  // Entry 0 at 0x5FFC would still fit. The first name, answer_address, selects
                  // function 1, whose entry is at 0x5FFC + 4 = 0x6000.
                  put<std::uint32_t>(file, export_field(offsetof(ExportDirectory, functions)),
                                     0x5FFC);
                },
                "the export address table (0x4 bytes at RVA 0x6000) runs past the image "
                "(SizeOfImage 0x6000)"},
        BadFile{"Forwarded",
                [](File& file) {
                  // An address inside the export directory itself is the format's sign for a
                  // forwarder, a text that names another DLL's export. 0x4050 lies within 0x4000
                  // to 0x4070, whatever text is there.
                  put<std::uint32_t>(file, tiny_file_offset(kExportFunctionsRva),
                                     kExportRva + 0x50);
                },
                "export entry is forwarded to another DLL, which the loader does not support"},
        BadFile{"BeyondTheImage",
                [](File& file) {
                  // An export must start inside the image, and 0x6000 is the first RVA that does
                  // not.
                  put<std::uint32_t>(file, tiny_file_offset(kExportFunctionsRva), 0x6000);
                },
                "export entry (0x1 bytes at RVA 0x6000) runs past the image (SizeOfImage 0x6000)"}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    EntryPoint, BadFiles,
    ::testing::Values(BadFile{"InData",
                              [](File& file) {
                                // 0x2000 is the start of .data: inside the image and backed by
                                // file bytes, but not executable.
                                put<std::uint32_t>(
                                    file, optional_field(offsetof(OptionalHeader, entry_point)),
                                    kDataRva);
                              },
                              "AddressOfEntryPoint 0x2000 lies in no executable section"},
                      // The code's page holds more, but the section ends at 0x200 bytes.
                      BadFile{"OneBytePastTheCode",
                              [](File& file) {
                                put<std::uint32_t>(
                                    file, optional_field(offsetof(OptionalHeader, entry_point)),
                                    kTextRva + 0x200);
                              },
                              "AddressOfEntryPoint 0x1200 lies in no executable section"}),
    [](const auto& info) { return info.param.name; });

// These fields hold full addresses, so a bad one can lie below the image as well as above it, and
// messages give the address as stored. The zero fill is bounded together with the template, since
// both make up one thread's block.
INSTANTIATE_TEST_SUITE_P(
    Tls, BadFiles,
    ::testing::Values(
        BadFile{"DirectoryBelowItsFields",
                [](File& file) { put<std::uint32_t>(file, directory(kTlsDirectory) + 4, 0x10); },
                "the TLS directory's size 0x10 is below the 0x18 bytes of its fields"},
        BadFile{"TemplateEndingBeforeItStarts",
                [](File& file) {
                  // One below the start, so the difference would wrap to a huge size if it were
                  // taken unchecked.
                  put<std::uint32_t>(file, tls_field(offsetof(TlsDirectory, template_end)),
                                     kTinyBase + kTlsTemplateRva - 1);
                },
                "the TLS directory's EndAddressOfRawData 0x2000207F lies before its "
                "StartAddressOfRawData 0x20002080"},
        BadFile{"TemplateBelowTheImage",
                [](File& file) {
                  // Start and end move together and keep the size at 8; moving the start alone
                  // would make a template of over 64 KiB and a different message. Subtracting the
                  // base from this address would wrap.
                  put<std::uint32_t>(file, tls_field(offsetof(TlsDirectory, template_start)),
                                     kTinyBase - 0x10000);
                  put<std::uint32_t>(file, tls_field(offsetof(TlsDirectory, template_end)),
                                     kTinyBase - 0x10000 + 8);
                },
                "the TLS directory's StartAddressOfRawData 0x1FFF0000: 0x8 bytes there lie outside "
                "the image (ImageBase 0x20000000, SizeOfImage 0x6000)"},
        BadFile{"TemplateLargerThanTheImage",
                [](File& file) {
                  // As large as the image, but starting at 0x2080, so it cannot fit behind its
                  // start.
                  put<std::uint32_t>(file, tls_field(offsetof(TlsDirectory, template_end)),
                                     kTinyBase + kTlsTemplateRva + 0x6000);
                },
                "the TLS directory's StartAddressOfRawData 0x20002080: 0x6000 bytes there lie "
                "outside the image (ImageBase 0x20000000, SizeOfImage 0x6000)"},
        // Template and fill computed in 64 bits: in 32, 8 + 0xFFFFFFF8 would be 0.
        BadFile{"ZeroFillThatWraps",
                [](File& file) {
                  put<std::uint32_t>(file, tls_field(offsetof(TlsDirectory, zero_fill_size)),
                                     0xFFFFFFF8);
                },
                "the TLS directory's SizeOfZeroFill 0xFFFFFFF8 and its template of 0x8 bytes make "
                "a block larger than the image (SizeOfImage 0x6000)"},
        BadFile{"ZeroFillOneByteTooLarge",
                [](File& file) {
                  // 0x6000 - 8 + 1 is 0x5FF9, and with the template's 8 bytes the block is 0x6001,
                  // one byte too large. TakesTheLargestZeroFillAndTheStrippedFlag takes the value
                  // one below.
                  put<std::uint32_t>(file, tls_field(offsetof(TlsDirectory, zero_fill_size)),
                                     kTinyImageSize - kTlsTemplateSize + 1);
                },
                "the TLS directory's SizeOfZeroFill 0x5FF9 and its template of 0x8 bytes make a "
                "block larger than the image (SizeOfImage 0x6000)"},
        BadFile{"IndexOutsideTheImage",
                [](File& file) {
                  // The index is 4 bytes wide, so it would end at 0x20006002, two bytes past the
                  // image.
                  put<std::uint32_t>(file, tls_field(offsetof(TlsDirectory, index_address)),
                                     kTinyBase + kTinyImageSize - 2);
                },
                "the TLS directory's AddressOfIndex 0x20005FFE: 0x4 bytes there lie outside the "
                "image (ImageBase 0x20000000, SizeOfImage 0x6000)"},
        BadFile{"CallbacksOutsideTheImage",
                [](File& file) {
                  // The 4 bytes just below the image, where an RVA computed in 32 bits would wrap
                  // to 0xFFFFFFFC.
                  put<std::uint32_t>(file, tls_field(offsetof(TlsDirectory, callbacks_address)),
                                     kTinyBase - 4);
                },
                "the TLS directory's AddressOfCallBacks 0x1FFFFFFC: 0x4 bytes there lie outside "
                "the image (ImageBase 0x20000000, SizeOfImage 0x6000)"},
        // The image ends with the relocations' section, the list with it.
        BadFile{"CallbackListRunningPastTheImage",
                [](File& file) {
                  // With the usual 0x6000 bytes, the zeros that fill up .reloc's page would end
                  // the list. Ending the image at 0x5200, with the section's file bytes, takes
                  // them away.
                  put<std::uint32_t>(file, optional_field(offsetof(OptionalHeader, image_size)),
                                     kRelocationRva + kSectionSize);
                  // The list starts in the image's last 4 bytes, with room for one entry and none
                  // for the zero that ends a list.
                  put<std::uint32_t>(file, tls_field(offsetof(TlsDirectory, callbacks_address)),
                                     kTinyBase + kRelocationRva + kSectionSize - 4);
                  // A valid callback, so the parse accepts it and goes on to the next entry at
                  // 0x5200, where the image ends.
                  put<std::uint32_t>(file, tiny_file_offset(kRelocationRva + kSectionSize - 4),
                                     kTinyBase + kTlsCallbackRva);
                },
                "the TLS callback list (0x4 bytes at RVA 0x5200) runs past the image (SizeOfImage "
                "0x5200)"},
        BadFile{"CallbackInData",
                [](File& file) {
                  // Replaces the first callback by the start of .data, which is in the image but
                  // not executable.
                  put<std::uint32_t>(file, tiny_file_offset(kTlsCallbacksRva),
                                     kTinyBase + kDataRva);
                },
                "TLS callback 0x20002000 lies in no executable section"}),
    [](const auto& info) { return info.param.name; });

// The largest zero fill that fits is taken, and the relocations-stripped
// flag keeps an image in place.
TEST(PeFile, TakesTheLargestZeroFillAndTheStrippedFlag) {
  // The accepting side of two limits: 8 + 0x5FF8 is exactly the image's 0x6000 bytes, one less
  // than ZeroFillOneByteTooLarge asks for.
  auto file = tiny_dll();
  put<std::uint32_t>(file, tls_field(offsetof(TlsDirectory, zero_fill_size)),
                     kTinyImageSize - kTlsTemplateSize);
  // This overwrites the whole field, so the executable and DLL flags are written again; without
  // them the parse would refuse the file as in NotADll.
  put<std::uint16_t>(file, kCharacteristics,
                     kFileExecutableImage | kFileDll | kFileRelocationsStripped);
  const host::PeFile dll = parse_pe_file(file);
  EXPECT_EQ(dll.tls->zero_fill_size, kTinyImageSize - kTlsTemplateSize);
  EXPECT_FALSE(dll.can_move);
}

// Each check of the fuzz target's, fed the fault it looks for.
TEST(PeFileChecks, NameEachBrokenPromise) {
  // The parse should never hand out a result that breaks these checks, so the faults are made in a
  // parsed result instead of in the file.
  const auto file = tiny_dll();
  const host::PeFile good = parse_pe_file(file);
  // The unbroken result must pass first, or a line found below might not come from the fault.
  EXPECT_THAT(pe_file_violations(file, good, 0), ::testing::IsEmpty());

  struct Fault {
    std::function<void(host::PeFile&)> breaks;
    // The number of bytes the parse is said to keep in memory; 0 in the cases that are about
    // something else.
    std::uint64_t kept;
    const char* line;
  };
  // The values sit just past their limits where they can. A relocation at 0x6000 - 3 = 0x5FFD
  // needs 4 bytes and ends at 0x6001; .reloc's 0x200 bytes from 0xD00 end at 0xF00 in a file of
  // 0xE00; a callback at 0x1200 is the first byte after the code. The last case leaves the result
  // alone and claims one byte more than the allowance, which comes to 0x2C000 for this file.
  const Fault faults[] = {
      {[](host::PeFile& dll) { dll.image_size = 0; }, 0, "SizeOfImage 0x0 is 0 or above 256 MiB"},
      {[](host::PeFile& dll) { dll.headers_size = 0x1001; }, 0,
       "section .text overlaps what lies before it"},
      {[](host::PeFile& dll) { dll.sections[4].memory_size = 0x1001; }, 0,
       "section .reloc's memory leaves the image"},
      {[](host::PeFile& dll) { dll.sections[4].file_offset = 0xD00; }, 0,
       "section .reloc's copied bytes leave the file"},
      {[](host::PeFile& dll) { dll.relocations.push_back(kTinyImageSize - 3); }, 0,
       "a relocation at RVA 0x5FFD leaves the image"},
      {[](host::PeFile& dll) { dll.imports[0].slot = kTinyImageSize; }, 0,
       "the slot of SetLastError leaves the image"},
      {[](host::PeFile& dll) { dll.exports["entry"] = kTinyImageSize; }, 0,
       "export entry leaves the image"},
      {[](host::PeFile& dll) { dll.entry_point = kDataRva; }, 0,
       "the entry point 0x2000 is no code"},
      {[](host::PeFile& dll) { dll.tls->zero_fill_size = kTinyImageSize; }, 0,
       "the TLS block is larger than the image"},
      {[](host::PeFile& dll) { dll.tls->callbacks.push_back(kTextRva + kSectionSize); }, 0,
       "TLS callback 0x1200 is no code"},
      {[](host::PeFile&) {}, kPeKeptPerFileByte * kTinyFileSize + kPeKeptBeyondFile + 1,
       "the parse keeps 0x2C001 bytes for 0xE00 bytes of file"},
  };
  for (const Fault& fault : faults) {
    // A fresh copy for each fault, so that they do not add up.
    host::PeFile broken = good;
    fault.breaks(broken);
    // Contains, not an exact list: one fault can break several promises, as an image size of 0
    // leaves no room for anything else either.
    EXPECT_THAT(pe_file_violations(file, broken, fault.kept), ::testing::Contains(fault.line));
  }
}

// The fuzz target's seeds, which the parse must take, and the findings kept
// as regressions, which it may refuse but must not take in breach of a check.
TEST(PeFileFuzzInputs, KeepTheChecks) {
  namespace fs = std::filesystem;
  // Counts the files found in the corpus, taken or refused, for the check at the end.
  std::size_t seeds = 0;
  for (const char* set : {"corpus", "regressions"}) {
    const fs::path directory = fs::path(OZA_FUZZ_DIR) / set / "pe_file";
    // A set without a folder is passed over, so having no regressions is fine; a missing corpus is
    // caught by the count at the end.
    if (!fs::is_directory(directory))
      continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      // Adds the input's path to the failures below, which otherwise would not say which file they
      // are about.
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<std::uint8_t> file(std::istreambuf_iterator<char>(in), {});
      // Taken after the file is read, so that the input's own buffer is not counted as kept by the
      // parse.
      const std::size_t before = live_bytes();
      try {
        const host::PeFile dll = parse_pe_file(file);
        // The second reading is taken while `dll` is still alive and before the checks run, so the
        // difference is what the result holds on to and not what the checks allocate.
        EXPECT_THAT(pe_file_violations(file, dll, live_bytes() - before), ::testing::IsEmpty());
      } catch (const PeLoadError& error) {
        // Being refused is a failure for a seed and fine for a regression. Only PeLoadError counts
        // as a refusal: another exception leaves the loop and fails the test.
        EXPECT_NE(set, std::string("corpus")) << error.what();
      }
      // Comparing with a std::string compares the text; two plain character pointers would compare
      // addresses.
      seeds += set == std::string("corpus");
    }
  }
  // Without this, a wrong OZA_FUZZ_DIR or an empty corpus would let the test pass having checked
  // nothing.
  EXPECT_GT(seeds, 0u) << "no seeds in " << OZA_FUZZ_DIR;
}

}  // namespace
}  // namespace oza::testing
