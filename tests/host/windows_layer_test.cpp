// The stand-in Windows layer called as a DLL calls it, through the addresses
// that its imports bind to: what it answers, what it keeps out of the host's
// log, and the calls it refuses to answer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "extension_api.h"
#include "fake_teb.h"
#include "loaded_modules.h"
#include "stand_in_host.h"
#include "windows_imports.h"

namespace oza::testing {
namespace {

using host::fake_teb;
using host::windows::stand_in_import;
using Handle = void*;

// Turns a failed lookup into a std::logic_error that carries the import's name, so a misspelt name
// ends the test with a message and never becomes a call through a null pointer. The helpers below
// for both DLLs get their addresses here.
const void* bound(std::string_view dll, std::string_view name) {
  const void* address = stand_in_import(dll, name);
  if (address == nullptr)
    throw std::logic_error("no stand-in for " + std::string(name));
  return address;
}

// KERNEL32's functions are stdcall, msvcrt's cdecl.
template <class Result, class... Arguments>
auto kernel32(std::string_view name) {
  // The cast is not checked: Result and Arguments have to spell the import's real signature. A
  // stdcall function pops its own arguments, so a wrong list would leave the test's stack shifted
  // after the call.
  return reinterpret_cast<Result(__attribute__((stdcall))*)(Arguments...)>(
      bound("KERNEL32.dll", name));
}
template <class Result, class... Arguments>
auto msvcrt(std::string_view name) {
  // No attribute is needed here, since cdecl is the default for a plain function pointer and the
  // caller clears the stack.
  return reinterpret_cast<Result (*)(Arguments...)>(bound("msvcrt.dll", name));
}

// Asks through the GetLastError import, as a DLL would. Read it straight after the call under
// test: other calls change the value too, as TlsGetValue does when it succeeds.
std::uint32_t last_error() {
  return kernel32<std::uint32_t>("GetLastError")();
}

TEST(WindowsLayer, TheRuntimesLookUpsStayOutOfTheHostsLog) {
  // The host outlives all the look-ups below, because its event list is read at the end of the
  // test.
  host::StandInHost host({.cwe = host::Cwe::Present});
  const auto get_module_w = kernel32<Handle, const char16_t*>("GetModuleHandleW");
  const auto get_module_a = kernel32<Handle, const char*>("GetModuleHandleA");
  const auto get_procedure = kernel32<const void*, Handle, const char*>("GetProcAddress");

  const Handle msvcrt_module = get_module_w(u"msvcrt.dll");
  ASSERT_NE(msvcrt_module, nullptr);
  EXPECT_EQ(get_module_w(u"MSVCRT"), msvcrt_module);  // Windows' rules for module names
  EXPECT_EQ(get_procedure(msvcrt_module, "malloc"), bound("msvcrt.dll", "malloc"));
  EXPECT_NE(get_procedure(msvcrt_module, "___lc_codepage_func"), nullptr);
  // A null answer for a module that is not there, yet it must leave no event either, as the next
  // check shows.
  EXPECT_EQ(get_module_a("libgcc_s_dw2-1.dll"), nullptr);
  // This has to stand before the first look-up of CWE, which adds the first event.
  EXPECT_TRUE(host.events().empty());

  const Handle cwe = get_module_w(u"CWE");
  ASSERT_NE(cwe, nullptr);
  EXPECT_EQ(get_module_w(u"cwe.DLL"), cwe);  // the host's table too follows Windows' rules
  EXPECT_EQ(get_module_a("Cwe"), cwe);
  EXPECT_NE(get_procedure(cwe, "RegisterDataFunc"), nullptr);
  EXPECT_EQ(get_procedure(cwe, "RegisterDataFunk"), nullptr);
  // Not found, like libgcc above, but this look-up is logged: it becomes the sixth event.
  EXPECT_EQ(get_module_a("Extension"), nullptr);

  const auto& events = host.events();
  // One event for each look-up since the empty check, in call order: three for CWE's spellings,
  // two for its exports, one for Extension. It is an ASSERT because the lines below index up to 5.
  // There std::get throws if an event is of the other kind.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(std::get<host::ModuleLookup>(events[0]).name, L"CWE");
  EXPECT_EQ(std::get<host::ModuleLookup>(events[1]).name, L"cwe.DLL");  // as asked
  EXPECT_TRUE(std::get<host::ModuleLookup>(events[2]).found);
  EXPECT_EQ(std::get<host::ExportLookup>(events[3]).name, "RegisterDataFunc");
  EXPECT_FALSE(std::get<host::ExportLookup>(events[4]).found);
  // Asked for in bytes through GetModuleHandleA, but logged as a wide string like the others.
  EXPECT_EQ(std::get<host::ModuleLookup>(events[5]).name, L"Extension");
}

using ToWide = int(__attribute__((stdcall)) *)(std::uint32_t, std::uint32_t, const char*, int,
                                               char16_t*, int);
using ToBytes = int(__attribute__((stdcall)) *)(std::uint32_t, std::uint32_t, const char16_t*, int,
                                                char*, int, const char*, int*);
// Returns the bound function and converts nothing itself, hence the double call to_wide()(...) in
// the tests. The last two arguments are the output buffer and its size in characters.
ToWide to_wide() {
  return reinterpret_cast<ToWide>(bound("KERNEL32.dll", "MultiByteToWideChar"));
}
// Used like to_wide(). The last two arguments are the caller's default character and an int that
// is told whether a default was used; both may be null.
ToBytes to_bytes() {
  return reinterpret_cast<ToBytes>(bound("KERNEL32.dll", "WideCharToMultiByte"));
}
constexpr std::uint32_t kNoBestFit = 0x400;  // WC_NO_BEST_FIT_CHARS

TEST(WindowsLayer, CodePage1252BothWays) {
  // The euro sign, an unassigned byte, e acute, and the NUL.
  const char bytes[] = "\x80\x81\xE9";
  char16_t wide[4] = {};
  // Length -1 means up to and including the NUL, and an output size of 0 asks only for the count:
  // three bytes and the NUL make 4.
  EXPECT_EQ(to_wide()(0, 0, bytes, -1, nullptr, 0), 4);
  // One character short of the 4 needed, so the call fails with 0 and does not report a partial
  // count.
  EXPECT_EQ(to_wide()(0, 0, bytes, -1, wide, 3), 0);
  EXPECT_EQ(last_error(), 122u);  // ERROR_INSUFFICIENT_BUFFER
  // Code page 1252 by number must act like code page 0, which the calls above pass.
  ASSERT_EQ(to_wide()(1252, 0, bytes, -1, wide, 4), 4);
  // 0x80 becomes U+20AC, the unassigned 0x81 keeps its number as U+0081, and 0xE9 becomes U+00E9.
  // The explicit length 4 brings the NUL into the comparison.
  EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"\u20AC\u0081\u00E9", 4));

