#pragma once
// Lets the module find a mod folder's files on Linux.
//
// Init appends names such as "\gd_PC\OzaTorvikChao.sa2mdl" to the folder text
// as they are. Windows reads each backslash as a directory separator; Linux
// takes it as an ordinary character of a file name, so FOLDER/gd_PC/ would
// never be found. A StagedFolder is a private temporary directory that holds,
// for each such name, an entry whose name is the name itself, backslashes and
// all, linked to the file that the full path names when it is read the way
// Windows reads it. Init is given the folder text that leads there.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model_file_reader.h"
#include "removed_on_signal.h"

namespace oza::modhost {

// `path` with each backslash read as a directory separator, as Windows reads
// it: "my-mod\gd_PC\A.sa2mdl" names my-mod/gd_PC/A.sa2mdl, and so does
// "my-mod/\gd_PC\A.sa2mdl" (a repeated separator counts once).
std::string linux_path(std::string_view path);

class StagedFolder {
 public:
  // Stages `stored_names` for `folder`, the folder text as the user gave it.
  // A name whose file is missing is staged all the same; opening it fails
  // just as opening the file itself would. A name whose path is no regular
  // file is not staged (see refused()). Throws std::runtime_error naming the
  // directory that TMPDIR names (or TMP, TEMP, TEMPDIR; else /tmp), with the
  // system's reason, when the temporary directory cannot be made there or
  // cannot hold the links (no inode or space left, a path too long). Removes
  // first the folders there that modhosts killed outright left behind.
  StagedFolder(std::string_view folder, std::span<const std::string_view> stored_names);
  // Removes the directory and all in it (never the files its links lead
  // to). A signal that stops the run removes them too (removed_on_signal.h).
  ~StagedFolder();
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;

  // The folder text to give Init in place of the user's.
  const std::string& text() const { return text_; }
  // The stored names that were not staged because their paths are no
  // regular files, each with the problem that says what it is.
  const std::map<std::string, LoadProblem>& refused() const { return refused_; }

 private:
  std::string directory_;
  std::string text_;
  std::map<std::string, LoadProblem> refused_;
  std::optional<RemovedOnSignal> removed_on_signal_;
};

}  // namespace oza::modhost
