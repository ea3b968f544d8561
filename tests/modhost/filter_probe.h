#pragma once
// Whether the kernel applies a seccomp filter to a 32-bit program started
// here: natively it does; under qemu-i386, which emulates the program's
// system calls, none applies, and modhost runs the DLL without one.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace oza::testing {

// Asked of a child of this process, which runs as modhost does.
inline bool kernel_filters_system_calls() {
  static const bool filters = [] {
    const pid_t child = fork();
    if (child == 0) {
      // getppid fails with EPERM, and all else goes through.
      sock_filter code[] = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getppid, 0, 1),
                            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
                            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
      const sock_fprog program{.len = 4, .filter = code};
      const bool installed = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                             prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
      _exit(installed && syscall(SYS_getppid) == -1 && errno == EPERM ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }();
  return filters;
}

inline constexpr const char* kNoFilterHere =
    "the kernel applies no system call filter to a 32-bit program here (qemu-i386)";

}  // namespace oza::testing