  char back[4] = {};
  // Starts at a value that the call does not give, so the 0 checked below proves that it was
  // written.
  int defaulted = -1;
  // The count of 4 takes the NUL along, which ends `back` for the string comparison that follows.
  ASSERT_EQ(to_bytes()(0, 0, wide, 4, back, 4, nullptr, &defaulted), 4);
  EXPECT_STREQ(back, bytes);
  EXPECT_EQ(defaulted, 0);
}

// Where 1252 leaves Unicode's order and where it joins it again: the bytes
// 0x80 to 0x9F are its own, all others are Latin-1's.
TEST(WindowsLayer, CodePage1252AtTheEdgesOfItsOwnBytes) {
  // The first and last of the code page's own bytes, 0x80 and 0x9F, each with its neighbour
  // outside the range, and 0xFF as the last byte of all. The calls pass a length of 5, so the NUL
  // is not converted.
  const char bytes[] = "\x7F\x80\x9F\xA0\xFF";
  const std::u16string characters = u"\u007F\u20AC\u0178\u00A0\u00FF";
  char16_t wide[5] = {};
  ASSERT_EQ(to_wide()(0, 0, bytes, 5, wide, 5), 5);
  EXPECT_EQ(std::u16string(wide, 5), characters);
  char back[5] = {};
  ASSERT_EQ(to_bytes()(0, 0, characters.data(), 5, back, 5, nullptr, nullptr), 5);
  EXPECT_EQ(std::string(back, 5), std::string(bytes, 5));
}

