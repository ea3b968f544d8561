#pragma once
// A mod folder for Init in a fresh temporary directory, and the module state
// that Init fills.
//
// Init appends stored names such as "\gd_PC\OzaTorvikChao.sa2mdl" to the
// folder text as they are. On Linux a backslash is an ordinary character, so
// each model file is a single file whose name holds the backslashes, in the
// directory that holds the folder text's last component. On Windows the
// backslashes separate folders, and the files lie in gd_PC under the folder.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mod_entry.h"
#include "model_writer.h"

namespace oza::testing {

inline ObjectNode* root_of(ModelFile file) {
  return model_readers[file] != nullptr ? model_readers[file]->root : nullptr;
}

#ifdef _WIN32
constexpr char kSeparator = '\\';

// A fresh folder in the temporary folder.
inline std::string make_temporary_directory() {
  char temp[MAX_PATH];
  const DWORD length = GetTempPathA(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH)
    throw std::runtime_error("no temporary folder");
  for (unsigned attempt = 0;; ++attempt) {
    const std::string directory = std::string(temp, length) + "oza-mod-" +
                                  std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(attempt);
    if (CreateDirectoryA(directory.c_str(), nullptr))
      return directory;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      throw std::runtime_error("cannot create " + directory);
  }
}

// Makes the folders that `name` within `directory` lies in.
inline void make_folders_of(const std::string& directory, const std::string& name) {
  for (std::size_t end = name.find(kSeparator); end != name.npos;
       end = name.find(kSeparator, end + 1))
    CreateDirectoryA((directory + kSeparator + name.substr(0, end)).c_str(), nullptr);
}
#else
constexpr char kSeparator = '/';

inline std::string make_temporary_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "oza-mod-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::filesystem::filesystem_error("mkdtemp",
                                            std::error_code(errno, std::generic_category()));
  return pattern;
}

// A backslash is part of the file's name: there are no folders to make.
inline void make_folders_of(const std::string&, const std::string&) {}
#endif

class ModFolder {
 public:
  // `leaf` is the folder text's last component, taken as it is.
  explicit ModFolder(std::string leaf = "mod")
      : leaf_(std::move(leaf)),
        directory_(make_temporary_directory()),
        text_(directory_ + kSeparator + leaf_) {}
  ~ModFolder() { std::filesystem::remove_all(directory_); }
  ModFolder(const ModFolder&) = delete;
  ModFolder& operator=(const ModFolder&) = delete;

  // The folder text that Init receives.
  const std::string& text() const { return text_; }
  // Where the model files lie.
  const std::string& directory() const { return directory_; }
  // The name of `file` within directory().
  std::string file_name(ModelFile file) const {
    return leaf_ + std::string(kModelFiles[file].stored_name);
  }

  // Writes a small valid model file for `file`.
  void put(ModelFile file) const { put_as(file, file_name(file)); }
  // Writes it as `name` within directory().
  void put_as(ModelFile file, const std::string& name) const {
    make_folders_of(directory_, name);
    write_bytes(directory_ + kSeparator + name,
                sample_model_file(FormatSa2, kModelFiles[file].stored_name));
  }

 private:
  std::string leaf_;
  std::string directory_;
  std::string text_;
};

// Init writes module state; each test starts from the state before Init.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { model_readers.fill(nullptr); }
};

}  // namespace oza::testing
