// Replays the fuzz targets' committed inputs the way each target loads them:
// the seeds under fuzz/corpus/ and the findings kept under fuzz/regressions/,
// so that a finding, once copied there, stays fixed in every build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "load.h"
#include "model_writer.h"

namespace oza::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Target {
  const char* name;
  Bytes (*file)(const Bytes& input);  // the model file that the target loads
};
void PrintTo(const Target& target, std::ostream* os) {
  *os << target.name;
}

Bytes read_input(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class FuzzInputs : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, KeepTheInvariants) {
  const Target& target = GetParam();
  std::size_t seeds = 0;
  for (const char* set : {"corpus", "regressions"}) {
    const fs::path directory = fs::path(OZA_FUZZ_DIR) / set / target.name;
    if (!fs::is_directory(directory))
      continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      SCOPED_TRACE(entry.path().string());
      Loaded loaded = load(target.file(read_input(entry.path())));
      if (set == std::string("corpus")) {
        ++seeds;
        // Seeds are valid files made by the writer, so that fuzzing starts
        // past the header and reaches the walk and the chunk list.
        EXPECT_NE(loaded->root, nullptr);
        EXPECT_FALSE(loaded->problem) << loaded->problem->message;
      }
    }
  }
  EXPECT_GT(seeds, 0u) << "no seeds in " << OZA_FUZZ_DIR;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FuzzInputs,
    ::testing::Values(Target{"load_model", [](const Bytes& input) { return input; }},
                      Target{"chunk_list",
                             [](const Bytes& input) { return file_with_chunk_list(input); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace oza::testing
