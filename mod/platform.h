#pragma once
// The module's only ways out to the operating system and the host game.
//
// In the Windows DLL these are the real Windows functions and the host's
// routine at its fixed address. The 32-bit Linux build, which runs the module
// outside the game for tests and tools, finds modules in a stand-in table
// instead (loaded_modules.h), and its HostMessage reaches whatever the
// stand-in host has mapped at the same fixed address.

#include <cstdint>

namespace oza::platform {

using ModuleHandle = void*;
// Any exported routine; cast to its real form before calling it.
using Procedure = void (*)();

// The handle of the module `name` (no extension) that the process has already
// loaded, or null. Never loads a module.
ModuleHandle GetModuleHandleW(const wchar_t* name);

// The address of the export `name` of `module`, or null. `module` must be a
// handle that GetModuleHandleW gave.
Procedure GetProcAddress(ModuleHandle module, const char* name);

// The host game's message routine lies at this address in the game process.
inline constexpr std::uintptr_t kHostMessageAddress = 0x00426740;

// Hands `text`, a NUL-terminated 8-bit text, to the host's message routine.
inline void HostMessage(const char* text) {
  using Routine = void (*)(const char* text);  // its result is not used
  reinterpret_cast<Routine>(kHostMessageAddress)(text);
}

}  // namespace oza::platform
