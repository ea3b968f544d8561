// Two mesh arrays of one SA2B model, the first of 1 to 8 entries (runs of 2
// to 17 granules) at every place in its first granule, the second of one
// entry over a byte of it: ending at each byte of its first granule, starting
// at each byte of its last and at the first byte of each between. Whichever
// the walk enters first, the file is refused with the second's field and
// both arrays named; beside it, touching no byte of it, the file loads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "hex.h"
#include "load.h"
#include "model_writer.h"

namespace oza::testing {
namespace {

constexpr std::uint32_t kGranule = 8;
constexpr std::uint32_t kEntry = sizeof(Sa2bMeshEntry);

// Where the second array starts, from the first's first byte: so that it ends
// at each byte of the first's first granule, starts at the first byte of each
// granule between, and at each byte of the last. The first is 16 bytes or
// more, so its first and last granules differ.
std::vector<std::int64_t> overlapping_starts(std::uint32_t place, std::uint32_t size) {
  std::vector<std::int64_t> starts;
  const std::int64_t first_end = kGranule - place;  // past the first granule
  const std::int64_t last_begin = (place + size - 1) / kGranule * kGranule - place;
  for (std::int64_t byte = 0; byte < first_end; ++byte)
    starts.push_back(byte - (kEntry - 1));
  for (std::int64_t begin = first_end; begin < last_begin; begin += kGranule)
    starts.push_back(begin);
  for (std::int64_t byte = last_begin; byte < size; ++byte)
    starts.push_back(byte);
  return starts;
}

class OverlapSweep : public ::testing::TestWithParam<std::tuple<std::uint32_t, std::uint32_t>> {
 protected:
  // Writes the two arrays, the run at `place` in a granule, the other at
  // `start` from it, the first named by meshes_a when `run_first`.
  struct Written {
    std::vector<std::uint8_t> file;
    std::uint32_t run;
    std::uint32_t other;
    std::uint32_t second_field;  // the reference that the walk follows second
  };
  static Written write(std::uint32_t place, std::uint32_t entries, std::int64_t start,
                       bool run_first) {
    ModelWriter writer(FormatSa2b);
    const std::uint32_t area = writer.reserve(32 + 17 * kGranule + 32);
    Written w{};
    w.run = area + 2 * kGranule + place;
    w.other = static_cast<std::uint32_t>(w.run + start);
    Sa2bModel model{};
    model.meshes_a = run_first ? w.run : w.other;
    model.mesh_count_a = static_cast<std::int16_t>(run_first ? entries : 1);
    model.meshes_b = run_first ? w.other : w.run;
    model.mesh_count_b = static_cast<std::int16_t>(run_first ? 1 : entries);
    const std::uint32_t record = writer.add(model);
    writer.set_root(writer.add_node(record));
    w.second_field = record + offsetof(Sa2bModel, meshes_b);
    w.file = writer.bytes();
    return w;
  }
};

TEST_P(OverlapSweep, AnOverlapOnAnyGranuleIsRefusedAndTheRunsBesideLoad) {
  const auto [place, entries] = GetParam();
  const std::uint32_t size = entries * kEntry;
  for (const bool run_first : {true, false}) {
    for (const std::int64_t start : overlapping_starts(place, size)) {
      const Written w = write(place, entries, start, run_first);
      Loaded loaded = load(w.file);
      const std::uint32_t second = run_first ? w.other : w.run;
      const std::uint32_t first = run_first ? w.run : w.other;
      SCOPED_TRACE("second array at " + std::to_string(start) + " from the run" +
                   (run_first ? ", after it" : ", before it"));
      EXPECT_EQ(problem_kind(*loaded.reader), "records-overlap");
      ASSERT_TRUE(loaded->problem);
      EXPECT_EQ(loaded->problem->offset, w.second_field);
      EXPECT_EQ(loaded->problem->message, "array reference at " + hex(w.second_field) +
                                              " designates " + hex(second) + ", whose bytes from " +
                                              hex(second) + " overlap the array at " + hex(first));
      if (::testing::Test::HasFailure())
        return;  // one file's failure tells it all
    }
    for (const std::int64_t start : {-std::int64_t{kEntry}, std::int64_t{size}}) {
      SCOPED_TRACE("second array at " + std::to_string(start) + " from the run" +
                   (run_first ? ", after it" : ", before it"));
      Loaded loaded = load(write(place, entries, start, run_first).file);
      EXPECT_EQ(problem_kind(*loaded.reader), "none");
      EXPECT_NE(loaded->root, nullptr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PlacesAndEntries, OverlapSweep,
                         ::testing::Combine(::testing::Range(0u, kGranule),
                                            ::testing::Range(1u, 9u)),
                         [](const auto& info) {
                           return "Place" + std::to_string(std::get<0>(info.param)) + "Entries" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace oza::testing
