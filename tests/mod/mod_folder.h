#pragma once
// A mod folder for Init in a fresh temporary directory, and the module state
// that Init fills.
//
// Init appends stored names such as "\gd_PC\OzaTorvikChao.sa2mdl" to the
// folder text as they are. On Linux a backslash is an ordinary character, so
// each model file is a single file whose name holds the backslashes, in the
// directory that holds the folder text's last component.

#include <gtest/gtest.h>

#include <stdlib.h>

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

class ModFolder {
 public:
  // `leaf` is the folder text's last component, taken as it is.
  explicit ModFolder(std::string leaf = "mod") : leaf_(std::move(leaf)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "oza-mod-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::filesystem::filesystem_error("mkdtemp",
                                              std::error_code(errno, std::generic_category()));
    directory_ = pattern;
    text_ = directory_ + "/" + leaf_;
  }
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
  void put(ModelFile file) const {
    write_bytes(directory_ + "/" + file_name(file),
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
