// The stand-in msvcrt.dll: the "C" locale, the heap (counted, for tests that
// make an allocation fail), binary reads of files opened with fopen, and
// writes to the standard output and error streams, which are dropped: the
// process's descriptors 1 and 2 may be anything, and are none of the DLL's.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "windows_imports.h"
#include "windows_stand_in.h"

namespace oza::host::windows {

namespace {

constexpr std::string_view kDll = "msvcrt.dll";

// Does not return, so code after a check that ends here may take the checked condition as met. The
// place is reported as DLL, "!", function, for example "msvcrt.dll!_lock".
[[noreturn]] void trap_in(std::string_view function, std::string_view why) {
  trap(std::string(kDll) + "!" + std::string(function), why);
}

// --- errno, with msvcrt's numbers.

constinit int msvcrt_errno = 0;

// Hands out the address of the variable itself, so the DLL sees what the functions here store in
// it, and can reset it. It is separate from the host's own errno, which the Linux calls below set.
OZA_CDECL int* _errno() {
  return &msvcrt_errno;
}

// Translates a host errno before the DLL can see it. ENAMETOOLONG is 36 on Linux and is stored as
// 38; stored untranslated, it would read as msvcrt's EDEADLK. An error with no counterpart traps,
// so no wrong number reaches the DLL.
void set_errno(std::string_view function, int linux_error) {
  const std::optional<int> error = msvcrt_errno_for(linux_error);
  if (!error)
    trap_in(function, "failed with Linux error " + std::to_string(linux_error) +
                          ", which msvcrt has no errno for");
  msvcrt_errno = *error;
}

// --- Start-up and locks.

using Initialiser = void (*)();

// Runs the half-open table [begin, end) in address order. Null entries are skipped, and a table
// with begin equal to end runs nothing.
OZA_CDECL void _initterm(Initialiser* begin, Initialiser* end) {
  for (Initialiser* at = begin; at < end; ++at) {
    if (*at != nullptr)
      (*at)();
  }
}

// msvcrt's internal locks, by number; one thread never waits for them.
constexpr int kLockCount = 64;
// How many times each lock is held now, not just whether it is held, so nested locking is allowed.
constinit int lock_depth[kLockCount]{};

// Taking a lock twice raises its depth to 2, and it then needs two calls of _unlock.
OZA_CDECL void _lock(int lock) {
  if (lock < 0 || lock >= kLockCount)
    trap_in("_lock", "is asked for lock " + std::to_string(lock) + ", which it does not know");
  ++lock_depth[lock];
}

OZA_CDECL void _unlock(int lock) {
  // The range tests come first, so the array is read only with a valid index. The depth test keeps
  // the count from going below zero.
  if (lock < 0 || lock >= kLockCount || lock_depth[lock] == 0)
    trap_in("_unlock", "is asked to release lock " + std::to_string(lock) + ", which is not held");
  --lock_depth[lock];
}

OZA_CDECL void abort() {
  trap_in("abort", "was called: the DLL ends the process");
}

// --- The heap.

bool allocation_allowed() {
  // A reference, so the count lives on between calls and whoever set `failing` sees it advance.
  AllocationCounter& counter = allocation_counter();
  ++counter.counted;
  // The count already includes this request: with `failing` at 3, two requests pass, the third is
  // refused and the fourth passes again. Zero refuses none.
  if (counter.failing != 0 && counter.counted == counter.failing) {
    msvcrt_errno = ENOMEM;
    return false;
  }
  return true;
}

// The DLL's live blocks: start -> the size it asked for.
std::map<std::uintptr_t, std::size_t>& dll_blocks() {
  // Built on first use, so it does not depend on the order in which static objects are
  // initialised. The order by start address is what lets in_dll_block find the block around an
  // inner address.
  static std::map<std::uintptr_t, std::size_t> blocks;
  return blocks;
}

// Passes null through without a record, so the allocators can hand it the host's answer directly.
// An existing entry for the same start gets the new size.
void* keep_block(void* block, std::size_t size) {
  if (block != nullptr)
    dll_blocks()[reinterpret_cast<std::uintptr_t>(block)] = size;
  return block;
}

OZA_CDECL void* malloc(std::size_t size) {
  if (!allocation_allowed())
    return nullptr;
  // A request for 0 bytes still takes one from the host, so it gives a real block that can be
  // freed. The record keeps the 0 that was asked for, so in_dll_block grants no byte of it.
  return keep_block(std::malloc(size == 0 ? 1 : size), size);
}

OZA_CDECL void* calloc(std::size_t count, std::size_t size) {
  // Dividing avoids the overflow that count * size could have. With 32-bit sizes, 0x10000 items of
  // 0x10000 bytes are refused, since SIZE_MAX / 0x10000 is 0xFFFF. This happens before the request
  // is counted, so it does not shift which allocation a test makes fail.
  if (size != 0 && count > SIZE_MAX / size) {
    msvcrt_errno = ENOMEM;
    return nullptr;
  }
  if (!allocation_allowed())
    return nullptr;
  // A zero factor is raised to 1 for the host only: 0 items of 8 bytes take 8 bytes, yet are
  // recorded as 0. The product below cannot overflow after the check above.
  return keep_block(std::calloc(count == 0 || size == 0 ? 1 : count, size == 0 ? 1 : size),
                    count * size);
}

// A block that the DLL holds: one its allocations gave and it has not freed.
// Anything else would go to glibc's heap as if it were the DLL's.
void require_dll_block(std::string_view function, const void* memory) {
  if (!dll_blocks().contains(reinterpret_cast<std::uintptr_t>(memory)))
    trap_in(function, "is given memory that the DLL did not allocate, or has freed");
}

OZA_CDECL void free(void* memory) {
  if (memory == nullptr)
    return;
  // The record must exist before anything is released. It is dropped with the block, so freeing
  // the same pointer a second time traps here.
  require_dll_block("free", memory);
  dll_blocks().erase(reinterpret_cast<std::uintptr_t>(memory));
  std::free(memory);
}

OZA_CDECL void* realloc(void* memory, std::size_t size) {
  // The malloc of this namespace counts the request itself, so this path must return before the
  // count below, or one call would count twice.
  if (memory == nullptr)
    return malloc(size);
  require_dll_block("realloc", memory);
  if (size == 0) {  // msvcrt frees the block and answers null
    // This is the free of this namespace, which also drops the record; std::free would leave a
    // stale entry behind.
    free(memory);
    return nullptr;
  }
  // A refusal leaves the old block untouched and on record, as realloc's contract demands: the DLL
  // still owns it and can free it.
  if (!allocation_allowed())
    return nullptr;
  // Taken as a number beforehand, because the old pointer may no longer be used once std::realloc
  // has moved the block.
  const auto old_start = reinterpret_cast<std::uintptr_t>(memory);
  // On failure the old block is still live, so its entry stays and keep_block adds none. On
  // success the old entry goes before the new one is stored; the other way round, a block resized
  // in place would lose its record.
  void* moved = std::realloc(memory, size);
  if (moved != nullptr)
    dll_blocks().erase(old_start);
  return keep_block(moved, size);
}

// --- Memory and strings: as the C library has them, 8-bit and 16-bit.

OZA_CDECL void* memchr(const void* bytes, int value, std::size_t count) {
  return const_cast<void*>(std::memchr(bytes, value, count));
}
OZA_CDECL int memcmp(const void* a, const void* b, std::size_t count) {
  return std::memcmp(a, b, count);
}
OZA_CDECL void* memcpy(void* to, const void* from, std::size_t count) {
  return std::memcpy(to, from, count);
}
OZA_CDECL void* memmove(void* to, const void* from, std::size_t count) {
  return std::memmove(to, from, count);
}
OZA_CDECL void* memset(void* to, int value, std::size_t count) {
  return std::memset(to, value, count);
}
OZA_CDECL char* strchr(const char* text, int value) {
  return const_cast<char*>(std::strchr(text, value));
}
OZA_CDECL int strcmp(const char* a, const char* b) {
  return std::strcmp(a, b);
}
OZA_CDECL std::size_t strlen(const char* text) {
  return std::strlen(text);
}
OZA_CDECL int strncmp(const char* a, const char* b, std::size_t count) {
  return std::strncmp(a, b, count);
}
// Counts 16-bit units up to the terminator, so a surrogate pair counts as two. The host's wcslen
// cannot serve, since wchar_t has 32 bits on Linux.
OZA_CDECL std::size_t wcslen(const char16_t* text) {
  std::size_t length = 0;
  while (text[length] != 0)
    ++length;
  return length;
}
// glibc's atoi saturates at INT_MIN and INT_MAX on a 32-bit long, as msvcrt's does.
OZA_CDECL int atoi(const char* text) {
  return std::atoi(text);
}

// --- The "C" locale, the only one.

constexpr int kLastCategory = 5;  // LC_ALL 0, LC_COLLATE 1, LC_CTYPE 2, ... LC_TIME 5
// A writable array, not a literal, because setlocale returns a plain char*.
char c_locale_name[] = "C";

// A null locale only asks for the current name and gets "C", the same answer as setting "C". A
// category outside 0 to 5 is an ordinary failure with EINVAL, while another locale's name traps.
OZA_CDECL char* setlocale(int category, const char* locale) {
  if (category < 0 || category > kLastCategory) {
    msvcrt_errno = EINVAL;
    return nullptr;
  }
  if (locale != nullptr && std::strcmp(locale, "C") != 0)
    trap_in("setlocale",
            "is asked for the locale \"" + std::string(locale) + "\"; the stand-in has only \"C\"");
  return c_locale_name;
}

// The DLL reads this record by offset, so order and widths are fixed: ten 4-byte pointers fill
// bytes 0 to 39 and eight chars fill 40 to 47. The asserts below hold only in a build with 32-bit
// pointers.
struct MsvcrtLconv {
  const char* decimal_point;
  const char* thousands_sep;
  const char* grouping;
  const char* int_curr_symbol;
  const char* currency_symbol;
  const char* mon_decimal_point;
  const char* mon_thousands_sep;
  const char* mon_grouping;
  const char* positive_sign;
  const char* negative_sign;
  char int_frac_digits;
  char frac_digits;
  char p_cs_precedes;
  char p_sep_by_space;
  char n_cs_precedes;
  char n_sep_by_space;
  char p_sign_posn;
  char n_sign_posn;
};
static_assert(offsetof(MsvcrtLconv, int_frac_digits) == 40);
static_assert(sizeof(MsvcrtLconv) == 48);

OZA_CDECL MsvcrtLconv* localeconv() {
  // Static, so the returned pointer stays valid after the call. CHAR_MAX is the C standard's mark
  // for a value that the locale does not specify.
  static MsvcrtLconv c_locale{".",      "",       "",       "",       "",       "",
                              "",       "",       "",       "",       CHAR_MAX, CHAR_MAX,
                              CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX};
  return &c_locale;
}

// The "C" locale's: one byte per character, and no code page (0).
constinit int mb_cur_max = 1;

OZA_CDECL unsigned ___lc_codepage_func() {
  return 0;
}

// --- Files. A FILE of msvcrt's is a 32-bit record with its descriptor at 16;
// the DLL passes it around opaquely and reads through the descriptor.

struct MsvcrtFile {
  char* next = nullptr;
  std::int32_t available = 0;
  char* buffer = nullptr;
  std::int32_t flags = 0;
  // The default of -1 is no valid descriptor, so the free records of _iob do not seem to refer to
  // standard input.
  std::int32_t descriptor = -1;
  std::int32_t char_buffer = 0;
  std::int32_t buffer_size = 0;
  char* temporary_name = nullptr;
};
static_assert(offsetof(MsvcrtFile, descriptor) == 16);
static_assert(sizeof(MsvcrtFile) == 32);

constexpr std::int32_t kIoRead = 0x1;
constexpr std::int32_t kIoWrite = 0x2;

// _iob: stdin, stdout, stderr, then free records.
constinit MsvcrtFile iob[20]{{.flags = kIoRead, .descriptor = 0},
                             {.flags = kIoWrite, .descriptor = 1},
                             {.flags = kIoWrite, .descriptor = 2}};

std::set<MsvcrtFile*>& opened_files() {
  static std::set<MsvcrtFile*> files;
  return files;
}

// Descriptors from the layer's own table, so that the DLL reaches only what
// the layer opened for it, never a descriptor of the process around it: 0 to
// 2 are the standard streams, and each file that fopen opens takes the lowest
// free number from 3, as msvcrt numbers them. Any other number is EBADF.
constexpr int kFirstFileNumber = 3;

// The DLL's number -> the Linux descriptor.
std::map<int, int>& file_descriptors() {
  static std::map<int, int> descriptors;
  return descriptors;
}

int take_file_number(int descriptor) {
  int number = kFirstFileNumber;
  while (file_descriptors().contains(number))
    ++number;
  file_descriptors().emplace(number, descriptor);
  return number;
}

// The Linux descriptor behind `number`, or nothing for one the layer never gave.
std::optional<int> linux_descriptor(int number) {
  const auto found = file_descriptors().find(number);
  if (found == file_descriptors().end())
    return std::nullopt;
  return found->second;
}

// Goes by the record's address, not by its flags or descriptor.
bool is_output(const MsvcrtFile* file) {
  return file == &iob[1] || file == &iob[2];
}

// A FILE that fopen gave, or a standard stream.
MsvcrtFile* checked_file(std::string_view function, void* stream) {
  auto* file = static_cast<MsvcrtFile*>(stream);
  // Only the address is compared, so a stale, foreign or null pointer traps before anything reads
  // through it. The free records from iob[3] on are refused too.
  if (file != &iob[0] && !is_output(file) && opened_files().count(file) == 0)
    trap_in(function, "is given a FILE that fopen did not give");
  return file;
}

void require_output(std::string_view function, void* stream) {
  if (!is_output(checked_file(function, stream)))
    trap_in(function, "writes to a stream other than stdout or stderr");
}

OZA_CDECL void* fopen(const char* path, const char* mode) {
  // Text mode would turn CR LF into LF and stop at a Ctrl-Z byte.
  if (std::strcmp(mode, "rb") != 0)
    trap_in("fopen", "is asked for the mode \"" + std::string(mode) +
                         "\"; the stand-in opens files for binary reading (\"rb\") only");
  const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    set_errno("fopen", errno);
    return nullptr;
  }
  struct stat status;
  if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(descriptor);  // Windows cannot open a directory as a file
    msvcrt_errno = EACCES;
    return nullptr;
  }
  auto* file = new MsvcrtFile{.flags = kIoRead, .descriptor = take_file_number(descriptor)};
  opened_files().insert(file);
  return file;
}

