#include "descendants.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace oza::modhost {

namespace {

// A path under /proc built without allocating. Its 64 bytes hold the
// longest one built here, "/proc/PID/task/PID/children" (42 with its NUL).
class ProcPath {
 public:
  ProcPath& operator<<(const char* text) {
    while (*text != '\0')
      path_[size_++] = *text++;
    path_[size_] = '\0';
    return *this;
  }
  ProcPath& operator<<(pid_t number) {
    char digits[10];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number > 0);
    while (count > 0)
      path_[size_++] = digits[--count];
    path_[size_] = '\0';
    return *this;
  }
  const char* c_str() const { return path_; }

 private:
  char path_[64] = "/proc/";
  std::size_t size_ = 6;
};

// The start of what the file at `path` holds, at most `size` less one bytes
// of it, NUL-terminated, in one read: as /proc gives a process's stat.
// Empty when it cannot be read.
void read_start(const char* path, char* bytes, std::size_t size) {
  bytes[0] = '\0';
  const int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0)
    return;
  const ssize_t count = ::read(file, bytes, size - 1);
  bytes[count > 0 ? count : 0] = '\0';
  ::close(file);
}

// Sends SIGKILL to each child that this (single-threaded) process has now,
// read from /proc however many there are: "PID PID ... ", a number counted
// once the space after it has come.
void kill_every_child() {
  ProcPath path;
  path << getpid() << "/task/" << getpid() << "/children";
  // A list that cannot be opened reads as none.
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  long pid = 0;
  char bytes[512];
  // A read of /proc does not wait, so no signal interrupts it.
  for (ssize_t count; (count = ::read(file, bytes, sizeof bytes)) > 0;) {
    for (const char c : std::string_view(bytes, static_cast<std::size_t>(count))) {
      if (c >= '0' && c <= '9') {
        pid = pid * 10 + (c - '0');
        continue;
      }
      if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
      pid = 0;
    }
  }
  ::close(file);
}

}  // namespace

OwnsDescendants::OwnsDescendants() {
  prctl(PR_GET_CHILD_SUBREAPER, &previous_);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

OwnsDescendants::~OwnsDescendants() {
  prctl(PR_SET_CHILD_SUBREAPER, previous_);
}

int end_every_descendant(pid_t child) {
  int child_status = 0;
  for (;;) {
    kill_every_child();
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, __WALL);
    if (ended == -1 && errno != EINTR)
      return child_status;  // none left
    if (ended == child)
      child_status = status;
  }
}

bool descends_from_this_process(pid_t process) {
  const pid_t self = getpid();
  // A parent's chain is short; the bound keeps a loop of stale numbers finite.
  for (int step = 0; step < 64 && process > 1; ++step) {
    ProcPath path;
    path << process << "/stat";
    char stat[512];
    read_start(path.c_str(), stat, sizeof stat);
    // "PID (NAME) STATE PPID ...": NAME may hold anything but ends at the
    // last ')'. A stat that cannot be read gives the parent 0, which ends
    // the chain.
    const char* c = stat;
    for (const char* at = stat; *at != '\0'; ++at) {
      if (*at == ')')
        c = at + 1;
    }
    while (*c == ' ')
      ++c;
    while (*c != '\0' && *c != ' ')
      ++c;  // the state
    while (*c == ' ')
      ++c;
    pid_t parent = 0;
    for (; *c >= '0' && *c <= '9'; ++c)
      parent = parent * 10 + (*c - '0');
    if (parent == self)
      return true;
    process = parent;
  }
  return false;
}

}  // namespace oza::modhost
