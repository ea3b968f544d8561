#include "staged_folder.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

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

// A private directory in the one that the environment names for temporary
// files, as the C++ library looks for it.
std::string make_temporary_directory() {
  std::string parent = "/tmp";
  std::string named_by;
  for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
      parent = value;
      named_by = std::string(" (") + variable + ")";
      break;
    }
  }
  std::string pattern = parent + "/modhost-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder in " + tools::printable_name(parent) +
                             named_by + ": " + std::strerror(errno));
  }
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
  directory_ = make_temporary_directory();
  // Init builds "<directory>/mod\gd_PC\...": the entry "mod\gd_PC\..." here.
  text_ = directory_ + "/mod";
  std::vector<std::string> links;
  for (const std::string_view name : stored_names) {
    std::error_code error;
    const fs::path file = fs::absolute(linux_path(std::string(folder) + std::string(name)), error);
    // A path that cannot be made absolute or linked (one too long for the
    // file system, say) names no file that could be opened either: the
    // module finds nothing there, as it would find nothing at the path itself.
    if (error)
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
    fs::create_symlink(file, text_ + std::string(name), error);
    if (!error)
      links.push_back(text_ + std::string(name));
  }
  removed_on_signal_.emplace(std::move(links), directory_);
}

StagedFolder::~StagedFolder() {
  std::error_code ignored;  // nothing more can be done about a failed removal here
  fs::remove_all(directory_, ignored);
}

}  // namespace oza::modhost
