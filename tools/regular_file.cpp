/*
 * Looks up the path's type without opening it and words a refusal for each type that is turned
 * away.
 */
#include "regular_file.h"

#include <filesystem>
#include <system_error>

namespace oza::tools {

std::optional<LoadProblem> not_a_regular_file(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const char* what = nullptr;
  // status() follows links, so a link to a FIFO counts as a FIFO; with `error` passed, a failed
  // lookup yields a type instead of throwing.
  switch (fs::status(path, error).type()) {
    case fs::file_type::directory:
      what = "a directory";
      break;
    case fs::file_type::fifo:
      what = "a FIFO";
      break;
    case fs::file_type::socket:
      what = "a socket";
      break;
    case fs::file_type::character:
      what = "a character device";
      break;
    case fs::file_type::block:
      what = "a block device";
      break;
    default:
      // Missing paths (not_found) and failed lookups (none) land here too, so `what` is set below.
      return std::nullopt;
  }
  return LoadProblem{ProblemKind::OpenFailed, std::nullopt,
                     std::string("not a regular file: ") + what};
}

}  // namespace oza::tools
