#pragma once
// The tools hand the reader regular files only: opening a FIFO waits for a
// writer that may never come, and a device can be read without end. A path
// that names something else is refused before anything opens it. A path
// that cannot be opened is said with the system's reason.

#include <optional>
#include <string>

#include "model_file_reader.h"

namespace oza::tools {

// For a path that exists and is no regular file (a directory, a FIFO, a
// socket, a device), a problem of the kind a file that cannot be opened has,
// saying what it is: "not a regular file: a FIFO". Nothing for a regular file
// (or a link to one), nor for a path that cannot be looked at, whose open the
// reader will report.
std::optional<LoadProblem> not_a_regular_file(const std::string& path);

// Adds to an open-failed `problem` why `path` cannot be opened, as the
// system says it (": No such file or directory"), by trying to open it
// again: the reader, which the module shares, keeps no reason. Any other
// problem, and a path that opens now, are left as they are.
void add_open_failure_reason(const std::string& path, LoadProblem& problem);

}  // namespace oza::tools
