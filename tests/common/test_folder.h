#pragma once
// A folder of its own for the running test under `root`, named after the
// test and emptied as it starts: what a failed test wrote stays there to be
// looked at.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace oza::testing {

inline std::filesystem::path fresh_test_folder(const std::filesystem::path& root) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const std::filesystem::path folder = root / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace oza::testing
