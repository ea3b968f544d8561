#pragma once
// What an interrupted modhost must not leave behind. While a RemovedOnSignal
// lives, SIGINT, SIGTERM and SIGHUP end modhost as a shell expects, without
// litter: the DLL's child, if one runs, is killed with every process that
// descends from it (descendants.h), the files
// and then the directory go, one line says why the run stopped
//
//   modhost: stopped by SIGINT
//
// and modhost ends by the same signal.

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace oza::modhost {

class RemovedOnSignal {
 public:
  // Takes over the three signals until destroyed. One at a time.
  RemovedOnSignal(std::vector<std::string> files, std::string directory);
  // Gives the signals back their previous handling.
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

  // Removes them, with only what a signal handler may call.
  void remove() const;

 private:
  std::vector<std::string> files_;
  std::string directory_;
  struct sigaction previous_[3];
};

// The signals above: a child process blocks them while it forks, and resets
// them to their default in the child.
sigset_t signals_that_stop_the_run();

// The DLL's child, the leader of its process group, that a stopping signal
// kills with its descendants before anything else, or 0 for none.
void kill_on_stop(pid_t group);

}  // namespace oza::modhost
