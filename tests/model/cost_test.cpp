// What a load costs and keeps: files built to make a reader copy, rehash or
// search a text for every entry stay within 16 bytes kept per file byte.

#include <gtest/gtest.h>

#include <string>

#include "allocation_failure.h"
#include "costly_files.h"
#include "load.h"
#include "model_writer.h"

namespace oza::testing {
namespace {

constexpr std::size_t kKeptPerFileByte = 16;
constexpr std::size_t kKeptBeyond = 64 * 1024;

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
  EXPECT_LE(kept, kKeptPerFileByte * file.size() + kKeptBeyond)
      << kept << " bytes kept for a file of " << file.size();
}

INSTANTIATE_TEST_SUITE_P(Shapes, Cost, ::testing::ValuesIn(kCostlyShapes), [](const auto& info) {
  return std::string(costly_shape_name(info.param));
});

}  // namespace
}  // namespace oza::testing
