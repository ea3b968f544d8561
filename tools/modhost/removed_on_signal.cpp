#include "removed_on_signal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// What one pass over a directory did.
enum class Pass {
  Removed,  // took some entries away; another pass sees what is left
  Entered,  // met a directory that holds something, and now reads it
  Done,     // neither: the directory is empty, or holds only what stays
};

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Removes what it can of the entries of `directory`; on meeting a directory
// that holds something, opens it and makes it `directory`, closing the one it
// was in. Directories are left readable and writable for the owner, which
// their removal needs.
Pass clear_one_pass(int& directory) {
  fchmod(directory, S_IRWXU);
  lseek(directory, 0, SEEK_SET);
  alignas(dirent64) char entries[4096];
  bool removed = false;
  for (;;) {
    const ssize_t size = getdents64(directory, entries, sizeof entries);
    if (size <= 0)
      break;
    for (ssize_t at = 0; at < size;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        continue;
      if (unlinkat(directory, name, 0) == 0) {
        removed = true;
        continue;
      }
      // Only a directory answers EISDIR: a symbolic link is removed above,
      // so what is changed or opened below is never a link's target.
      if (errno != EISDIR)
        continue;
      if (unlinkat(directory, name, AT_REMOVEDIR) == 0) {
        removed = true;
        continue;
      }
      int inner = openat(directory, name, kDirectoryFlags);
      if (inner < 0 && errno == EACCES && fchmodat(directory, name, S_IRWXU, 0) == 0)
        inner = openat(directory, name, kDirectoryFlags);
      if (inner >= 0) {
        ::close(directory);
        directory = inner;
        return Pass::Entered;
      }
    }
  }
  return removed ? Pass::Removed : Pass::Done;
}

}  // namespace

bool remove_tree(const char* path) {
  const int top = open(path, kDirectoryFlags);
  if (top < 0)
    return false;
  // Each walk goes down from the top only, never by "..", so that nothing
  // above it can be reached: one descriptor at a time, whatever the depth,
  // into the first directory that holds something, until a directory is
  // emptied; the next walk's pass over its parent removes it. A walk that
  // removed nothing would be followed by one just like it.
  for (bool progress = true; progress;) {
    int directory = fcntl(top, F_DUPFD_CLOEXEC, 0);
    if (directory < 0)
      break;
    progress = false;
    for (Pass pass; (pass = clear_one_pass(directory)) != Pass::Done;)
      progress = progress || pass == Pass::Removed;
    ::close(directory);
  }
  ::close(top);
  return ::rmdir(path) == 0;
}

RemovedOnSignal::RemovedOnSignal(std::string directory) : directory_(std::move(directory)) {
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
  remove_tree(directory_.c_str());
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
