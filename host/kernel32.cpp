// The stand-in KERNEL32.dll, one thread's worth: last error and TLS slots in
// the fake TEB, critical sections and semaphores that never need to wait,
// module look-ups in the stand-in host's table, and the ANSI code page 1252
// of a Western Windows.

#include <time.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "fake_teb.h"
#include "loaded_modules.h"
#include "windows_imports.h"
#include "windows_stand_in.h"

namespace oza::host::windows {

namespace {

using BOOL = std::int32_t;
using DWORD = std::uint32_t;
using HANDLE = void*;
using HMODULE = void*;

constexpr BOOL kTrue = 1;
constexpr BOOL kFalse = 0;

constexpr DWORD kErrorSuccess = 0;
constexpr DWORD kErrorInvalidHandle = 6;
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr DWORD kErrorNoMoreItems = 259;
constexpr DWORD kErrorTooManyPosts = 298;

constexpr DWORD kInfinite = 0xFFFFFFFF;
constexpr DWORD kWaitObject0 = 0;
constexpr DWORD kWaitTimeout = 0x102;

constexpr std::string_view kDll = "KERNEL32.dll";

[[noreturn]] void trap_in(std::string_view function, std::string_view why) {
  trap(std::string(kDll) + "!" + std::string(function), why);
}

void set_last_error(DWORD error) {
  fake_teb().last_error = error;
}

// --- Errors and threads

OZA_WINAPI DWORD GetLastError() {
  return fake_teb().last_error;
}

OZA_WINAPI void SetLastError(DWORD error) {
  set_last_error(error);
}

OZA_WINAPI DWORD GetCurrentThreadId() {
  return fake_teb().thread_id;
}

OZA_WINAPI void Sleep(DWORD milliseconds) {
  if (milliseconds == kInfinite)
    trap_in("Sleep", "would sleep for ever: nothing wakes a thread from Sleep");
  timespec wait{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

// --- TLS slots, where Windows keeps them: the first 64 in the TEB, the
// others in the expansion array that it points to once one is used.

constexpr std::size_t kTlsSlots = kTlsSlotCount + kTlsExpansionSlotCount;
constinit std::bitset<kTlsSlots> tls_slots_taken;

void*& tls_slot(std::size_t slot) {
  Teb& teb = fake_teb();
  if (slot < kTlsSlotCount)
    return teb.tls_slots[slot];
  if (teb.tls_expansion_slots == nullptr) {
    static constinit std::array<void*, kTlsExpansionSlotCount> expansion{};
    teb.tls_expansion_slots = expansion.data();
  }
  return teb.tls_expansion_slots[slot - kTlsSlotCount];
}

OZA_WINAPI DWORD TlsAlloc() {
  for (std::size_t slot = 0; slot < kTlsSlots; ++slot) {
    if (!tls_slots_taken[slot]) {
      tls_slots_taken[slot] = true;
      tls_slot(slot) = nullptr;
      return static_cast<DWORD>(slot);
    }
  }
  set_last_error(kErrorNoMoreItems);
  return 0xFFFFFFFF;  // TLS_OUT_OF_INDEXES
}

OZA_WINAPI BOOL TlsFree(DWORD slot) {
  if (slot >= kTlsSlots || !tls_slots_taken[slot]) {
    set_last_error(kErrorInvalidParameter);
    return kFalse;
  }
  tls_slots_taken[slot] = false;
  tls_slot(slot) = nullptr;
  return kTrue;
}

OZA_WINAPI void* TlsGetValue(DWORD slot) {
  if (slot >= kTlsSlots) {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  set_last_error(kErrorSuccess);  // so that a null value can be told from a failure
  return tls_slot(slot);
}

OZA_WINAPI BOOL TlsSetValue(DWORD slot, void* value) {
  if (slot >= kTlsSlots) {
    set_last_error(kErrorInvalidParameter);
    return kFalse;
  }
  tls_slot(slot) = value;
  return kTrue;
}

// --- Critical sections: one thread, so a section is free or already its own.

struct CriticalSection {
  void* debug_info;
  std::int32_t lock_count;  // -1 when free
  std::int32_t recursion_count;
  DWORD owning_thread;
  HANDLE lock_semaphore;
  DWORD spin_count;
};
static_assert(offsetof(CriticalSection, owning_thread) == 12);
static_assert(sizeof(CriticalSection) == 24);

OZA_WINAPI void InitializeCriticalSection(CriticalSection* section) {
  *section = CriticalSection{.debug_info = nullptr,
                             .lock_count = -1,
                             .recursion_count = 0,
                             .owning_thread = 0,
                             .lock_semaphore = nullptr,
                             .spin_count = 0};
}

OZA_WINAPI void EnterCriticalSection(CriticalSection* section) {
  const DWORD thread = fake_teb().thread_id;
  if (section->recursion_count != 0 && section->owning_thread != thread)
    trap_in("EnterCriticalSection", "waits for another thread, and none runs here");
  section->owning_thread = thread;
  ++section->recursion_count;
  ++section->lock_count;
}

OZA_WINAPI void LeaveCriticalSection(CriticalSection* section) {
  if (section->recursion_count == 0 || section->owning_thread != fake_teb().thread_id)
    trap_in("LeaveCriticalSection", "leaves a section that the thread does not hold");
  --section->lock_count;
  if (--section->recursion_count == 0)
    section->owning_thread = 0;
}

OZA_WINAPI void DeleteCriticalSection(CriticalSection* section) {
  if (section->recursion_count != 0)
    trap_in("DeleteCriticalSection", "deletes a section that is held");
}

// --- Semaphores: a count per handle. A wait that could only end by another
// thread's release traps; a bounded one times out, as it would.

struct Semaphore {
  std::int32_t count;
  std::int32_t maximum;
};
constinit std::uintptr_t next_handle = 0x100;  // handles are multiples of 4

std::map<std::uintptr_t, Semaphore>& semaphore_table() {
  static std::map<std::uintptr_t, Semaphore> table;
  return table;
}

Semaphore* find_semaphore(HANDLE handle) {
  const auto found = semaphore_table().find(reinterpret_cast<std::uintptr_t>(handle));
  return found == semaphore_table().end() ? nullptr : &found->second;
}

OZA_WINAPI HANDLE CreateSemaphoreW(void* /*attributes*/, std::int32_t initial, std::int32_t maximum,
                                   const char16_t* name) {
  if (name != nullptr)
    trap_in("CreateSemaphoreW", "is asked for a named semaphore, which the stand-in lacks");
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  const std::uintptr_t handle = next_handle;
  next_handle += 4;
  semaphore_table().emplace(handle, Semaphore{initial, maximum});
  return reinterpret_cast<HANDLE>(handle);
}

OZA_WINAPI BOOL ReleaseSemaphore(HANDLE handle, std::int32_t release, std::int32_t* previous) {
  Semaphore* semaphore = find_semaphore(handle);
  if (semaphore == nullptr) {
    set_last_error(kErrorInvalidHandle);
    return kFalse;
  }
  if (release <= 0) {
    set_last_error(kErrorInvalidParameter);
    return kFalse;
  }
  if (release > semaphore->maximum - semaphore->count) {
    set_last_error(kErrorTooManyPosts);
    return kFalse;
  }
  if (previous != nullptr)
    *previous = semaphore->count;
  semaphore->count += release;
  return kTrue;
}

OZA_WINAPI DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  Semaphore* semaphore = find_semaphore(handle);
  if (semaphore == nullptr)
    trap_in("WaitForSingleObject", "waits on a handle that is no semaphore of the stand-in");
  if (semaphore->count > 0) {
    --semaphore->count;
    return kWaitObject0;
  }
  if (milliseconds == kInfinite)
    trap_in("WaitForSingleObject", "would wait for ever: no other thread runs here");
  Sleep(milliseconds);
  return kWaitTimeout;
}

OZA_WINAPI BOOL CloseHandle(HANDLE handle) {
  if (semaphore_table().erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) {
    set_last_error(kErrorInvalidHandle);
    return kFalse;
  }
  return kTrue;
}

// --- Modules. The system DLLs that this layer stands in for are loaded, and
// their look-ups are the C runtime's business. So is the MinGW runtime DLL,
// which a statically linked DLL's start-up looks for: answered not loaded, the
// DLL registers its unwind tables with its own unwinder. Every other name is
// looked up in the stand-in host's table, which logs it.

struct SystemModule {
  std::string_view name;
};
constexpr SystemModule kKernel32Module{"KERNEL32.dll"};
constexpr SystemModule kMsvcrtModule{"msvcrt.dll"};
constexpr std::string_view kMinGwRuntime = "libgcc_s_dw2-1.dll";

// Runs `call`, which goes into the stand-in host. No exception may unwind
// into the DLL's frames: they are not ours.
template <class Call>
auto host_call(std::string_view function, Call call) {
  try {
    return call();
  } catch (const std::exception& error) {
    trap_in(function, std::string("raised in the stand-in host: ") + error.what());
  } catch (...) {
    trap_in(function, "raised in the stand-in host: an exception that is no std::exception");
  }
}

bool is_high_surrogate(char16_t unit) {
  return unit >= 0xD800 && unit < 0xDC00;
}
bool is_low_surrogate(char16_t unit) {
  return unit >= 0xDC00 && unit < 0xE000;
}

// Handles that the stand-in host's table gave out.
std::set<HMODULE>& host_modules() {
  static std::set<HMODULE> handles;
  return handles;
}

// The name's module_key, or nullopt for a name beyond ASCII, which names
// none of the runtime's modules.
std::optional<std::string> ascii_module_key(std::u16string_view name) {
  std::string text;
  for (char16_t unit : name) {
    if (unit >= 0x80)
      return std::nullopt;
    text += static_cast<char>(unit);
  }
  return module_key(text);
}

HMODULE module_handle(std::string_view function, std::u16string_view name) {
  if (const auto key = ascii_module_key(name)) {
    if (*key == "kernel32.dll")
      return const_cast<SystemModule*>(&kKernel32Module);
    if (*key == "msvcrt.dll")
      return const_cast<SystemModule*>(&kMsvcrtModule);
    if (*key == kMinGwRuntime)
      return nullptr;
  }
  // UTF-16 to the host's 32-bit wchar_t.
  std::wstring wide;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t unit = name[i];
    if (is_high_surrogate(name[i]) && i + 1 < name.size() && is_low_surrogate(name[i + 1]))
      unit = 0x10000 + ((unit - 0xD800) << 10) + (name[++i] - 0xDC00);
    wide += static_cast<wchar_t>(unit);
  }
  const HMODULE handle =
      host_call(function, [&] { return platform::GetModuleHandleW(wide.c_str()); });
  if (handle != nullptr)
    host_modules().insert(handle);
  return handle;
}

OZA_WINAPI HMODULE GetModuleHandleW(const char16_t* name) {
  if (name == nullptr)
    trap_in("GetModuleHandleW", "asks for the program's own module, and there is none here");
  return module_handle("GetModuleHandleW", name);
}

OZA_WINAPI HMODULE GetModuleHandleA(const char* name) {
  if (name == nullptr)
    trap_in("GetModuleHandleA", "asks for the program's own module, and there is none here");
  // The ANSI code page agrees with ASCII; beyond it, the stand-in does not go.
  std::u16string wide;
  for (const char* at = name; *at != '\0'; ++at) {
    if (static_cast<unsigned char>(*at) >= 0x80)
      trap_in("GetModuleHandleA", "is given a name beyond ASCII");
    wide += static_cast<char16_t>(*at);
  }
  return module_handle("GetModuleHandleA", wide);
}

using Procedure = const void*;

OZA_WINAPI Procedure GetProcAddress(HMODULE module, const char* name) {
  if (reinterpret_cast<std::uintptr_t>(name) < 0x10000)
    trap_in("GetProcAddress", "is asked for an ordinal, which the stand-in does not look up");
  if (module == &kKernel32Module || module == &kMsvcrtModule) {
    const std::string_view dll = static_cast<const SystemModule*>(module)->name;
    const void* address = stand_in_import(dll, name);
    // The real DLL may well export it: an answer of null could be wrong.
    if (address == nullptr)
      trap_in("GetProcAddress",
              "is asked for " + std::string(dll) + "!" + name + ", which the stand-in lacks");
    return address;
  }
  if (host_modules().count(module) == 0)
    trap_in("GetProcAddress", "is given a handle that no GetModuleHandle gave");
  return host_call("GetProcAddress", [&] {
    return reinterpret_cast<Procedure>(platform::GetProcAddress(module, name));
  });
}

// --- Code pages: the ANSI code page is 1252; no other is known.

constexpr DWORD kAnsiCodePage = 0;  // CP_ACP
constexpr DWORD kWindows1252 = 1252;

// Windows-1252's bytes 0x80 to 0x9F; the rest are the same as Unicode.
// Windows maps its five unassigned bytes to the C1 controls of the same value.
constexpr std::array<char16_t, 32> kCp1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t from_cp1252(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : char16_t{byte};
}

std::optional<unsigned char> to_cp1252(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit < 0x100))
    return static_cast<unsigned char>(unit);
  for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
    if (kCp1252High[i] == unit)
      return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

void require_code_page(std::string_view function, DWORD code_page) {
  if (code_page != kAnsiCodePage && code_page != kWindows1252)
    trap_in(function, "is asked for code page " + std::to_string(code_page) +
                          "; the stand-in knows only 1252, its ANSI code page");
}

constexpr DWORD kMbPrecomposed = 0x1;
constexpr DWORD kMbErrInvalidChars = 0x8;

OZA_WINAPI std::int32_t MultiByteToWideChar(DWORD code_page, DWORD flags, const char* bytes,
                                            std::int32_t byte_count, char16_t* wide,
                                            std::int32_t wide_size) {
  require_code_page("MultiByteToWideChar", code_page);
  // Every byte of 1252 has a character, so MB_ERR_INVALID_CHARS changes nothing.
  if ((flags & ~(kMbPrecomposed | kMbErrInvalidChars)) != 0)
    trap_in("MultiByteToWideChar", "is given flags the stand-in lacks");
  if (bytes == nullptr || byte_count == 0 || byte_count < -1 || wide_size < 0) {
    set_last_error(kErrorInvalidParameter);
    return 0;
  }
  const std::size_t count = byte_count == -1 ? std::strlen(bytes) + 1 : std::size_t(byte_count);
  if (wide_size == 0)
    return static_cast<std::int32_t>(count);
  if (count > static_cast<std::size_t>(wide_size)) {
    set_last_error(kErrorInsufficientBuffer);
    return 0;
  }
  for (std::size_t i = 0; i < count; ++i)
    wide[i] = from_cp1252(static_cast<unsigned char>(bytes[i]));
  return static_cast<std::int32_t>(count);
}

constexpr DWORD kWcNoBestFitChars = 0x400;

OZA_WINAPI std::int32_t WideCharToMultiByte(DWORD code_page, DWORD flags, const char16_t* wide,
                                            std::int32_t wide_count, char* bytes,
                                            std::int32_t byte_size, const char* default_char,
                                            BOOL* used_default) {
  require_code_page("WideCharToMultiByte", code_page);
  if ((flags & ~kWcNoBestFitChars) != 0)
    trap_in("WideCharToMultiByte", "is given flags the stand-in lacks");
  if (wide == nullptr || wide_count == 0 || wide_count < -1 || byte_size < 0) {
    set_last_error(kErrorInvalidParameter);
    return 0;
  }
  std::size_t count = 0;
  if (wide_count == -1) {
    while (wide[count] != 0)
      ++count;
    ++count;
  } else {
    count = static_cast<std::size_t>(wide_count);
  }
  // One byte per character; a surrogate pair is one character, beyond 1252.
  std::string converted;
  bool defaulted = false;
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<unsigned char> byte = to_cp1252(wide[i]);
    if (!byte) {
      // Windows' best-fit table would pick a look-alike; the stand-in has none.
      if ((flags & kWcNoBestFitChars) == 0)
        trap_in("WideCharToMultiByte", "needs a best-fit mapping, which the stand-in lacks");
      if (is_high_surrogate(wide[i]) && i + 1 < count && is_low_surrogate(wide[i + 1]))
        ++i;
      byte = static_cast<unsigned char>(default_char != nullptr ? *default_char : '?');
      defaulted = true;
    }
    converted += static_cast<char>(*byte);
  }
  if (byte_size != 0) {
    if (converted.size() > static_cast<std::size_t>(byte_size)) {
      set_last_error(kErrorInsufficientBuffer);
      return 0;
    }
    std::memcpy(bytes, converted.data(), converted.size());
  }
  if (used_default != nullptr)
    *used_default = defaulted ? kTrue : kFalse;
  return static_cast<std::int32_t>(converted.size());
}

OZA_WINAPI BOOL IsDBCSLeadByteEx(DWORD code_page, unsigned char /*byte*/) {
  require_code_page("IsDBCSLeadByteEx", code_page);
  return kFalse;  // 1252 is a single-byte code page
}

const Import kImports[] = {
    {"CloseHandle", reinterpret_cast<const void*>(&CloseHandle)},
    {"CreateSemaphoreW", reinterpret_cast<const void*>(&CreateSemaphoreW)},
    {"DeleteCriticalSection", reinterpret_cast<const void*>(&DeleteCriticalSection)},
    {"EnterCriticalSection", reinterpret_cast<const void*>(&EnterCriticalSection)},
    unimplemented<"KERNEL32.dll", "FormatMessageA">(),
    unimplemented<"KERNEL32.dll", "FreeLibrary">(),
    {"GetCurrentThreadId", reinterpret_cast<const void*>(&GetCurrentThreadId)},
    {"GetLastError", reinterpret_cast<const void*>(&GetLastError)},
    {"GetModuleHandleA", reinterpret_cast<const void*>(&GetModuleHandleA)},
    {"GetModuleHandleW", reinterpret_cast<const void*>(&GetModuleHandleW)},
    {"GetProcAddress", reinterpret_cast<const void*>(&GetProcAddress)},
    {"InitializeCriticalSection", reinterpret_cast<const void*>(&InitializeCriticalSection)},
    {"IsDBCSLeadByteEx", reinterpret_cast<const void*>(&IsDBCSLeadByteEx)},
    {"LeaveCriticalSection", reinterpret_cast<const void*>(&LeaveCriticalSection)},
    // Nothing may load a module: the module and its runtime only look up loaded ones.
    unimplemented<"KERNEL32.dll", "LoadLibraryA">(),
    unimplemented<"KERNEL32.dll", "LoadLibraryW">(),
    unimplemented<"KERNEL32.dll", "LocalFree">(),
    {"MultiByteToWideChar", reinterpret_cast<const void*>(&MultiByteToWideChar)},
    {"ReleaseSemaphore", reinterpret_cast<const void*>(&ReleaseSemaphore)},
    {"SetLastError", reinterpret_cast<const void*>(&SetLastError)},
    {"Sleep", reinterpret_cast<const void*>(&Sleep)},
    {"TlsAlloc", reinterpret_cast<const void*>(&TlsAlloc)},
    {"TlsFree", reinterpret_cast<const void*>(&TlsFree)},
    {"TlsGetValue", reinterpret_cast<const void*>(&TlsGetValue)},
    {"TlsSetValue", reinterpret_cast<const void*>(&TlsSetValue)},
    unimplemented<"KERNEL32.dll", "VirtualProtect">(),
    unimplemented<"KERNEL32.dll", "VirtualQuery">(),
    {"WaitForSingleObject", reinterpret_cast<const void*>(&WaitForSingleObject)},
    {"WideCharToMultiByte", reinterpret_cast<const void*>(&WideCharToMultiByte)},
};

}  // namespace

std::span<const Import> kernel32_imports() {
  return kImports;
}

}  // namespace oza::host::windows
