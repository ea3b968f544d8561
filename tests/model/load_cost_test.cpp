// What a load costs and keeps: files built to make a reader copy, rehash or
// search a text for every entry stay within 16 bytes kept per file byte, and
// a load that runs out of memory at any allocation keeps nothing of the step
// that failed, so that the next file loads as if it came first.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "allocation_failure.h"
#include "costly_files.h"
#include "load.h"
#include "model_writer.h"

namespace oza::testing {
namespace {

// Where the data block is an ordinary array, operator new counts it; the
// bound leaves it out, as it leaves out the 64-bit builds' mapping.
std::size_t counted_block(const ModelFileReader& reader) {
  return sizeof(void*) == 4 ? reader.data_block_size() : 0;
}

class Cost : public ::testing::TestWithParam<CostlyShape> {};

TEST_P(Cost, ALoadKeepsAtMostSixteenBytesPerFileByte) {
  const std::vector<std::uint8_t> file = costly_file(GetParam(), 4);
  const std::size_t before = live_bytes();
  Loaded loaded = load(file);
  ASSERT_NE(loaded->root, nullptr);
  ASSERT_FALSE(loaded->problem) << loaded->problem->message;
  // What the test keeps beside the reader: the file and the walk's record.
  const std::size_t kept = live_bytes() - before - sizeof(ModelFileReader) - file.capacity() -
                           loaded.walk.references.capacity() * 8 -
                           (loaded.walk.nodes.capacity() + loaded.walk.models.capacity()) * 4 -
                           counted_block(*loaded.reader);
  EXPECT_LE(kept, kKeptPerFileByte * file.size() + kKeptBeyondFile)
      << kept << " bytes kept for a file of " << file.size();
}

// What a load takes at its peak, the buffers that it releases before it
// returns included, stays within 16 bytes per file byte and 4 MiB: files of
// about 4 MiB of each shape, loaded from a path as the module loads them.
TEST_P(Cost, ALoadPeaksAtSixteenBytesPerFileByteAndFourMiB) {
  constexpr std::size_t kMiB = 1 << 20;
  const auto scale = static_cast<std::uint32_t>(4 * kMiB / costly_file(GetParam(), 1).size());
  const std::vector<std::uint8_t> file = costly_file(GetParam(), scale);
  const std::string path =
      ::testing::TempDir() + "oza-peak-" + std::string(costly_shape_name(GetParam())) + ".sa2mdl";
  write_bytes(path, file);
  const std::size_t before = live_bytes();
  reset_peak_live_bytes();
  std::optional<ModelFileReader> reader(std::in_place, path);
  const std::size_t peak = peak_live_bytes() - before - counted_block(*reader);
  std::filesystem::remove(path);
  ASSERT_FALSE(reader->problem) << reader->problem->message;
  EXPECT_LE(peak, 16 * file.size() + 4 * kMiB)
      << peak << " bytes at the peak for a file of " << file.size() << " ("
      << static_cast<double>(peak) / static_cast<double>(file.size()) << " a file byte)";
}

INSTANTIATE_TEST_SUITE_P(Shapes, Cost, ::testing::ValuesIn(kCostlyShapes), [](const auto& info) {
  return std::string(costly_shape_name(info.param));
});

// Nothing that a reader gave up is kept: its chunk fields are empty, and
// unless the tree loaded its blocks are gone too, and with them what it
// says of its data block (which the tools' pictures draw).
void expect_nothing_kept_of_what_failed(const ModelFileReader& reader) {
  EXPECT_TRUE(reader.author.empty() && reader.tool.empty() && reader.description.empty());
  EXPECT_TRUE(reader.labels_by_address.empty() && reader.labels_by_name.empty());
  EXPECT_TRUE(reader.animations.empty() && reader.morphs.empty() && reader.metadata.empty());
  EXPECT_TRUE(reader.text_bytes().empty());
  EXPECT_TRUE(reader.relocated.empty());
  EXPECT_EQ(reader.owned_blocks.size(), reader.root != nullptr ? 1u : 0u);
  if (reader.root == nullptr) {
    EXPECT_EQ(reader.data_block(), nullptr);
    EXPECT_EQ(reader.data_block_size(), 0u);
  }
}

class RunningOutOfMemory : public ::testing::TestWithParam<ModelFormat> {};

// Each allocation of a load in turn fails, and every one after it, as when
// memory is gone for good; then the same file loads again, whole.
TEST_P(RunningOutOfMemory, AtEachAllocationKeepsNothingOfTheStepThatFailed) {
  std::vector<std::uint8_t> file = rich_model_file(GetParam());
  // A name that points back into the data block, so that the whole file is
  // read again too.
  file.insert(file.end() - 4, {'A', 'N', 'I', 'M', 8, 0, 0, 0});
  const auto back = static_cast<std::uint32_t>(16 - (file.size() - 4));
  file.insert(file.end() - 4,
              {static_cast<std::uint8_t>(back), static_cast<std::uint8_t>(back >> 8),
               static_cast<std::uint8_t>(back >> 16), static_cast<std::uint8_t>(back >> 24), 0xFF,
               0xFF, 0xFF, 0xFF});
  Loaded whole = load(file);
  ASSERT_NE(whole->root, nullptr);
  ASSERT_FALSE(whole->problem) << whole->problem->message;
  ASSERT_EQ(whole->text_bytes().size(), 2u);

  std::uint32_t allocations = 0;
  {
    std::istringstream stream(std::string(file.begin(), file.end()));
    count_allocations(0);
    const ModelFileReader counting(stream);
    allocations = counted_allocations();
  }
  ASSERT_GT(allocations, 10u);

  for (const Failing mode : {Failing::One, Failing::FromThenOn}) {
    for (std::uint32_t failing = 1; failing <= allocations; ++failing) {
      SCOPED_TRACE("allocation " + std::to_string(failing) + " of " + std::to_string(allocations) +
                   (mode == Failing::One ? " fails" : " and every later one fail"));
      std::istringstream stream(std::string(file.begin(), file.end()));
      const std::size_t before = live_bytes();
      std::optional<ModelFileReader> failed;  // in place: only the load allocates
      count_allocations(failing, mode);
      failed.emplace(stream);
      count_allocations(0);
      EXPECT_EQ(problem_kind(*failed), "allocation-failed");
      EXPECT_EQ(failed->format, GetParam());
      if (failed->root != nullptr && mode == Failing::One) {
        EXPECT_EQ(failed->problem->message, "no memory for the chunk list");
      }
      // What the game shows is what the reader kept: the tree, when only the
      // chunk list found no memory.
      EXPECT_EQ(problem_effect(failed->problem->kind, failed->root != nullptr),
                failed->root != nullptr ? ProblemEffect::Visible : ProblemEffect::Invisible);
      expect_nothing_kept_of_what_failed(*failed);
      failed.reset();
      EXPECT_EQ(live_bytes(), before);

      Loaded next = load(file);
      EXPECT_NE(next->root, nullptr);
      EXPECT_FALSE(next->problem);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RunningOutOfMemory,
                         ::testing::Values(FormatSa1, FormatSa2, FormatSa2b),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

}  // namespace
}  // namespace oza::testing
