#include "removed_on_signal.h"

#include <unistd.h>

#include <cstring>
#include <iterator>
#include <utility>

#include "descendants.h"

namespace oza::modhost {

namespace {

struct StopSignal {
  int number;
  const char* line;
};
constexpr StopSignal kStopSignals[] = {{SIGINT, "modhost: stopped by SIGINT\n"},
                                       {SIGTERM, "modhost: stopped by SIGTERM\n"},
                                       {SIGHUP, "modhost: stopped by SIGHUP\n"}};

constinit const RemovedOnSignal* removed = nullptr;
volatile sig_atomic_t child_group = 0;

void stop(int signal) {
  if (const pid_t group = child_group; group > 0) {
    end_every_descendant(group);  // the group's leader, the DLL's child
  }
  if (removed != nullptr)
    removed->remove();
  for (const StopSignal& known : kStopSignals) {
    if (known.number == signal)
      (void)!::write(STDERR_FILENO, known.line, std::strlen(known.line));
  }
  // The handler was reset as it was entered (SA_RESETHAND): once unblocked,
  // the signal ends the process as it would have without modhost's handler.
  ::raise(signal);
  sigset_t pending;
  sigemptyset(&pending);
  sigaddset(&pending, signal);
  ::sigprocmask(SIG_UNBLOCK, &pending, nullptr);
}

}  // namespace

RemovedOnSignal::RemovedOnSignal(std::vector<std::string> files, std::string directory)
    : files_(std::move(files)), directory_(std::move(directory)) {
  removed = this;
  struct sigaction action {};
  action.sa_handler = &stop;
  action.sa_flags = SA_RESETHAND;
  action.sa_mask = signals_that_stop_the_run();
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    sigaction(kStopSignals[i].number, &action, &previous_[i]);
}

RemovedOnSignal::~RemovedOnSignal() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
    sigaction(kStopSignals[i].number, &previous_[i], nullptr);
  removed = nullptr;
}

void RemovedOnSignal::remove() const {
  for (const std::string& file : files_)
    ::unlink(file.c_str());
  ::rmdir(directory_.c_str());
}

sigset_t signals_that_stop_the_run() {
  sigset_t set;
  sigemptyset(&set);
  for (const StopSignal& known : kStopSignals)
    sigaddset(&set, known.number);
  return set;
}

void kill_on_stop(pid_t group) {
  child_group = group;
}

}  // namespace oza::modhost
