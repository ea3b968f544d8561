#pragma once
// What the stand-in KERNEL32.dll (kernel32.cpp) and msvcrt.dll (msvcrt.cpp)
// share: their tables of imports, the trap for what they do not implement,
// and the calling conventions of the code that a DLL calls.
//
// Windows code calls with the stack 4-byte aligned, where this process's code
// expects 16: every routine a DLL can reach realigns its stack on entry.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// KERNEL32's functions: the callee removes the arguments.
#define OZA_WINAPI __attribute__((stdcall, force_align_arg_pointer))
// msvcrt's functions: the caller removes the arguments.
#define OZA_CDECL __attribute__((cdecl, force_align_arg_pointer))

namespace oza::host::windows {

// One import that a DLL can bind: a function's code, or the data of a data
// import (msvcrt's _iob, __mb_cur_max).
struct Import {
  std::string_view name;
  const void* address;
};

std::span<const Import> kernel32_imports();
std::span<const Import> msvcrt_imports();

// A module name as Windows compares module names: ASCII letters in lower
// case, and ".dll" added to a name without an extension.
std::string module_key(std::string_view name);

// Ends the run: says on stderr that the DLL called `import` (such as
// "KERNEL32.dll!Sleep") and why the stand-in cannot answer, then aborts; or
// hands both to the reporter that set_trap_reporter set.
// Nothing answers a call that the stand-in cannot answer as Windows would.
[[noreturn]] void trap(std::string_view import, std::string_view why);

// A compile-time text, so that each unimplemented import gets a routine of
// its own that knows its name.
template <std::size_t N>
struct FixedText {
  constexpr FixedText(const char (&text)[N]) { std::copy_n(text, N, chars); }
  char chars[N];
};

template <FixedText kDll, FixedText kName>
[[noreturn]] OZA_CDECL void not_implemented() {
  trap(std::string(kDll.chars) + "!" + kName.chars, "is not implemented by the stand-in");
}

// The table entry of an import that traps whenever it is called. Its
// arguments never matter: it does not return.
template <FixedText kDll, FixedText kName>
Import unimplemented() {
  return {kName.chars, reinterpret_cast<const void*>(&not_implemented<kDll, kName>)};
}

}  // namespace oza::host::windows
