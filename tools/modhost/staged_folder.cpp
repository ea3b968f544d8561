#include "staged_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "regular_file.h"

namespace oza::modhost {

namespace fs = std::filesystem;

std::string linux_path(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

StagedFolder::StagedFolder(std::string_view folder,
                           std::span<const std::string_view> stored_names) {
  std::string pattern = (fs::temp_directory_path() / "modhost-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw fs::filesystem_error("cannot make a temporary directory", pattern,
                               std::error_code(errno, std::generic_category()));
  }
  directory_ = pattern;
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
  removed_on_fault_.emplace(std::move(links), directory_);
}

StagedFolder::~StagedFolder() {
  std::error_code ignored;  // nothing more can be done about a failed removal here
  fs::remove_all(directory_, ignored);
}

}  // namespace oza::modhost
