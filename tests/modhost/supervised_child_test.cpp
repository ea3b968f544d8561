// modhost's supervision of the DLL's child (dll_child.h), handed work of the
// test's in place of a DLL's, in this process: no filter holds that work, so
// these rows hold wherever the tests run. However the child and what it
// starts behave, the run ends in one line, within its time limit, and leaves
// no process behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "dll_child.h"
#include "dll_fault.h"
#include "dll_module.h"
#include "owned_processes.h"
#include "removed_on_signal.h"
#include "windows_stand_in.h"

namespace oza::testing {
namespace {

using modhost::run_dll_apart;

struct SupervisedRow {
  const char* name;
  std::function<void()> work;  // in the child
  // The line, as a regular expression; empty for a run that must hand over
  // "found".
  std::string line;
  // Far past what a row takes, but for a row that runs into it.
  unsigned time_limit = 30;
};
void PrintTo(const SupervisedRow& row, std::ostream* os) {
  *os << row.name;
}

[[noreturn]] void wait_for_ever() {
  for (;;)
    pause();
}

// Closes every pipe the child holds, its end of modhost's among them.
void close_the_pipes() {
  for (int descriptor = 3; descriptor < 1024; ++descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode))
      close(descriptor);
  }
}

// kill(modhost, `signal`), then waits.
std::function<void()> sends_modhost(int signal) {
  return [signal] {
    kill(getppid(), signal);
    wait_for_ever();
  };
}

// Forks `count` grandchildren, each in a session of its own, which wait;
// then hands over "found".
std::function<void()> hands_over_after_forking(int count) {
  return [count] {
    for (int i = 0; i < count; ++i) {
      if (fork() == 0) {
        setsid();
        wait_for_ever();
      }
    }
    modhost::hand_over("found");
  };
}

class Supervised : public OwnedProcessesTest,
                   public ::testing::WithParamInterface<SupervisedRow> {};

TEST_P(Supervised, EndsInOneLineAndLeavesNoProcess) {
  const SupervisedRow& row = GetParam();
  if (int was = 0; std::string_view(row.name) == "SendsTheLastRealTimeSignal" &&
                   prctl(PR_GET_CHILD_SUBREAPER, &was) != 0)
    GTEST_SKIP() << "qemu-i386 keeps the last real-time signal for itself";
  std::string handed;
  std::string line;
  const auto start = std::chrono::steady_clock::now();
  try {
    run_dll_apart("x.dll", row.time_limit, row.work,
                  [&](std::string_view findings) { handed = findings; });
  } catch (const std::runtime_error& error) {
    line = error.what();
  }
  const auto took = std::chrono::steady_clock::now() - start;

  if (row.line.empty()) {
    EXPECT_EQ(line, "");
    EXPECT_EQ(handed, "found");
  } else {
    EXPECT_THAT(line, ::testing::MatchesRegex(row.line));
  }
  EXPECT_LT(took, std::chrono::seconds(5));
  expect_no_process_left();
}

const std::string kDll = "the DLL x\\.dll ";