// One conversion to bytes: `expected` is the whole output without a NUL, and `defaulted` tells
// whether at least one character had to be replaced.
struct DefaultCase {
  const char* name;
  std::u16string characters;
  const char* default_char;  // null for the code page's own, '?'
  std::string expected;
  bool defaulted;
};
// GoogleTest finds this by argument-dependent look-up and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const DefaultCase& c, std::ostream* os) {
  *os << c.name;
}

class DefaultCharacter : public ::testing::TestWithParam<DefaultCase> {};

// A character that 1252 lacks, with best fit ruled out, becomes one default
// character, the caller's if it gives one.
TEST_P(DefaultCharacter, StandsForEachCharacterBeyond1252) {
  const DefaultCase& c = GetParam();
  char back[8] = {};
  int defaulted = -1;
  // An explicit count, so no NUL is converted and the output's size is that of `expected`.
  const int count = static_cast<int>(c.characters.size());
  // The sizing call, without a buffer, has to announce the same count as the real conversion after
  // it. For a, U+0100, b with the default "*" both give 3.
  EXPECT_EQ(
      to_bytes()(0, kNoBestFit, c.characters.data(), count, nullptr, 0, c.default_char, nullptr),
      static_cast<int>(c.expected.size()));
  // The 8 bytes of `back` are enough for these cases, whose longest output is 3. A new case with a
  // longer one needs a larger buffer.
  ASSERT_EQ(to_bytes()(0, kNoBestFit, c.characters.data(), count, back, sizeof back, c.default_char,
                       &defaulted),
            static_cast<int>(c.expected.size()));
  EXPECT_EQ(std::string(back, c.expected.size()), c.expected);
  EXPECT_EQ(defaulted, c.defaulted ? 1 : 0);
}

