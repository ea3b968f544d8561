#pragma once
// The stand-in Windows layer that a loaded DLL (pe_image.h) binds its
// imports to: KERNEL32.dll and msvcrt.dll as far as a DLL built by MinGW-w64
// uses them. Each import either does what Windows does for every argument a
// program may pass, or traps: it names the import on stderr and aborts the
// run. An import the layer does not know fails the load instead.
//
// The layer stands for one process on one thread: the thread that installed
// the fake TEB (fake_teb.h) is the only one that may call DLL code.
//
// What crosses into the stand-in host:
//   - GetModuleHandleW/A and GetProcAddress ask the stand-in table of loaded
//     modules (loaded_modules.h), so that the host's log records the DLL's
//     look-ups as it records the Linux build's. The C runtime's own look-ups
//     (msvcrt.dll, KERNEL32.dll, libgcc_s_dw2-1.dll) are answered here and
//     never reach the table or the log.
//   - fopen opens the path as given, so that a file open shows in the host's
//     log of opens as the Linux build's does.
//
// What the DLL gets of the process is only what the layer made for it:
// msvcrt's descriptors and KERNEL32's handles are numbers from the layer's
// own tables, what it writes to stdout or stderr is dropped, and a
// number the layer never gave fails (EBADF, ERROR_INVALID_HANDLE).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace oza::host::windows {

// The address for the import `dll`!`name`, `dll` in any case, or null when
// the layer does not provide it. An ImportResolver for PeImage.
const void* stand_in_import(std::string_view dll, std::string_view name);

// Counts the DLL's heap allocations (malloc, calloc, and realloc to a
// non-zero size) and makes one fail, the way exhausted memory would.
struct AllocationCounter {
  std::uint32_t counted = 0;  // since the last reset
  std::uint32_t failing = 0;  // the n-th allocation returns null; 0 for none
};
AllocationCounter& allocation_counter();

// msvcrt's errno for the Linux error `linux_error`, or nothing where msvcrt
// has no number for it (the stand-in then traps).
std::optional<int> msvcrt_errno_for(int linux_error);

// True when the `size` bytes at `start` lie within one block that the DLL
// allocated and has not freed, so that reading them touches only its memory.
bool in_dll_block(const void* start, std::size_t size);

// Where a trap goes: a call that the stand-in cannot answer as Windows would,
// named as "msvcrt.dll!free" with why. By default it is said on stderr and the
// run aborts; a program that must report it otherwise (modhost, which runs the
// DLL in a child process) sets a reporter, which must end the process itself.
using TrapReporter = void (*)(std::string_view import, std::string_view why);
void set_trap_reporter(TrapReporter reporter);

}  // namespace oza::host::windows