INSTANTIATE_TEST_SUITE_P(
    DllChild, Supervised,
    ::testing::Values(
        SupervisedRow{"GrandchildOfItsOwnSession", hands_over_after_forking(1), ""},
        // More than one read of /proc's list of children names, once they
        // are modhost's.
        SupervisedRow{"ManyGrandchildrenOfTheirOwnSessions", hands_over_after_forking(200), ""},
        SupervisedRow{"JoinsModhostsGroupAndWaits",
                      [] {
                        setpgid(0, getpgid(getppid()));
                        wait_for_ever();
                      },
                      kDll + "ran past the time limit of 1 s during loading", 1},
        SupervisedRow{"GrandchildOfItsOwnSessionWaitsPastTheLimit",
                      [] {
                        if (fork() == 0)
                          setsid();
                        wait_for_ever();
                      },
                      kDll + "ran past the time limit of 1 s during loading", 1},
        SupervisedRow{"SendsSigusr1", sends_modhost(SIGUSR1),
                      kDll + "sent modhost SIGUSR1 during loading"},
        SupervisedRow{"SendsSigpipe", sends_modhost(SIGPIPE),
                      kDll + "sent modhost SIGPIPE during loading"},
        SupervisedRow{"SendsSigquit", sends_modhost(SIGQUIT),
                      kDll + "sent modhost SIGQUIT during loading"},
        SupervisedRow{"SendsSigalrm", sends_modhost(SIGALRM),
                      kDll + "sent modhost SIGALRM during loading"},
        SupervisedRow{"SendsSigtstp", sends_modhost(SIGTSTP),
                      kDll + "sent modhost SIGTSTP during loading"},
        SupervisedRow{"SendsSigsys", sends_modhost(SIGSYS),
                      kDll + "sent modhost SIGSYS during loading"},
        SupervisedRow{"SendsSigsegv", sends_modhost(SIGSEGV),
                      kDll + "sent modhost SIGSEGV during loading"},
        SupervisedRow{"SendsTheFirstRealTimeSignal", sends_modhost(SIGRTMIN),
                      kDll + "sent modhost signal " + std::to_string(SIGRTMIN) + " during loading"},
        SupervisedRow{"SendsTheLastRealTimeSignal", sends_modhost(SIGRTMAX),
                      kDll + "sent modhost signal " + std::to_string(SIGRTMAX) + " during loading"},
        SupervisedRow{"GrandchildSendsSigusr2",
                      [] {
                        const pid_t modhost = getppid();
                        if (fork() == 0)
                          kill(modhost, SIGUSR2);
                        wait_for_ever();
                      },
                      kDll + "sent modhost SIGUSR2 during loading"},
        SupervisedRow{"ErrorWithControlBytes", [] { throw std::runtime_error("bad\nline\x1b[2J"); },
                      "bad\\\\nline\\\\u001b\\[2J"},
        SupervisedRow{"FaultWithControlBytes",
                      [] { modhost::end_child_with_fault(SIGSEGV, "at\nx\x1b"); },
                      kDll + "faulted during loading: at\\\\nx\\\\u001b"},
        SupervisedRow{"TrapWithControlBytes",
                      [] { host::windows::trap("msvcrt.dll!free\n", "is\x1b given"); },
                      kDll + "was stopped by the stand-in Windows during loading: "
                             "msvcrt\\.dll!free\\\\n is\\\\u001b given"},
        SupervisedRow{
            "SystemCallWithControlBytes",
            [] { modhost::end_child_with_system_call("(kill, number 37) at\n"); },
            kDll + "made a Linux system call \\(kill, number 37\\) at\\\\n during loading"},
        SupervisedRow{"FaultThatCannotBeHandedOver",
                      [] {
                        close_the_pipes();
                        modhost::end_child_with_fault(SIGFPE, "at x.dll+0x10 (.text)");
                      },
                      kDll + "faulted during loading: SIGFPE \\(divide error\\)"},
        // A handler that returns does not keep the child from ending by it.
        SupervisedRow{"FaultThatCannotBeHandedOverWithAHandlerInPlace",
                      [] {
                        struct sigaction returns {};
                        returns.sa_handler = [](int) {};
                        sigaction(SIGFPE, &returns, nullptr);
                        close_the_pipes();
                        modhost::end_child_with_fault(SIGFPE, "at x.dll+0x10 (.text)");
                      },
                      kDll + "faulted during loading: SIGFPE \\(divide error\\)"},
        SupervisedRow{"SegmentationFaultThatCannotBeHandedOver",
                      [] {
                        close_the_pipes();
                        const modhost::FaultingDll dll{.file_name = "x.dll"};
                        const modhost::DllCodeRuns running(dll);
                        *static_cast<volatile int*>(nullptr) = 0;
                      },
                      kDll + "faulted during loading: SIGSEGV \\(segmentation fault\\)"},
        SupervisedRow{"SystemCallThatCannotBeHandedOver",
                      [] {
                        close_the_pipes();
                        modhost::end_child_with_system_call("(kill, number 37) at x");
                      },
                      kDll + "made a Linux system call during loading"},
        SupervisedRow{"KilledByItsOwnSigusr1",
                      [] {
                        raise(SIGUSR1);
                        wait_for_ever();
                      },
                      kDll + "was killed by SIGUSR1 during loading"}),
    [](const auto& info) { return std::string(info.param.name); });

std::atomic<int> taken_by_the_test{0};

// Takes `signal` in the test while it lives.
class TakenByTheTest {
 public:
  explicit TakenByTheTest(int signal) : signal_(signal) {
    struct sigaction test_handler {};
    test_handler.sa_handler = [](int taken) { taken_by_the_test = taken; };
    sigemptyset(&test_handler.sa_mask);
    sigaction(signal, &test_handler, &previous_);
    taken_by_the_test = 0;
  }
  ~TakenByTheTest() { sigaction(signal_, &previous_, nullptr); }
  TakenByTheTest(const TakenByTheTest&) = delete;
  TakenByTheTest& operator=(const TakenByTheTest&) = delete;

 private:
  int signal_;
  struct sigaction previous_ {};
};

