#pragma once
// The tools hand the reader regular files only: opening a FIFO waits for a
// writer that may never come, and a device can be read without end. A path
// that names something else is refused before anything opens it.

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

}  // namespace oza::tools
