// The PE32 loader on a tiny DLL built in code: where it maps, what it
// relocates and binds, the protections, the entry point on attach and
// detach, and one error for each way a file can be bad.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "fake_teb.h"
#include "pe_image.h"
#include "taken_page.h"
#include "tiny_dll.h"

namespace oza::testing {
namespace {

using host::PeImage;
using host::PeLoadError;

// What the tiny DLL's entry point passed to its one import, last.
constinit std::uint32_t last_reason = 0xDEAD;

__attribute__((stdcall, force_align_arg_pointer)) void record_reason(std::uint32_t reason) {
  last_reason = reason;
}

// The tiny DLL's one import, in place of the stand-in Windows layer.
const void* resolve(std::string_view dll, std::string_view name) {
  return dll == "KERNEL32.dll" && name == "SetLastError"
             ? reinterpret_cast<const void*>(&record_reason)
             : nullptr;
}

std::unique_ptr<PeImage> load(const std::vector<std::uint8_t>& file) {
  last_reason = 0xDEAD;
  return std::make_unique<PeImage>(file, resolve);
}

bool page_is_free(std::uint32_t address) {
  try {
    TakenPage page(address);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::uint32_t answer_address(const PeImage& dll) {
  return *static_cast<const std::uint32_t*>(dll.find_export("answer_address"));
}

TEST(PeLoader, MapsAtThePreferredBaseAndRunsTheEntryPointOnAttachAndDetach) {
  {
    const auto dll = load(tiny_dll());
    EXPECT_EQ(dll->base(), kTinyBase);
    EXPECT_EQ(answer_address(*dll), kTinyBase + kAnswerRva);
    EXPECT_EQ(last_reason, 1u);  // DLL_PROCESS_ATTACH, through the bound import
    EXPECT_TRUE(dll->executable(dll->find_export("entry")));
    EXPECT_FALSE(dll->executable(dll->find_export("answer_address")));
    EXPECT_EQ(dll->find_export("Entry"), nullptr);
  }
  EXPECT_EQ(last_reason, 0u);  // DLL_PROCESS_DETACH
  EXPECT_TRUE(page_is_free(kTinyBase));
}

TEST(PeLoader, RelocatesWhenThePreferredBaseIsTaken) {
  TakenPage taken(kTinyBase);
  const auto dll = load(tiny_dll());

  ASSERT_NE(dll->base(), kTinyBase);
  EXPECT_EQ(dll->preferred_base(), kTinyBase);
  EXPECT_EQ(answer_address(*dll), dll->base() + kAnswerRva);
  // The entry point's absolute references to its import slot and its answer
  // were moved too, or it would have faulted.
  EXPECT_EQ(last_reason, 1u);
}

// Runs `access` and tells whether it faulted.
sigjmp_buf fault_jump;
template <class Access>
bool faults(Access access) {
  struct sigaction on_fault {};
  on_fault.sa_handler = [](int) { siglongjmp(fault_jump, 1); };
  struct sigaction before {};
  sigaction(SIGSEGV, &on_fault, &before);
  const bool faulted = sigsetjmp(fault_jump, 1) != 0;
  if (!faulted)
    access();
  sigaction(SIGSEGV, &before, nullptr);
  return faulted;
}

TEST(PeLoader, GivesEachSectionItsProtection) {
  const auto dll = load(tiny_dll());
  const auto at = [&](std::uint32_t rva) {
    return reinterpret_cast<volatile std::uint8_t*>(dll->base() + rva);
  };
  const auto writes = [&](std::uint32_t rva) { return !faults([&] { *at(rva) = *at(rva); }); };
  for (std::uint32_t read_only : {0u, kTextRva, kExportRva, kRelocationRva})
    EXPECT_FALSE(writes(read_only)) << std::hex << read_only;
  EXPECT_TRUE(writes(kDataRva));
  EXPECT_TRUE(writes(kImportRva));

  // A return instruction in the data section must not run.
  *at(kDataRva + 0x100) = 0xC3;
  EXPECT_TRUE(faults([&] { reinterpret_cast<void (*)()>(dll->base() + kDataRva + 0x100)(); }));
}

TEST(PeLoader, TheFakeTebIsWhereFsLeads) {
  const auto dll = load(tiny_dll());
  std::uint32_t self;
  asm("movl %%fs:0x18, %0" : "=r"(self));
  EXPECT_EQ(self, reinterpret_cast<std::uintptr_t>(&host::fake_teb()));
}

TEST(PeLoader, AnImageWithoutRelocationsCannotMove) {
  auto file = tiny_dll();
  const std::uint32_t directory = kNtHeadersOffset + 24 +
                                  offsetof(host::pe::OptionalHeader, directories) +
                                  host::pe::kRelocationDirectory * 8;
  std::memset(file.data() + directory, 0, 8);
  EXPECT_NO_THROW(load(file));  // the base is free

  TakenPage taken(kTinyBase);
  EXPECT_THAT([&] { load(file); },
              ::testing::ThrowsMessage<PeLoadError>(
                  "the preferred base 0x20000000 is taken and the image has no base "
                  "relocations to move it"));
}

template <class Value>
void put(std::vector<std::uint8_t>& file, std::uint32_t offset, Value value) {
  std::memcpy(file.data() + offset, &value, sizeof value);
}

// Field offsets inside the headers.
constexpr std::uint32_t kMachine = kNtHeadersOffset + 4;
constexpr std::uint32_t kCharacteristics = kNtHeadersOffset + 4 + 18;
constexpr std::uint32_t kOptionalMagic = kNtHeadersOffset + 24;
constexpr std::uint32_t kEntryPoint = kOptionalMagic + 16;
constexpr std::uint32_t kSection = kSectionTableOffset;  // the first of 40 bytes each
constexpr std::uint32_t kVirtualSize = 8, kRawOffset = 20;

struct BadFile {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> breaks;
  const char* error;
  bool ran_entry_point = false;
};
void PrintTo(const BadFile& c, std::ostream* os) {
  *os << c.name;
}

class BadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, FailTheLoadWithAnErrorThatNamesTheField) {
  auto file = tiny_dll();
  GetParam().breaks(file);
  EXPECT_THAT([&] { load(file); }, ::testing::ThrowsMessage<PeLoadError>(GetParam().error));
  EXPECT_TRUE(page_is_free(kTinyBase));  // nothing stays mapped
  // The entry point runs only once all else is in place; one that refuses is detached.
  EXPECT_EQ(last_reason, GetParam().ran_entry_point ? 0u : 0xDEADu);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFiles,
    ::testing::Values(
        BadFile{"CutInsideTheDosHeader", [](auto& file) { file.resize(0x20); },
                "file cut short: the DOS header (0x40 bytes at file offset 0x0) runs past the end "
                "of the file (0x20 bytes)"},
        BadFile{"CutInsideTheHeaders", [](auto& file) { file.resize(kSectionTableOffset + 50); },
                "file cut short: the headers (SizeOfHeaders) (0x400 bytes at file offset 0x0) runs "
                "past the end of the file (0x1AA bytes)"},
        BadFile{"CutInsideASection", [](auto& file) { file.resize(kExportRaw + 0x10); },
                "file cut short: section .edata's raw data (0x200 bytes at file offset 0xA00) runs "
                "past the end of the file (0xA10 bytes)"},
        BadFile{"NoMz", [](auto& file) { put<std::uint16_t>(file, 0, 0x4D5A); },
                "no DOS header: e_magic is 0x4D5A, not 0x5A4D (\"MZ\")"},
        BadFile{"NoPeSignature", [](auto& file) { put<std::uint8_t>(file, kNtHeadersOffset, 'N'); },
                "no PE signature at e_lfanew (0x80)"},
        BadFile{"WrongMachine", [](auto& file) { put<std::uint16_t>(file, kMachine, 0x8664); },
                "Machine is 0x8664, not i386 (0x14C)"},
        BadFile{"NotADll", [](auto& file) { put<std::uint16_t>(file, kCharacteristics, 0x0102); },
                "Characteristics 0x102 do not mark an executable DLL (0x2000 and 0x2)"},
        BadFile{"Pe32Plus", [](auto& file) { put<std::uint16_t>(file, kOptionalMagic, 0x20B); },
                "the optional header's Magic is 0x20B, not PE32 (0x10B)"},
        BadFile{"ASectionBeyondTheFile",
                [](auto& file) { put<std::uint32_t>(file, kSection + 40 + kRawOffset, 0x10000); },
                "file cut short: section .data's raw data (0x200 bytes at file offset 0x10000) "
                "runs past the end of the file (0xE00 bytes)"},
        BadFile{
            "ASectionBeyondTheImage",
            [](auto& file) { put<std::uint32_t>(file, kSection + 4 * 40 + kVirtualSize, 0x1001); },
            "section .reloc: its memory (0x1001 bytes at RVA 0x5000) runs past the image "
            "(SizeOfImage 0x6000)"},
        BadFile{
            "ARelocationBlockBeyondTheImage",
            [](auto& file) { put<std::uint32_t>(file, tiny_file_offset(kSecondBlockRva), 0x7000); },
            "the target of a base relocation in the base relocation block at RVA 0x500C (0x4 "
            "bytes at RVA 0x7004) runs past the image (SizeOfImage 0x6000)"},
        BadFile{
            "ARelocationBlockLongerThanTheDirectory",
            [](auto& file) { put<std::uint32_t>(file, tiny_file_offset(kSecondBlockRva) + 4, 16); },
            "the base relocation block at RVA 0x500C has SizeOfBlock 0x10, which does not fit "
            "the directory"},
        BadFile{"ARelocationOtherThanHighLow",
                [](auto& file) {
                  put<std::uint16_t>(file, tiny_file_offset(kRelocationRva) + 8, 0xA006);
                },
                "the base relocation of RVA 0x1006 has type 10; only HIGHLOW (3) and ABSOLUTE (0) "
                "are supported"},
        BadFile{"AnImportByOrdinal",
                [](auto& file) {
                  put<std::uint32_t>(file, tiny_file_offset(kImportLookupRva), 0x80000011);
                },
                "imports KERNEL32.dll ordinal 17: imports by ordinal are not supported"},
        BadFile{"AnUnknownImport",
                [](auto& file) {
                  std::memcpy(&file[tiny_file_offset(kImportNameRva + 2)], "OutputDebugStringA",
                              19);
                },
                "imports KERNEL32.dll!OutputDebugStringA, which the stand-in Windows layer does "
                "not provide"},
        BadFile{"AnUnknownDll",
                [](auto& file) {
                  std::memcpy(&file[tiny_file_offset(kImportDllNameRva)], "USER32.dll", 11);
                },
                "imports USER32.dll!SetLastError, which the stand-in Windows layer does not "
                "provide"},
        BadFile{"AnImportNameBeyondTheImage",
                [](auto& file) {
                  put<std::uint32_t>(file, tiny_file_offset(kImportLookupRva), 0x5FFF);
                },
                "the name of an import from KERNEL32.dll (0x1 bytes at RVA 0x6001) runs past the "
                "image (SizeOfImage 0x6000)"},
        BadFile{"AnEntryPointOutsideTheCode",
                [](auto& file) { put<std::uint32_t>(file, kEntryPoint, kDataRva); },
                "AddressOfEntryPoint 0x2000 lies in no executable section"},
        BadFile{"AForwardedExport",
                [](auto& file) {
                  put<std::uint32_t>(file, tiny_file_offset(kExportFunctionsRva),
                                     kExportRva + 0x50);
                },
                "export entry is forwarded to another DLL, which the loader does not support"},
        BadFile{"AnEntryPointThatRefuses",
                [](auto& file) { put<std::uint32_t>(file, tiny_file_offset(kAnswerRva), 0); },
                "the entry point refused DLL_PROCESS_ATTACH", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace oza::testing
