// Every file that the load benchmarks load is one the reader loads whole, and
// the game could draw: a benchmark of a refused file would time the refusal.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "game_view.h"
#include "model_file_reader.h"
#include "model_generator.h"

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

INSTANTIATE_TEST_SUITE_P(Benchmarks, GeneratedFile, ::testing::ValuesIn(benchmark_files()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::erase(name, '/');
                           return name;
                         });

}  // namespace
}  // namespace oza::bench
