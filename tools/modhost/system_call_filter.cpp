#include "system_call_filter.h"

#include <link.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

namespace oza::modhost {

namespace {

struct SystemCallName {
  int number;
  std::string_view name;
};
// From the kernel's headers, at configure time (CMakeLists.txt).
constexpr SystemCallName kSystemCallNames[] = {
#include "system_call_names.inc"
};

// Code whose system calls the filter lets through: [start, end).
struct CodeRange {
  std::uint32_t start;
  std::uint32_t end;
};

// The loaded segments of the objects that hold one of `anchors`.
std::vector<CodeRange> code_of(const std::vector<std::uintptr_t>& anchors) {
  struct Search {
    const std::vector<std::uintptr_t>& anchors;
    std::vector<CodeRange> ranges;
  } search{anchors, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* object, std::size_t, void* data) {
        auto& found = *static_cast<Search*>(data);
        const auto segments = std::span(object->dlpi_phdr, object->dlpi_phnum);
        // Any segment that spans an anchor lies in what the object maps.
        const auto holds_an_anchor = [&](const ElfW(Phdr) & segment) {
          const std::uintptr_t start = object->dlpi_addr + segment.p_vaddr;
          // Unsigned: an anchor below the start wraps past any size.
          return std::ranges::any_of(found.anchors, [&](std::uintptr_t anchor) {
            return anchor - start < segment.p_memsz;
          });
        };
        if (!std::ranges::any_of(segments, holds_an_anchor))
          return 0;
        // Only what is executable can make a call, so all is taken.
        for (const ElfW(Phdr) & segment : segments) {
          if (segment.p_type == PT_LOAD) {
            const auto start = static_cast<std::uint32_t>(object->dlpi_addr + segment.p_vaddr);
            found.ranges.push_back({start, start + static_cast<std::uint32_t>(segment.p_memsz)});
          }
        }
        return 0;
      },
      &search);
  return search.ranges;
}

constexpr std::uint32_t kNumber = offsetof(seccomp_data, nr);
constexpr std::uint32_t kArch = offsetof(seccomp_data, arch);
constexpr std::uint32_t kInstruction = offsetof(seccomp_data, instruction_pointer);  // low half
constexpr std::uint32_t kFirstArgument = offsetof(seccomp_data, args);               // low half

// The calls that the stand-in layer and the child make once the DLL runs.
constexpr int kAllowed[] = {SYS_read,
                            SYS_write,
                            SYS_close,
                            SYS_open,
                            SYS_openat,
                            SYS_statx,
                            SYS_fstat64,
                            SYS_stat64,
                            SYS_lstat64,
                            SYS_fstatat64,
                            SYS_lseek,
                            SYS__llseek,
                            SYS_mmap2,
                            SYS_munmap,
                            SYS_mremap,
                            SYS_mprotect,
                            SYS_madvise,
                            SYS_brk,
                            SYS_rt_sigprocmask,
                            SYS_rt_sigreturn,
                            SYS_sigreturn,
                            SYS_sigaltstack,
                            SYS_restart_syscall,
                            SYS_inotify_init1,
                            SYS_inotify_add_watch,
                            SYS_getpid,
                            SYS_gettid,
                            SYS_clock_gettime,
                            SYS_clock_gettime64,
                            SYS_gettimeofday,
                            SYS_nanosleep,
                            SYS_clock_nanosleep,
                            SYS_clock_nanosleep_time64,
                            SYS_futex,
                            SYS_futex_time64,
                            SYS_sched_yield,
                            SYS_getrandom,
                            SYS_exit,
                            SYS_exit_group};

class Program {
 public:
  Program& load(std::uint32_t offset) { return add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  // Skips `if_not` instructions unless the accumulator `test`s `value`.
  Program& unless(std::uint16_t test, std::uint32_t value, std::uint8_t if_not) {
    return add(BPF_JUMP(BPF_JMP | test | BPF_K, value, 0, if_not));
  }
  Program& ret(std::uint32_t action) { return add(BPF_STMT(BPF_RET | BPF_K, action)); }
  Program& add(sock_filter instruction) {
    code_.push_back(instruction);
    return *this;
  }
  std::vector<sock_filter>& code() { return code_; }

 private:
  std::vector<sock_filter> code_;
};

std::vector<sock_filter> filter(const std::vector<CodeRange>& trusted, pid_t self) {
  Program program;
  program.load(kArch).add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 1, 0));
  program.ret(SECCOMP_RET_KILL_PROCESS);
  program.load(kInstruction);
  // Each range: start <= instruction < end goes on to the calls' list,
  // which starts after the ranges and the one return that follows them.
  for (std::size_t i = 0; i < trusted.size(); ++i) {
    const auto after = static_cast<std::uint32_t>(3 * (trusted.size() - i - 1) + 1);
    program.unless(BPF_JGE, trusted[i].start, 2);
    program.add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, trusted[i].end, 1, 0));
    program.add(BPF_STMT(BPF_JMP | BPF_JA, after));
  }
  program.ret(SECCOMP_RET_TRAP);

  program.load(kNumber);
  for (const int number : kAllowed)
    program.unless(BPF_JEQ, static_cast<std::uint32_t>(number), 1).ret(SECCOMP_RET_ALLOW);
  // The child may signal itself (raise) and handle any signal but SIGSYS,
  // whose handler reports the calls the filter refuses.
  program.unless(BPF_JEQ, SYS_tgkill, 4).load(kFirstArgument);
  program.unless(BPF_JEQ, static_cast<std::uint32_t>(self), 1).ret(SECCOMP_RET_ALLOW);
  program.ret(SECCOMP_RET_TRAP);
  program.unless(BPF_JEQ, SYS_rt_sigaction, 4).load(kFirstArgument);
  program.add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SIGSYS, 1, 0)).ret(SECCOMP_RET_ALLOW);
  program.ret(SECCOMP_RET_TRAP);
  program.ret(SECCOMP_RET_TRAP);
  return std::move(program.code());
}

}  // namespace

void hold_to_the_stand_in_windows() {
  const std::vector<CodeRange> trusted =
      code_of({reinterpret_cast<std::uintptr_t>(&hold_to_the_stand_in_windows),
               reinterpret_cast<std::uintptr_t>(&::write), getauxval(AT_SYSINFO_EHDR)});
  std::vector<sock_filter> code = filter(trusted, getpid());
  const sock_fprog program{.len = static_cast<unsigned short>(code.size()), .filter = code.data()};
  // Where the kernel applies no filter, these fail, and the child goes on
  // without one.
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

std::string_view system_call_name(int number) {
  const auto* known = std::ranges::find(kSystemCallNames, number, &SystemCallName::number);
  return known != std::end(kSystemCallNames) ? known->name : "unknown";
}

}  // namespace oza::modhost