// A surrogate pair is one character: the four units of "ASurrogatePair" give three bytes, with a
// single "?". The lone surrogate is replaced by itself and the b after it survives. Its literal is
// split because b is a hex digit and would otherwise be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultCharacter,
    ::testing::Values(DefaultCase{"AllIn1252", u"a\u20AC", nullptr, "a\x80", false},
                      DefaultCase{"BeyondLatin1", u"\u0100", nullptr, "?", true},
                      // U+0080 is a C1 control, not the euro sign at 0x80.
                      DefaultCase{"TheC1ControlAt0x80", u"\u0080", nullptr, "?", true},
                      DefaultCase{"TheCallersDefault", u"a\u0100b", "*", "a*b", true},
                      DefaultCase{"ASurrogatePair", u"a\U0001F600b", nullptr, "a?b", true},
                      DefaultCase{"ALoneSurrogate",
                                  u"\xD83D"
                                  u"b",
                                  "*", "*b", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsLayer, TlsSlotsLiveInTheTeb) {
  const auto alloc = kernel32<std::uint32_t>("TlsAlloc");
  const auto set = kernel32<int, std::uint32_t, void*>("TlsSetValue");
  const auto get = kernel32<void*, std::uint32_t>("TlsGetValue");
  const auto free_slot = kernel32<int, std::uint32_t>("TlsFree");

  const std::uint32_t slot = alloc();
  // A slot below kTlsSlotCount lies in the TEB's own array, which the direct read through fs below
  // relies on.
  ASSERT_LT(slot, host::kTlsSlotCount);
  int value = 0;
  EXPECT_EQ(set(slot, &value), 1);
  // Plants an error first, so that the 0 found after TlsGetValue shows that a successful read
  // clears it.
  kernel32<void, std::uint32_t>("SetLastError")(5);
  EXPECT_EQ(get(slot), &value);
  EXPECT_EQ(last_error(), 0u);  // a null value must be told from a failure
  void* in_teb;
  // Reads the slot as compiled Windows code may, without a call: the array starts at fs:0xE10 with
  // 4 bytes a slot, so slot 3 would be at fs:0xE1C.
  asm("movl %%fs:0xE10(,%1,4), %0" : "=r"(in_teb) : "r"(slot));
  EXPECT_EQ(in_teb, &value);

  EXPECT_EQ(free_slot(slot), 1);
  // A slot that is already free is refused, and the refusal sets the error checked next.
  EXPECT_EQ(free_slot(slot), 0);
  EXPECT_EQ(last_error(), 87u);  // ERROR_INVALID_PARAMETER
  EXPECT_EQ(alloc(), slot);      // free again
  free_slot(slot);
}

TEST(WindowsLayer, SemaphoresCountAndNeverBlock) {
  // Starts with a count of 1 and a maximum of 2; the steps below depend on both numbers.
  const Handle semaphore = kernel32<Handle, void*, int, int, const char16_t*>("CreateSemaphoreW")(
      nullptr, 1, 2, nullptr);
  const auto wait = kernel32<std::uint32_t, Handle, std::uint32_t>("WaitForSingleObject");
  const auto release = kernel32<int, Handle, int, int*>("ReleaseSemaphore");
  const auto close = kernel32<int, Handle>("CloseHandle");
  ASSERT_NE(semaphore, nullptr);

  // An endless timeout is allowed here because the count is 1: the wait takes it down to 0 at
  // once. With a count of 0 the same call is a trap, tested as "AWaitForEver".
  EXPECT_EQ(wait(semaphore, 0xFFFFFFFF), 0u);  // WAIT_OBJECT_0
  EXPECT_EQ(wait(semaphore, 1), 0x102u);       // WAIT_TIMEOUT
  // The count is 0 and 0 + 3 exceeds the maximum of 2, so the release is refused as a whole.
  EXPECT_EQ(release(semaphore, 3, nullptr), 0);
  EXPECT_EQ(last_error(), 298u);  // ERROR_TOO_MANY_POSTS
  int previous = -1;
  EXPECT_EQ(release(semaphore, 2, &previous), 1);
  // The previous count of 0 also proves that the refused release added nothing, not even the part
  // that would have fitted.
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(close(semaphore), 1);
  EXPECT_EQ(close(semaphore), 0);
  EXPECT_EQ(last_error(), 6u);  // ERROR_INVALID_HANDLE
}

// Owns a file of 20 known bytes in the temporary directory, from construction until the destructor
// removes it. The bytes hold a CR LF and a Ctrl-Z, which a text-mode read would change or stop at.
// The constructor throws if it cannot make or fill the file.
class TemporaryFile {
 public:
  TemporaryFile() {
    // mkstemp writes the final name over the X's, so the pattern has to be a writable string, and
    // path_ is taken from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "oza-layer-XXXXXX").string();
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0)
      throw std::runtime_error("mkstemp failed");
    path_ = pattern;
    if (write(descriptor, "line one\r\nline two\x1A!", 20) != 20)
      throw std::runtime_error("write failed");
    close(descriptor);
  }
  ~TemporaryFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(WindowsLayer, FilesOpenForBinaryReadingThroughTheirDescriptor) {
  const TemporaryFile file;
  const auto open = msvcrt<void*, const char*, const char*>("fopen");
  // Fetches the address from _errno and reads it anew on each call, so it gives the error of the
  // latest failure.
  const auto error = [] { return *msvcrt<int*>("_errno")(); };
  const auto read = msvcrt<int, int, void*, unsigned>("_read");
  const auto close = msvcrt<int, void*>("fclose");

  void* stream = open(file.path().c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  const int descriptor = msvcrt<int, void*>("_fileno")(stream);
  // The stream's layout counts too: the int at byte 16 must hold the same descriptor that _fileno
  // returns, for code that reads it straight from the structure.
  EXPECT_EQ(*reinterpret_cast<const int*>(static_cast<const char*>(stream) + 16), descriptor);
  char bytes[32] = {};
  // Binary: the CR LF and the Ctrl-Z come through as they are.
  EXPECT_EQ(read(descriptor, bytes, sizeof bytes), 20);
  EXPECT_EQ(std::string(bytes, 20), std::string("line one\r\nline two\x1A!", 20));
  const auto seek = msvcrt<std::int64_t, int, std::int64_t, int>("_lseeki64");
  // Two bytes before the end of 20 is offset 18; the new position is the return value.
  EXPECT_EQ(seek(descriptor, -2, SEEK_END), 18);
  EXPECT_EQ(seek(descriptor, 0, 3), -1);  // Linux's SEEK_DATA, which msvcrt lacks
  EXPECT_EQ(error(), 22);                 // EINVAL
  EXPECT_EQ(close(stream), 0);
  // Closing the stream closes its descriptor too, so a read through the old number fails.
  EXPECT_EQ(read(descriptor, bytes, 1), -1);
  EXPECT_EQ(error(), 9);  // EBADF

  EXPECT_EQ(open((file.path() + "-missing").c_str(), "rb"), nullptr);
  EXPECT_EQ(error(), 2);  // ENOENT
  EXPECT_EQ(open(std::filesystem::temp_directory_path().c_str(), "rb"), nullptr);
  EXPECT_EQ(error(), 13);  // EACCES: Windows opens no directory as a file
}

TEST(WindowsLayer, TheCountedAllocationFails) {
  const auto allocate = msvcrt<void*, std::size_t>("malloc");
  const auto reallocate = msvcrt<void*, void*, std::size_t>("realloc");
  const auto release = msvcrt<void, void*>("free");
  auto& counter = host::windows::allocation_counter();
  // The third counted allocation is to fail. malloc is the first, realloc the second, the next
  // malloc the third, and the one after that succeeds again.
  counter = {.counted = 0, .failing = 3};

  void* first = allocate(16);
  void* second = reallocate(first, 32);
  EXPECT_EQ(allocate(16), nullptr);
  EXPECT_EQ(*msvcrt<int*>("_errno")(), 12);  // ENOMEM
  void* fourth = allocate(16);
  // The failed allocation is counted as well, so four attempts give 4.
  EXPECT_EQ(counter.counted, 4u);
  // The counter is shared by the whole process, so it is reset before the checks: a later test's
  // third allocation would otherwise be at risk.
  counter = {};
  EXPECT_NE(second, nullptr);
  EXPECT_NE(fourth, nullptr);
  // `first` is not released: the successful realloc took it over.
  release(second);
  release(fourth);
}

// A product past 32 bits is no allocation: it fails, and counts for none.
TEST(WindowsLayer, CallocRefusesACountTimesSizePast32Bits) {
  auto& counter = host::windows::allocation_counter();
  counter = {};
  // A reference to the layer's errno, so the check below sees what calloc writes there without
  // asking for the address again.
  int& error = *msvcrt<int*>("_errno")();
  error = 0;
  const auto allocate_zeroed = msvcrt<void*, std::size_t, std::size_t>("calloc");
  // 0x10000 times 0x10001 is 0x100010000. Cut to 32 bits that is 0x10000, a size malloc could well
  // serve, leaving the caller with far too small a block.
  EXPECT_EQ(allocate_zeroed(0x10000, 0x10001), nullptr);
  EXPECT_EQ(error, 12);  // ENOMEM
  EXPECT_EQ(counter.counted, 0u);
}

// msvcrt's numbers agree with Linux's up to ERANGE but for the two it lacks;
// beyond, they differ.
TEST(WindowsLayer, LinuxErrorsBecomeMsvcrtsNumbers) {
  using host::windows::msvcrt_errno_for;
  EXPECT_EQ(msvcrt_errno_for(EPERM), 1);
  EXPECT_EQ(msvcrt_errno_for(ENOENT), 2);
  EXPECT_EQ(msvcrt_errno_for(EACCES), 13);
  EXPECT_EQ(msvcrt_errno_for(ERANGE), 34);
  // ENOTBLK and ETXTBSY lie below ERANGE but have no msvcrt number, so the answer is empty and not
  // Linux's own value.
  EXPECT_EQ(msvcrt_errno_for(ENOTBLK), std::nullopt);
  EXPECT_EQ(msvcrt_errno_for(ETXTBSY), std::nullopt);
  EXPECT_EQ(msvcrt_errno_for(EDEADLK), 36);  // Linux's 35
  // Linux's 36, which in msvcrt's numbering means EDEADLK: passed on unchanged it would name
  // another error.
  EXPECT_EQ(msvcrt_errno_for(ENAMETOOLONG), 38);
  EXPECT_EQ(msvcrt_errno_for(ENOLCK), 39);
  EXPECT_EQ(msvcrt_errno_for(ENOSYS), 40);
  EXPECT_EQ(msvcrt_errno_for(ENOTEMPTY), 41);
  EXPECT_EQ(msvcrt_errno_for(EILSEQ), 42);
  EXPECT_EQ(msvcrt_errno_for(ELOOP), std::nullopt);
  // Zero is no error, so it has no number either.
  EXPECT_EQ(msvcrt_errno_for(0), std::nullopt);
}

// One thread: a section is free or its own, entered as often as it likes,
// with the counts where Windows keeps them.
TEST(WindowsLayer, CriticalSectionsCountTheirOwnersEntries) {
  // Six fields of 4 bytes in the 32-bit Windows layout, 24 bytes in all, so the test can read the
  // counts where compiled code would find them.
  struct Section {
    void* debug_info;
    std::int32_t lock_count, recursion_count;
    std::uint32_t owning_thread;
    void* lock_semaphore;
    std::uint32_t spin_count;
  } section;
  const auto call = [](const char* name) { return kernel32<void, Section*>(name); };
  call("InitializeCriticalSection")(&section);
  EXPECT_EQ(section.lock_count, -1);
  call("EnterCriticalSection")(&section);
  call("EnterCriticalSection")(&section);
  // A free section has a lock count of -1 and each entry adds one, so two entries give 1. The
  // recursion count starts from 0 and gives 2.
  EXPECT_EQ(section.lock_count, 1);
  EXPECT_EQ(section.recursion_count, 2);
  EXPECT_EQ(section.owning_thread, fake_teb().thread_id);
  call("LeaveCriticalSection")(&section);
  call("LeaveCriticalSection")(&section);
  // Only the second leave matches the first entry; after it the counts are back at the free state
  // and no thread owns the section.
  EXPECT_EQ(section.lock_count, -1);
  EXPECT_EQ(section.recursion_count, 0);
  EXPECT_EQ(section.owning_thread, 0u);
  call("DeleteCriticalSection")(&section);
}

// What the DLL allocated is known until it frees it, block by block: a range
// counts only when it lies whole inside one live block.
TEST(WindowsLayer, KnowsTheBlocksTheDllHolds) {
  const auto allocate = msvcrt<void*, std::size_t>("malloc");
  const auto allocate_zeroed = msvcrt<void*, std::size_t, std::size_t>("calloc");
  const auto reallocate = msvcrt<void*, void*, std::size_t>("realloc");
  const auto release = msvcrt<void, void*>("free");
  using host::windows::in_dll_block;

  auto* block = static_cast<char*>(allocate(16));
  EXPECT_TRUE(in_dll_block(block, 16));
  // The end is exact: 12 + 4 reaches byte 16 and is inside, while 12 + 5 is one byte past it.
  EXPECT_TRUE(in_dll_block(block + 12, 4));
  EXPECT_FALSE(in_dll_block(block + 12, 5));
  EXPECT_FALSE(in_dll_block(block - 1, 2));
  char local = 0;
  EXPECT_FALSE(in_dll_block(&local, 1));

  auto* zeroed = static_cast<char*>(allocate_zeroed(3, 8));
  // calloc's block counts with its full product, 3 times 8, so 24 bytes are inside and 25 are not.
  EXPECT_TRUE(in_dll_block(zeroed, 24));
  EXPECT_FALSE(in_dll_block(zeroed, 25));

  auto* grown = static_cast<char*>(reallocate(block, 64));
  EXPECT_TRUE(in_dll_block(grown, 64));
  // realloc may grow the block in place, and then the old address is still live. Only after a move
  // must it be unknown.
  if (grown != block) {
    EXPECT_FALSE(in_dll_block(block, 1));
  }

  release(grown);
  release(zeroed);
  EXPECT_FALSE(in_dll_block(grown, 1));
  EXPECT_FALSE(in_dll_block(zeroed, 1));
}

// The entries of the fake "CWE" that the module can keep: its export and the
// table it hands to RegisterContent.
struct ExtensionEntries {
  RegisterDataFunc register_data_func;
  ExtensionApi api;
};
// Gives entries that outlive their host: the host is a local, destroyed on return, while the
// function pointer and the copied table go to the caller. The traps at the end of the list call
// through them to show what happens with no host alive.
ExtensionEntries entries_of_a_host_now_gone() {
  static ExtensionApi handed;
  host::StandInHost host;
  const auto register_data_func = reinterpret_cast<RegisterDataFunc>(
      platform::GetProcAddress(platform::GetModuleHandleW(L"CWE"), "RegisterDataFunc"));
  // The lambda must convert to a plain function pointer and so cannot capture, which is why
  // `handed` is static. It has to have run when this call returns, since the next line copies
  // `handed`.
  register_data_func([](ExtensionApi* api) { handed = *api; });
  return {register_data_func, handed};
}

// A critical section as InitializeCriticalSection leaves it.
void* new_critical_section() {
  // Static, so the pointer stays valid after the return. Every call initializes the same 24 bytes
  // again, so two sections cannot be in use at once.
  static std::uint8_t section[24];
  kernel32<void, void*>("InitializeCriticalSection")(section);
  return section;
}

// msvcrt keeps its standard streams in the array _iob with 32 bytes an entry; standard output is
// the second, after standard input.
void* standard_output() {
  return static_cast<std::uint8_t*>(const_cast<void*>(bound("msvcrt.dll", "_iob"))) + 32;
}

// A host call that throws what is no std::exception.
[[noreturn]] void throw_a_number(const host::Event&) {
  // An int passes by a handler for std::exception, so the layer needs a catch for everything else
  // to end with the expected message.
  throw 42;
}

// `call` is a plain function pointer, so the lambdas in the table cannot capture. `message` is a
// regular expression that may match anywhere in stderr, so a special character in a new message
// needs escaping.
struct TrapCase {
  const char* name;
  void (*call)();
  const char* message;  // on stderr
};
void PrintTo(const TrapCase& c, std::ostream* os) {
  *os << c.name;
}

class Traps : public ::testing::TestWithParam<TrapCase> {};

TEST_P(Traps, NameTheImportAndEndTheRun) {
  // The call runs in a child process, so what it leaves behind, such as a pending alarm or a held
  // section, does not reach the other tests. It passes only if the child dies and the message
  // matches.
  EXPECT_DEATH(GetParam().call(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Traps,
    ::testing::Values(
        TrapCase{"NotImplemented", [] { kernel32<std::uint32_t>("FormatMessageA")(); },
                 "stand-in Windows: KERNEL32.dll!FormatMessageA is not implemented"},
        TrapCase{"TextMode",
                 [] { msvcrt<void*, const char*, const char*>("fopen")("/dev/null", "r"); },
                 "msvcrt.dll!fopen is asked for the mode \"r\""},
        TrapCase{"AnotherCodePage",
                 [] {
                   kernel32<int, std::uint32_t, std::uint32_t, const char*, int, char16_t*, int>(
                       "MultiByteToWideChar")(65001, 0, "a", 1, nullptr, 0);
                 },
                 "KERNEL32.dll!MultiByteToWideChar is asked for code page 65001"},
        TrapCase{"AWaitForEver",
                 [] {
                   // The count starts at 0 and nothing else runs that could release it, so an
                   // endless wait could not return.
                   const Handle empty = kernel32<Handle, void*, int, int, const char16_t*>(
                       "CreateSemaphoreW")(nullptr, 0, 1, nullptr);
                   kernel32<std::uint32_t, Handle, std::uint32_t>("WaitForSingleObject")(
                       empty, 0xFFFFFFFF);
                 },
                 "KERNEL32.dll!WaitForSingleObject would wait for ever"},
        TrapCase{"AnUnknownMsvcrtExport",
                 [] {
                   const auto get_module_w = kernel32<Handle, const char16_t*>("GetModuleHandleW");
                   kernel32<const void*, Handle, const char*>("GetProcAddress")(
                       get_module_w(u"msvcrt.dll"), "_get_output_format");
                 },
                 "is asked for msvcrt.dll!_get_output_format, which the stand-in lacks"},
        TrapCase{"Abort", [] { msvcrt<void>("abort")(); }, "msvcrt.dll!abort was called"},
        // Without the trap this would sleep for 49 days: the alarm ends it first.
        TrapCase{"ASleepForEver",
                 [] {
                   // If the trap were missing, SIGALRM would kill the child after 10 seconds. That
                   // is a death too, but without the message, so the case still fails.
                   alarm(10);
                   kernel32<void, std::uint32_t>("Sleep")(0xFFFFFFFF);
                 },
                 "KERNEL32.dll!Sleep would sleep for ever"},
        TrapCase{"LeavingASectionNotHeld",
                 [] { kernel32<void, void*>("LeaveCriticalSection")(new_critical_section()); },
                 "KERNEL32.dll!LeaveCriticalSection leaves a section that the thread does not "
                 "hold"},
        TrapCase{"DeletingASectionHeld",
                 [] {
                   void* section = new_critical_section();
                   kernel32<void, void*>("EnterCriticalSection")(section);
                   kernel32<void, void*>("DeleteCriticalSection")(section);
                 },
                 "KERNEL32.dll!DeleteCriticalSection deletes a section that is held"},
        TrapCase{"AHostLookUpThrowingANumber",
                 [] {
                   host::StandInHost host;
                   // Set before the look-up, whose event then throws from inside the host while
                   // the import is being answered.
                   host.on_event(&throw_a_number);
                   kernel32<Handle, const char16_t*>("GetModuleHandleW")(u"CWE");
                 },
                 "KERNEL32.dll!GetModuleHandleW raised in the stand-in host: an exception that "
                 "is no std::exception"},
        TrapCase{"AnExportLookUpThrowingANumber",
                 [] {
                   host::StandInHost host;
                   // The handle is fetched before the throwing handler is set; otherwise this
                   // look-up would already end the run and GetProcAddress would not be reached.
                   const Handle cwe = kernel32<Handle, const char16_t*>("GetModuleHandleW")(u"CWE");
                   host.on_event(&throw_a_number);
                   kernel32<const void*, Handle, const char*>("GetProcAddress")(cwe, "Init");
                 },
                 "KERNEL32.dll!GetProcAddress raised in the stand-in host: an exception that is "
                 "no std::exception"},
        // size times count is 2^32: wrapped, it would be nothing to write.
        TrapCase{"AWriteOfMoreThanTheAddressSpace",
                 [] {
                   msvcrt<std::size_t, const void*, std::size_t, std::size_t, void*>("fwrite")(
                       "", 0x10000, 0x10000, standard_output());
                 },
                 "msvcrt.dll!fwrite is asked to write more bytes than the address space holds"},
        TrapCase{"FreeingWhatTheDllDidNotAllocate",
                 [] {
                   // A real, writable address that no allocation import returned, so the refusal
                   // has to come from the record of the DLL's blocks.
                   static int not_allocated;
                   msvcrt<void, void*>("free")(&not_allocated);
                 },
                 "msvcrt.dll!free is given memory that the DLL did not allocate, or has freed"},
        TrapCase{"FreeingTwice",
                 [] {
                   const auto release = msvcrt<void, void*>("free");
                   // The first release is valid and takes the block off the record; the second
                   // must then be refused like any foreign address.
                   void* block = msvcrt<void*, std::size_t>("malloc")(8);
                   release(block);
                   release(block);
                 },
                 "msvcrt.dll!free is given memory that the DLL did not allocate, or has freed"},
        TrapCase{"ReallocatingWhatTheDllDidNotAllocate",
                 [] {
                   static int not_allocated;
                   msvcrt<void*, void*, std::size_t>("realloc")(&not_allocated, 64);
                 },
                 "msvcrt.dll!realloc is given memory that the DLL did not allocate, or has "
                 "freed"},
        TrapCase{"RegisterDataFuncWithNoHost",
                 [] { entries_of_a_host_now_gone().register_data_func(nullptr); },
                 "stand-in host: the module called CWE's RegisterDataFunc with no stand-in host "
                 "alive"},
        TrapCase{"AddChaoTypeWithNoHost",
                 [] { entries_of_a_host_now_gone().api.AddChaoType(nullptr); },
                 "the module called CWE's AddChaoType with no stand-in host alive"},
        TrapCase{"RegisterTextureListWithNoHost",
                 [] { entries_of_a_host_now_gone().api.RegisterTextureList("list", nullptr); },
                 "the module called CWE's RegisterTextureList with no stand-in host alive"},
        TrapCase{"RegisterAccessoryWithNoHost",
                 [] {
                   // The helper has returned by the time the table's entry is called, so its host
                   // is already gone.
                   entries_of_a_host_now_gone().api.RegisterAccessory(2, nullptr, nullptr, nullptr,
                                                                      "name", "description");
                 },
                 "the module called CWE's RegisterAccessory with no stand-in host alive"},
        TrapCase{"AccessoryFollowUpWithNoHost",
                 [] { entries_of_a_host_now_gone().api.AccessoryFollowUp(1); },
                 "the module called CWE's AccessoryFollowUp with no stand-in host alive"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace oza::testing
