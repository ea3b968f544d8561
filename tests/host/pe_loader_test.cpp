// The PE32 loader on a tiny DLL built in code: where it maps, what it
// relocates and binds, the protections, TLS, the entry point on attach and
// detach, and the errors that only loading finds (the parse's own are in
// pe_file_test.cpp).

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
#include "pe_format.h"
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

template <class T>
T at_rva(const PeImage& dll, std::uint32_t rva) {
  T value;
  std::memcpy(&value, reinterpret_cast<const void*>(dll.base() + rva), sizeof value);
  return value;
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
    EXPECT_EQ(dll->section_at(dll->find_export("answer_address"))->name, ".data");
    EXPECT_EQ(dll->section_at(reinterpret_cast<void*>(dll->base() + kDataRva + 0x200)), nullptr);
  }
  EXPECT_EQ(last_reason, 0u);  // DLL_PROCESS_DETACH
  EXPECT_TRUE(page_is_free(kTinyBase));
}

// The image's TLS index is written where it asks, its block holds the
// template and the zero fill, and its callback runs before the entry point,
// at the moved address when the image moved.
void expect_tls_set_up(const PeImage& dll) {
  const auto index = at_rva<std::uint32_t>(dll, kTlsIndexRva);
  const auto* block =
      static_cast<const std::uint8_t*>(host::fake_teb().thread_local_storage[index]);
  ASSERT_NE(block, nullptr);
  EXPECT_THAT(std::vector<std::uint8_t>(block, block + kTlsTemplateSize + kTlsZeroFill),
              ::testing::ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(at_rva<std::uint32_t>(dll, kTlsReasonRva), 1u);
}

TEST(PeLoader, SetsUpTlsAndRunsItsCallback) {
  const auto dll = load(tiny_dll());
  expect_tls_set_up(*dll);
}

TEST(PeLoader, RelocatesWhenThePreferredBaseIsTaken) {
  TakenPage taken(kTinyBase);
  const auto dll = load(tiny_dll());

  ASSERT_NE(dll->base(), kTinyBase);
  EXPECT_EQ(dll->preferred_base(), kTinyBase);
  EXPECT_EQ(answer_address(*dll), dll->base() + kAnswerRva);
  // The entry point's absolute references to its import slot and its answer
  // were moved too, or it would have faulted; so were the TLS directory's.
  EXPECT_EQ(last_reason, 1u);
  expect_tls_set_up(*dll);
}

TEST(PeLoader, FindsFunctionsOnlyInCodeAndDataOnlyWhereItCanBeRead) {
  const auto dll = load(tiny_dll());
  EXPECT_EQ(dll->find_function("entry"), dll->find_export("entry"));
  EXPECT_EQ(dll->find_function("Init"), nullptr);
  EXPECT_THAT([&] { dll->find_function("answer_address"); },
              ::testing::ThrowsMessage<PeLoadError>(
                  "export answer_address (RVA 0x2004) lies in no executable section"));

  // .data holds 0x1FC bytes from the export on.
  EXPECT_EQ(dll->find_data("answer_address", 0x1FC), dll->find_export("answer_address"));
  EXPECT_EQ(dll->find_data("Init", 4), nullptr);
  EXPECT_THAT([&] { dll->find_data("answer_address", 0x1FD); },
              ::testing::ThrowsMessage<PeLoadError>("export answer_address (RVA 0x2004) does not "
                                                    "hold 0x1FD bytes in one readable section"));
}

// Its raw offset is not followed: its memory is zeros, here an export
// directory without exports.
TEST(PeLoader, ASectionWithoutRawDataIsZeros) {
  auto file = tiny_dll();
  constexpr std::uint32_t kEdata = kSectionTableOffset + 3 * sizeof(host::pe::SectionHeader);
  put<std::uint32_t>(file, kEdata + offsetof(host::pe::SectionHeader, raw_size), 0);
  put<std::uint32_t>(file, kEdata + offsetof(host::pe::SectionHeader, raw_offset), 0xFFFFFFF0);
  const auto dll = load(file);
  EXPECT_EQ(dll->find_export("entry"), nullptr);
  EXPECT_EQ(at_rva<std::uint32_t>(*dll, kExportRva), 0u);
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

// Without its relocations, or with the flag that says they were stripped.
TEST(PeLoader, AnImageWithoutRelocationsCannotMove) {
  using namespace host::pe;
  auto without = tiny_dll();
  put<DataDirectory>(without,
                     kNtHeadersOffset + offsetof(NtHeaders, optional.directories) +
                         kRelocationDirectory * sizeof(DataDirectory),
                     {});
  auto stripped = tiny_dll();
  put<std::uint16_t>(stripped, kNtHeadersOffset + offsetof(NtHeaders, file.characteristics),
                     kFileExecutableImage | kFileDll | kFileRelocationsStripped);
  for (const auto* file : {&without, &stripped}) {
    EXPECT_NO_THROW(load(*file));  // the base is free

    TakenPage taken(kTinyBase);
    EXPECT_THAT([&] { load(*file); },
                ::testing::ThrowsMessage<PeLoadError>(
                    "the preferred base 0x20000000 is taken and the image has no base "
                    "relocations to move it"));
  }
}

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
        // One of the parse's refusals: nothing is mapped before it.
        BadFile{"NoMz", [](auto& file) { put<std::uint16_t>(file, 0, 0x4D5A); },
                "no DOS header: e_magic is 0x4D5A, not 0x5A4D (\"MZ\")"},
        BadFile{"AnUnknownImport",
                [](auto& file) {
                  std::memcpy(&file[tiny_file_offset(kImportNameRva + 2)], "OutputDebugStringA",
                              19);
                },
                "imports KERNEL32.dll!OutputDebugStringA, which the stand-in Windows layer does "
                "not provide"},
        BadFile{"AnUnknownDll",
                [](auto& file) {
                  std::memcpy(&file[tiny_file_offset(kImportDllNameRva)], "USER32\n.dll", 12);
                },
                "imports USER32\\x0A.dll!SetLastError, which the stand-in Windows layer does not "
                "provide"},
        BadFile{"AnEntryPointThatRefuses",
                [](auto& file) { put<std::uint32_t>(file, tiny_file_offset(kAnswerRva), 0); },
                "the entry point refused DLL_PROCESS_ATTACH", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace oza::testing
