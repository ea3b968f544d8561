// gd_PC/README.txt, which the mod folder installs as it is written, against
// the module's table of model files: it says how many there are and names
// exactly those, in load order, one row each ("  NAME  what it holds").

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "model_files.h"

namespace oza::testing {
namespace {

TEST(ModelFilesReadme, NamesExactlyTheModulesModelFiles) {
  std::ifstream readme(OZA_MODEL_FILES_README);
  ASSERT_TRUE(readme) << "cannot read " OZA_MODEL_FILES_README;

  std::string first_line;
  std::getline(readme, first_line);
  EXPECT_EQ(first_line,
            "Put the mod's " + std::string(kModelFileCountWord) + " model files in this folder:");

  // The README lies in gd_PC/, where the module looks for "\gd_PC\NAME".
  std::vector<std::string> named;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("  "))
      named.push_back("\\gd_PC\\" + line.substr(2, line.find(' ', 2) - 2));
  }
  std::vector<std::string> stored;
  for (const ModelFileEntry& file : kModelFiles)
    stored.emplace_back(file.stored_name);
  EXPECT_EQ(named, stored);
}

}  // namespace
}  // namespace oza::testing
