#pragma once
// A test of what modhost does with the processes of a DLL's run: the test
// is a child subreaper, so that any process that outlives modhost (or, in
// this process, modhost's supervision) becomes the test's child, is seen,
// and is ended.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "leftover_processes.h"

namespace oza::testing {

class OwnedProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adopt_orphans();
    std::string pattern = (std::filesystem::temp_directory_path() / "modhost-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    dir_ = pattern;
    std::filesystem::create_directory(tmp());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path tmp() const { return dir_ / "tmp"; }

  // Fails for each process that the run left, and ends and reaps it.
  static void expect_no_process_left() {
    EXPECT_EQ(end_leftover_children(), 0) << "processes outlived the run";
  }

  std::filesystem::path dir_;
};

}  // namespace oza::testing
