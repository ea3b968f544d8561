// Every truncation and every single-byte change of a valid file of each
// format: whatever the bytes, the load keeps the reader's invariants (load.h
// checks them on every load).

#include <gtest/gtest.h>

#include <string>

#include "load.h"
#include "model_writer.h"

namespace oza::testing {
namespace {

class Sweep : public ::testing::TestWithParam<ModelFormat> {};

TEST_P(Sweep, EveryTruncationIsNoticed) {
  const std::vector<std::uint8_t> file = rich_model_file(GetParam());
  Loaded whole = load(file);
  ASSERT_NE(whole->root, nullptr);
  ASSERT_FALSE(whole->problem) << whole->problem->message;

  for (std::size_t length = 0; length < file.size(); ++length) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
    Loaded loaded = load({file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)});
    // Every cut loses at least the END marker, so no cut file loads whole.
    EXPECT_TRUE(loaded->problem);
  }
}

TEST_P(Sweep, EveryByteChangeKeepsTheInvariants) {
  const std::vector<std::uint8_t> file = rich_model_file(GetParam());
  using Change = std::uint8_t (*)(std::uint8_t);
  const Change changes[] = {
      [](std::uint8_t) -> std::uint8_t { return 0x00; },
      [](std::uint8_t) -> std::uint8_t { return 0xFF; },
      [](std::uint8_t byte) -> std::uint8_t { return byte + 1; },
      [](std::uint8_t byte) -> std::uint8_t { return byte - 1; },
  };
  std::vector<std::uint8_t> variant = file;
  for (std::size_t position = 0; position < file.size(); ++position) {
    for (Change change : changes) {
      variant[position] = change(file[position]);
      if (variant[position] == file[position])
        continue;
      SCOPED_TRACE("byte " + std::to_string(position) + " set to " +
                   std::to_string(variant[position]));
      load(variant);
    }
    variant[position] = file[position];
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Sweep, ::testing::Values(FormatSa1, FormatSa2, FormatSa2b),
                         [](const auto& info) {
                           return std::string(info.param == FormatSa1   ? "Sa1"
                                              : info.param == FormatSa2 ? "Sa2"
                                                                        : "Sa2b");
                         });

}  // namespace
}  // namespace oza::testing
