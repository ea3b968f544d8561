#include "staged_folder.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "escaped_text.h"
#include "regular_file.h"

namespace oza::modhost {

namespace fs = std::filesystem;

std::string linux_path(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

namespace {

// Where the temporary folder is made: the directory that the environment
// names for temporary files, as the C++ library looks for it, and the words
// that say so in a line.
struct TemporaryParent {
  std::string path = "/tmp";
  std::string named_by;  // " (TMPDIR)", or empty for /tmp

  TemporaryParent() {
    for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
      if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
        path = value;
        named_by = std::string(" (") + variable + ")";
        return;
      }
    }
  }

  // The line for a folder that cannot be made there, or cannot hold what is
  // staged, for the system's reason `error`.
  std::runtime_error failure(int error) const {
    return std::runtime_error("cannot make a temporary folder in " + tools::printable_name(path) +
                              named_by + ": " + std::strerror(error));
  }
};

// A folder is named after the modhost that made it, "modhost-PID-XXXXXX",
// the process id in a fixed width so that the names' length never varies.
constexpr std::string_view kFolderPrefix = "modhost-";
constexpr std::size_t kPidDigits = 10;
constexpr std::string_view kFolderSuffix = "-XXXXXX";

// Removes the folders in `parent` left by modhosts of this user that were
// killed before they could remove them: their processes are gone.
void remove_stale_folders(const std::string& parent) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(parent.c_str()), &closedir);
  if (listing == nullptr)
    return;  // mkdtemp says why
  // readdir64 and lstat64: their 32-bit forms fail with EOVERFLOW on an inode
  // number or offset past 32 bits, as qemu-i386 passes them on from the host.
  while (const dirent64* entry = readdir64(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() != kFolderPrefix.size() + kPidDigits + kFolderSuffix.size() ||
        !name.starts_with(kFolderPrefix) ||
        name[kFolderPrefix.size() + kPidDigits] != kFolderSuffix.front())
      continue;
    const std::string_view digits = name.substr(kFolderPrefix.size(), kPidDigits);
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const long long pid = std::stoll(std::string(digits));
    const std::string path = parent + "/" + std::string(name);
    struct stat64 status;
    // Process id 0 names no process but this one's group, which runs.
    if (pid > INT_MAX || lstat64(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid())
      continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      remove_tree(path.c_str());
  }
}

// A private directory in `parent`.
std::string make_temporary_directory(const TemporaryParent& parent) {
  remove_stale_folders(parent.path);
  char pid[kPidDigits + 1];
  std::snprintf(pid, sizeof pid, "%0*d", static_cast<int>(kPidDigits), static_cast<int>(getpid()));
  std::string pattern =
      parent.path + "/" + std::string(kFolderPrefix) + pid + std::string(kFolderSuffix);
  if (mkdtemp(pattern.data()) == nullptr)
    throw parent.failure(errno);
  return pattern;
}

// Keeps the signals that stop the run waiting while it lives: until the
// folder's removal on such a signal is in place.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    const sigset_t stopping = signals_that_stop_the_run();
    sigprocmask(SIG_BLOCK, &stopping, &previous_);
  }
  ~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

StagedFolder::StagedFolder(std::string_view folder,
                           std::span<const std::string_view> stored_names) {
  const StopSignalsHeld held;
  const TemporaryParent parent;
  directory_ = make_temporary_directory(parent);
  // Init builds "<directory>/mod\gd_PC\...": the entry "mod\gd_PC\..." here.
  text_ = directory_ + "/mod";
  for (const std::string_view name : stored_names) {
    std::error_code error;
    const fs::path file = fs::absolute(linux_path(std::string(folder) + std::string(name)), error);
    // A path that cannot be made absolute, or is too long for a link to
    // hold, names no file that could be opened either: the module finds
    // nothing there, as it would find nothing at the path itself.
    if (error || file.string().size() >= PATH_MAX)
      continue;
    // The module's open of a FIFO would wait for a writer, and its reader
    // would read a device without end; the reader cannot look before it
    // opens, as it must stay plain C++ for the Windows build. Left unstaged,
    // such a file cannot be opened: the module's reader stops at once, as for
    // a missing file, and the refusal stands in for its problem.
    if (auto refusal = tools::not_a_regular_file(file.string())) {
      refused_.emplace(name, std::move(*refusal));
      continue;
    }
    // Any other failure is the temporary folder's (no inode or space left,
    // a path too long there): a report would blame the model files for it.
    fs::create_symlink(file, text_ + std::string(name), error);
    if (error) {
      remove_tree(directory_.c_str());
      throw parent.failure(error.value());
    }
  }
  removed_on_signal_.emplace(directory_);
}

StagedFolder::~StagedFolder() {
  remove_tree(directory_.c_str());  // nothing more can be done about a failed removal here
}

}  // namespace oza::modhost
