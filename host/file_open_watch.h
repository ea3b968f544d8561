#pragma once
// Sees which files are opened in one directory, in the order of the opens,
// through the kernel's inotify. Opens that fail (a missing file) are not
// seen. The kernel reports an open before the open returns, so a look at the
// watch tells exactly which opens came before that moment.

#include <string>
#include <vector>

namespace oza::host {

class FileOpenWatch {
 public:
  // Watches `directory` from now on. Throws std::system_error when it cannot.
  explicit FileOpenWatch(const std::string& directory);
  ~FileOpenWatch();
  FileOpenWatch(const FileOpenWatch&) = delete;
  FileOpenWatch& operator=(const FileOpenWatch&) = delete;

  // The names, within the directory, of the files opened since the last
  // call, in order. Opens by any process count.
  std::vector<std::string> take_opens();

 private:
  int descriptor_;
};

}  // namespace oza::host
