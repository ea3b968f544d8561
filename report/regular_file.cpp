/*
 * Sorts out by file type the paths that must not be opened, and after a failed open repeats it to
 * learn the system's reason.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace oza::tools {

std::optional<LoadProblem> not_a_regular_file(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const char* what = nullptr;
  // status() follows links, so a link to a directory counts as one. With the error_code it reports
  // failure through the type instead of throwing, and a missing path reaches the default.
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
      return std::nullopt;
  }
  // This shares its kind with a failed open, so add_open_failure_reason() does not tell the two
  // apart.
  return LoadProblem{ProblemKind::OpenFailed, std::nullopt,
                     std::string("not a regular file: ") + what};
}

void add_open_failure_reason(const std::string& path, LoadProblem& problem) {
  if (problem.kind != ProblemKind::OpenFailed)
    return;
  // Non-blocking, so that a FIFO put in the file's place meanwhile opens at once.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor >= 0) {
    ::close(descriptor);
    return;
  }
  problem.message += std::string(": ") + std::strerror(errno);
}

}  // namespace oza::tools
