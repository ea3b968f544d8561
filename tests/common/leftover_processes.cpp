#include "leftover_processes.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace oza::testing {

bool adopt_orphans() {
  return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

int end_leftover_children() {
  using namespace std::chrono_literals;
  // A process that was sent SIGKILL just before its parent ended takes a
  // moment to end: it is not left running.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
    if (reaped < 0)
      return 0;  // no child left
    if (reaped == 0)
      std::this_thread::sleep_for(10ms);
  }
  // Orphans are adopted by the thread that made this process their subreaper:
  // the test's own.
  int ended = 0;
  std::ifstream children("/proc/self/task/" + std::to_string(gettid()) + "/children");
  for (pid_t pid = 0; children >> pid; ++ended)
    kill(pid, SIGKILL);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  return ended;
}

}  // namespace oza::testing