OZA_CDECL int fclose(void* stream) {
  MsvcrtFile* file = checked_file("fclose", stream);
  if (opened_files().count(file) == 0)
    trap_in("fclose", "closes a standard stream");
  opened_files().erase(file);
  const int result = ::close(*linux_descriptor(file->descriptor));
  file_descriptors().erase(file->descriptor);
  delete file;
  return result == 0 ? 0 : -1;
}

// The way from a FILE to the number that _read, _lseeki64 and _close take.
OZA_CDECL int _fileno(void* stream) {
  return checked_file("_fileno", stream)->descriptor;
}

OZA_CDECL int _close(int descriptor) {
  const std::optional<int> file = linux_descriptor(descriptor);
  if (!file) {
    msvcrt_errno = EBADF;
    return -1;
  }
  file_descriptors().erase(descriptor);
  return ::close(*file) == 0 ? 0 : -1;
}

OZA_CDECL int _read(int descriptor, void* buffer, unsigned count) {
  const std::optional<int> file = linux_descriptor(descriptor);
  if (!file) {
    if (descriptor == 0)
      trap_in("_read", "reads standard input, which the stand-in does not give");
    msvcrt_errno = EBADF;
    return -1;
  }
  if (count > INT_MAX) {
    msvcrt_errno = EINVAL;
    return -1;
  }
  ssize_t got;
  do {
    got = ::read(*file, buffer, count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    set_errno("_read", errno);
    return -1;
  }
  return static_cast<int>(got);
}

OZA_CDECL std::int64_t _lseeki64(int descriptor, std::int64_t offset, int origin) {
  const std::optional<int> file = linux_descriptor(descriptor);
  if (!file) {
    msvcrt_errno = EBADF;
    return -1;
  }
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) {
    msvcrt_errno = EINVAL;
    return -1;
  }
  const off64_t position = lseek64(*file, offset, origin);
  if (position < 0) {
    set_errno("_lseeki64", errno);
    return -1;
  }
  return position;
}

