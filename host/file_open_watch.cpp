/*
 * Lets the kernel queue the directory's open events on a non-blocking inotify descriptor that the
 * object owns; take_opens drains that queue into a list, empty when nothing was opened.
 */
#include "file_open_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

namespace oza::host {

FileOpenWatch::FileOpenWatch(const std::string& directory)
    : descriptor_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (descriptor_ < 0)
    throw std::system_error(errno, std::generic_category(), "inotify_init1");
  if (inotify_add_watch(descriptor_, directory.c_str(), IN_OPEN) < 0) {
    // close may overwrite errno, and the destructor does not run when the constructor throws, so
    // the descriptor is closed here.
    const int error = errno;
    close(descriptor_);
    throw std::system_error(error, std::generic_category(), "inotify_add_watch " + directory);
  }
}

FileOpenWatch::~FileOpenWatch() {
  close(descriptor_);
}

std::vector<std::string> FileOpenWatch::take_opens() {
  std::vector<std::string> names;
  // Room for at least one event with the longest name.
  alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
  for (;;) {
    const ssize_t length = read(descriptor_, buffer, sizeof buffer);
    if (length <= 0)
      break;  // nothing queued (EAGAIN)
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0)  // the directory itself has no name
        names.emplace_back(event->name);
      // len includes the name's null padding: a 5-letter name with len 16 moves on by 16 + 16 = 32
      // bytes.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return names;
}

}  // namespace oza::host
