// The platform layer of the Windows DLL: the real Windows functions.

#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace oza::platform {

ModuleHandle GetModuleHandleW(const wchar_t* name) {
  return ::GetModuleHandleW(name);
}

Procedure GetProcAddress(ModuleHandle module, const char* name) {
  return reinterpret_cast<Procedure>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace oza::platform