OZA_CDECL int _write(int descriptor, const void* /*bytes*/, unsigned count) {
  if (descriptor != 1 && descriptor != 2) {
    msvcrt_errno = EBADF;  // the files that fopen gives are read-only
    return -1;
  }
  return static_cast<int>(count);
}

OZA_CDECL int fputc(int character, void* stream) {
  require_output("fputc", stream);
  return static_cast<unsigned char>(character);
}

OZA_CDECL int fputs(const char* /*text*/, void* stream) {
  require_output("fputs", stream);
  return 0;
}

OZA_CDECL std::size_t fwrite(const void* /*bytes*/, std::size_t size, std::size_t count,
                             void* stream) {
  require_output("fwrite", stream);
  if (size != 0 && count > SIZE_MAX / size)
    trap_in("fwrite", "is asked to write more bytes than the address space holds");
  return count;
}

// Nothing is buffered: writes are dropped at once, and reads take the descriptor.
OZA_CDECL int fflush(void* stream) {
  if (stream != nullptr)
    checked_file("fflush", stream);
  return 0;
}

// Pairs each imported name with an address. For data such as __mb_cur_max and _iob that is the
// address of the variable itself. The unqualified function names mean the ones in this namespace,
// not glibc's. A new function can be found through msvcrt_imports only once it has a row here.
const Import kImports[] = {
    {"__mb_cur_max", &mb_cur_max},
    {"___lc_codepage_func", reinterpret_cast<const void*>(&___lc_codepage_func)},
    unimplemented<"msvcrt.dll", "_amsg_exit">(),
    {"_errno", reinterpret_cast<const void*>(&_errno)},
    unimplemented<"msvcrt.dll", "_fstat64">(),
    {"_initterm", reinterpret_cast<const void*>(&_initterm)},
    {"_iob", iob},
    {"_lock", reinterpret_cast<const void*>(&_lock)},
    {"_lseeki64", reinterpret_cast<const void*>(&_lseeki64)},
    {"_unlock", reinterpret_cast<const void*>(&_unlock)},
    unimplemented<"msvcrt.dll", "_wfopen">(),
    {"abort", reinterpret_cast<const void*>(&abort)},
    {"atoi", reinterpret_cast<const void*>(&atoi)},
    {"calloc", reinterpret_cast<const void*>(&calloc)},
    {"fclose", reinterpret_cast<const void*>(&fclose)},
    {"fflush", reinterpret_cast<const void*>(&fflush)},
    {"fopen", reinterpret_cast<const void*>(&fopen)},
    {"fputc", reinterpret_cast<const void*>(&fputc)},
    {"fputs", reinterpret_cast<const void*>(&fputs)},
    {"free", reinterpret_cast<const void*>(&free)},
    {"fwrite", reinterpret_cast<const void*>(&fwrite)},
    unimplemented<"msvcrt.dll", "iswctype">(),
    {"localeconv", reinterpret_cast<const void*>(&localeconv)},
    {"malloc", reinterpret_cast<const void*>(&malloc)},
    {"memchr", reinterpret_cast<const void*>(&memchr)},
    {"memcmp", reinterpret_cast<const void*>(&memcmp)},
    {"memcpy", reinterpret_cast<const void*>(&memcpy)},
    {"memmove", reinterpret_cast<const void*>(&memmove)},
    {"memset", reinterpret_cast<const void*>(&memset)},
    {"realloc", reinterpret_cast<const void*>(&realloc)},
    {"setlocale", reinterpret_cast<const void*>(&setlocale)},
    unimplemented<"msvcrt.dll", "setvbuf">(),
    {"strchr", reinterpret_cast<const void*>(&strchr)},
    {"strcmp", reinterpret_cast<const void*>(&strcmp)},
    unimplemented<"msvcrt.dll", "strcoll">(),
    unimplemented<"msvcrt.dll", "strerror">(),
    unimplemented<"msvcrt.dll", "strftime">(),
    {"strlen", reinterpret_cast<const void*>(&strlen)},
    {"strncmp", reinterpret_cast<const void*>(&strncmp)},
    unimplemented<"msvcrt.dll", "strxfrm">(),
    unimplemented<"msvcrt.dll", "towlower">(),
    unimplemented<"msvcrt.dll", "towupper">(),
    unimplemented<"msvcrt.dll", "vfprintf">(),
    unimplemented<"msvcrt.dll", "wcscoll">(),
    unimplemented<"msvcrt.dll", "wcsftime">(),
    {"wcslen", reinterpret_cast<const void*>(&wcslen)},
    unimplemented<"msvcrt.dll", "wcsxfrm">(),
    {"_write", reinterpret_cast<const void*>(&_write)},
    {"_read", reinterpret_cast<const void*>(&_read)},
    {"_fileno", reinterpret_cast<const void*>(&_fileno)},
    unimplemented<"msvcrt.dll", "_fdopen">(),
    {"_close", reinterpret_cast<const void*>(&_close)},
};

}  // namespace