// A process that descends from the child `depth` generations deep (the
// child itself 1) sends modhost SIGUSR2. modhost follows a chain of parents
// 64 long at most: a deeper process is taken for one outside the run.
TEST_F(OwnedProcessesTest, ASignalIsTheRunsUpTo64GenerationsDeep) {
  const std::pair<int, bool> depths[] = {{64, true}, {65, false}};
  for (const auto& [depth, the_runs] : depths) {
    SCOPED_TRACE(depth);
    const TakenByTheTest taken(SIGUSR2);
    std::string line;
    try {
      run_dll_apart(
          "x.dll", 2,
          [depth] {
            const pid_t modhost = getppid();
            for (int generation = 1; generation < depth; ++generation) {
              if (fork() != 0)
                wait_for_ever();
            }
            kill(modhost, SIGUSR2);
            wait_for_ever();
          },
          [](std::string_view) {});
    } catch (const std::runtime_error& error) {
      line = error.what();
    }
    EXPECT_EQ(line, the_runs ? "the DLL x.dll sent modhost SIGUSR2 during loading"
                             : "the DLL x.dll ran past the time limit of 2 s during loading");
    EXPECT_EQ(taken_by_the_test, the_runs ? 0 : SIGUSR2);
    expect_no_process_left();
  }
}

// modhost owns what its child starts even when nothing above it reaps: a
// grandchild of its own session is ended with the run, and the process is
// left a subreaper or not, as it was.
TEST_F(OwnedProcessesTest, TheRunOwnsItsProcessesWhateverTheProcessWas) {
  if (int was = 0; prctl(PR_GET_CHILD_SUBREAPER, &was) != 0)
    GTEST_SKIP() << "no subreaper here (qemu-i386 passes no such request on)";
  for (const int subreaper : {0, 1}) {
    SCOPED_TRACE(subreaper);
    prctl(PR_SET_CHILD_SUBREAPER, subreaper);
    pid_t grandchild = 0;
    run_dll_apart(
        "x.dll", 10,
        [] {
          const pid_t forked = fork();
          if (forked == 0) {
            setsid();
            wait_for_ever();
          }
          modhost::hand_over(std::to_string(forked));
        },
        [&](std::string_view findings) { grandchild = std::stoi(std::string(findings)); });
    int now = -1;
    prctl(PR_GET_CHILD_SUBREAPER, &now);
    EXPECT_EQ(now, subreaper);
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(kill(grandchild, 0), -1) << "the grandchild outlived the run";
    if (kill(grandchild, SIGKILL) == 0)
      waitpid(grandchild, nullptr, 0);
  }
  expect_no_process_left();
}

// SIGINT to modhost while a run lasts ends every process of the run before
// modhost ends by it: here a grandchild of its own session.
TEST_F(OwnedProcessesTest, SigintEndsEveryProcessOfTheRun) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t modhost = fork();
  if (modhost == 0) {
    close(ready[0]);
    dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);  // its "stopped by SIGINT"
    const modhost::RemovedOnSignal removed((tmp() / "staged").string());
    try {
      run_dll_apart(
          "x.dll", 30,
          [&] {
            if (fork() == 0) {
              setsid();
              (void)!write(ready[1], "r", 1);
            }
            wait_for_ever();
          },
          [](std::string_view) {});
    } catch (...) {
    }
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);  // the grandchild runs
  close(ready[0]);
  kill(modhost, SIGINT);
  int status = 0;
  waitpid(modhost, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  expect_no_process_left();
}

// Outside a child, loading a DLL installs no filter: this process goes on
// making any call it likes.
TEST_F(OwnedProcessesTest, ADllLoadedOutsideAChildFiltersNothing) {
  { const modhost::LoadedDll dll(OZA_DLL); }
  EXPECT_EQ(syscall(SYS_getppid), getppid());
}

// A signal that no process of the run sent is handled as before the run.
TEST_F(OwnedProcessesTest, ASignalFromOutsideTheRunIsHandledAsBefore) {
  if (int was = 0; prctl(PR_GET_CHILD_SUBREAPER, &was) != 0)
    GTEST_SKIP() << "under qemu-i386 the signal from this test's own thread ends the test "
                    "process (std::terminate), a case not yet understood";
  const TakenByTheTest taken(SIGUSR1);
  std::thread outside([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(getpid(), SIGUSR1);
  });
  std::string line;
  try {
    run_dll_apart("x.dll", 1, wait_for_ever, [](std::string_view) {});
  } catch (const std::runtime_error& error) {
    line = error.what();
  }
  outside.join();
  EXPECT_EQ(line, "the DLL x.dll ran past the time limit of 1 s during loading");
  EXPECT_EQ(taken_by_the_test, SIGUSR1);
  expect_no_process_left();
}

}  // namespace
}  // namespace oza::testing
