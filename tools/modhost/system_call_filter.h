#pragma once
// The DLL's child holds the DLL's code to the stand-in Windows: once the
// image is mapped and its stand-in set up, a seccomp filter lets through
// only a system call that an instruction of modhost's own executable, of
// the C library or of the kernel's vDSO (through which the C library makes
// its calls) makes, and only one of the calls that the stand-in layer
// itself needs:
//
//   read, write, close, open, openat, statx, fstat64, stat64, lstat64,
//   fstatat64, lseek, _llseek, mmap2, munmap, mremap, mprotect, madvise,
//   brk, rt_sigaction (not for SIGSYS), rt_sigprocmask, rt_sigreturn,
//   sigreturn, sigaltstack, restart_syscall, inotify_init1,
//   inotify_add_watch, getpid, gettid, tgkill (to the child itself),
//   clock_gettime, clock_gettime64, gettimeofday, nanosleep, clock_nanosleep,
//   clock_nanosleep_time64, futex, futex_time64, sched_yield, getrandom,
//   exit, exit_group
//
// Any other call, and any call from elsewhere (the DLL's own code, or code
// it wrote), raises SIGSYS, which the child reports (dll_fault.h); a call
// that is not an i386 one (the 64-bit instruction set reached from 32-bit
// code) kills the child outright.

#include <string_view>

namespace oza::modhost {

// Installs the filter for the rest of the process. Where the kernel applies
// none (under an emulator such as qemu-i386), the process runs as before.
void hold_to_the_stand_in_windows();

// The i386 system call's name, or "unknown" for a number that names none.
std::string_view system_call_name(int number);

}  // namespace oza::modhost