// msvcrt numbers errors as Linux does up to ERANGE (34), but for the two
// that it lacks; past that the numbers differ.
std::optional<int> msvcrt_errno_for(int linux_error) {
  // ENOENT (2) stays 2. ENOTBLK and ETXTBSY lie inside the range but fall through to the default,
  // as 0 does.
  if (linux_error >= 1 && linux_error <= ERANGE && linux_error != ENOTBLK && linux_error != ETXTBSY)
    return linux_error;
  switch (linux_error) {
    // EDEADLK shows the shift: 35 on Linux, 36 in msvcrt.
    case EDEADLK:
      return 36;
    case ENAMETOOLONG:
      return 38;
    case ENOLCK:
      return 39;
    case ENOSYS:
      return 40;
    case ENOTEMPTY:
      return 41;
    case EILSEQ:
      return 42;
    default:
      // No answer rather than a near match; set_errno turns it into a trap.
      return std::nullopt;
  }
}

std::span<const Import> msvcrt_imports() {
  return kImports;
}

// Tells whether [start, start + size) lies wholly inside one live block, going by the size that
// the DLL asked for.
bool in_dll_block(const void* start, std::size_t size) {
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  const auto& blocks = dll_blocks();
  // Finds the first block that starts above the address, so the one before it is the only
  // candidate. If there is none before it, the address lies below all the blocks.
  auto block = blocks.upper_bound(address);
  if (block == blocks.begin())
    return false;
  --block;  // the last block that starts at or before `address`
  const std::size_t offset = address - block->first;
  // For a 16-byte block, offset 8 with 8 bytes fits and with 9 does not. Subtracting after the
  // first test avoids a sum that could wrap. The end of a block passes with size 0 only.
  return offset <= block->second && size <= block->second - offset;
}

}  // namespace oza::host::windows
