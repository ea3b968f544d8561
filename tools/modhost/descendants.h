#pragma once
// modhost owns every process that the DLL's child starts: while a run lasts,
// modhost is a child subreaper, so that a process whose parent ended becomes
// modhost's child, whatever process group or session it moved to, and is
// ended by its process id with the rest.

#include <sys/types.h>

namespace oza::modhost {

// Makes the process a child subreaper until destroyed.
class OwnsDescendants {
 public:
  OwnsDescendants();
  // Puts back what the process was.
  ~OwnsDescendants();
  OwnsDescendants(const OwnsDescendants&) = delete;
  OwnsDescendants& operator=(const OwnsDescendants&) = delete;

 private:
  int previous_ = 0;
};

// Kills `child` and every child of this process with SIGKILL, each by its
// process id, again as each one that ends hands its own children over, and
// reaps them all; returns how `child` ended (a wait status). The process must
// own its descendants (OwnsDescendants) and have no other children. Only what
// a signal handler may call.
int end_every_descendant(pid_t child);

// Whether `process` is this process's child or descends from one. Only what
// a signal handler may call.
bool descends_from_this_process(pid_t process);

}  // namespace oza::modhost
