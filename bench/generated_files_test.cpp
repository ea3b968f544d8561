// Every file that the load benchmarks load is one the reader loads whole, and
// the game could draw: a benchmark of a refused file would time the refusal.
// The heavy ones are also what the walk's first pass is for: a load with it
// is the load without it, and what it takes at its peak stays in the bound.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_failure.h"
#include "game_view.h"
#include "model_file_reader.h"
#include "model_generator.h"
#include "model_writer.h"
#include "reader_checks.h"

namespace oza::bench {

void PrintTo(const BenchmarkFile& file, std::ostream* os) {
  *os << file.name;
}

namespace {

class GeneratedFile : public ::testing::TestWithParam<BenchmarkFile> {};

TEST_P(GeneratedFile, LoadsWhole) {
  const BenchmarkFile& file = GetParam();
  const std::vector<std::uint8_t> bytes = generated_model_file(file.shape);
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  const ModelFileReader reader(stream);
  ASSERT_FALSE(reader.problem) << reader.problem->message;
  ASSERT_NE(reader.root, nullptr);
  for (const std::string& line : game_view_violations(reader, bytes))
    ADD_FAILURE() << line;
  // The deep chains come close to the limit, as in the heaviest real files.
  if (file.name.starts_with("Large/")) {
    EXPECT_GT(reader.tree_nesting(), kMaxNesting / 2);
  }
}

TEST_P(GeneratedFile, LoadsTheSameWithAndWithoutTheWalksFirstPass) {
  const std::vector<std::uint8_t> bytes = generated_model_file(GetParam().shape);
  for (const std::string& line : gathering_differences(bytes))
    ADD_FAILURE() << line;

  // As the module loads it, from a path, the first pass where the block's
  // size asks for it: its scratch counts in the peak, the data block (a
  // mapping of its own) does not.
  const std::string path =
      ::testing::TempDir() + "oza-gathered-" + std::to_string(GetParam().shape.nodes) + ".sa2mdl";
  write_bytes(path, bytes);
  const std::size_t before = testing::live_bytes();
  testing::reset_peak_live_bytes();
  std::optional<ModelFileReader> reader(std::in_place, path);
  const std::size_t peak = testing::peak_live_bytes() - before;
  std::filesystem::remove(path);
  ASSERT_FALSE(reader->problem) << reader->problem->message;
  EXPECT_LE(peak, kKeptPerFileByte * bytes.size() + 4 * (std::size_t{1} << 20))
      << peak << " bytes at the peak for a file of " << bytes.size();
}

INSTANTIATE_TEST_SUITE_P(Benchmarks, GeneratedFile, ::testing::ValuesIn(benchmark_files()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::erase(name, '/');
                           return name;
                         });

}  // namespace
}  // namespace oza::bench
