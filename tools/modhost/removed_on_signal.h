#pragma once
// What an interrupted modhost must not leave behind. While a RemovedOnSignal
// lives, SIGINT, SIGTERM and SIGHUP end modhost as a shell expects, without
// litter: the DLL's child, if one runs, is killed with every process that
// descends from it (descendants.h), the directory goes with all it holds, one
// line says why the run stopped
//
//   modhost: stopped by SIGINT
//
// and modhost ends by the same signal.

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace oza::modhost {

class RemovedOnSignal {
 public:
  // Takes over the three signals until destroyed. One at a time.
  explicit RemovedOnSignal(std::string directory);
  // Gives the signals back their previous handling.
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

  // Removes the directory (remove_tree).
  void remove() const;

 private:
  std::string directory_;
  struct sigaction previous_[3];
};

// The signals above: a child process blocks them while it forks, and resets
// them to their default in the child.
sigset_t signals_that_stop_the_run();

// Removes `directory` and everything in it, whatever a DLL's process made
// there: directories at any depth, read-only or unreadable ones, symbolic
// links (as links, never what they lead to). False when something is left,
// errno saying why. Only what a signal handler may call; no allocation.
bool remove_tree(const char* directory);

// The DLL's child, the leader of its process group, that a stopping signal
// kills with its descendants before anything else, or 0 for none.
void kill_on_stop(pid_t group);

}  // namespace oza::modhost
