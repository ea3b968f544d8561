// The evolution checks against the thresholds, in every build, called as the
// extension calls them: through the records that the module registered. Their
// messages are read from the recorder behind the host's fixed HostMessage
// address.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "border.h"
#include "evolution.h"
#include "fake_chao.h"
#include "host_events.h"

namespace oza::testing {
namespace {

using namespace oza::host;

// Which pointer in the chain from the object through its block to the record a case sets to null.
enum class Links { Both, ObjectLinkNull, BlockLinkNull };

// One row: the values put in the record and the answer each check must give. The default for
// `links` lets a row that cuts no pointer leave it out.
struct CheckCase {
  const char* name;
  float value_b0;
  std::int16_t value_82;
  std::int16_t value_8e;
  std::uint8_t byte_32;  // as stored; 0x80 and above are negative
  std::uint8_t byte_33;
  bool torvik;  // the answers expected
  bool pelli;
  Links links = Links::Both;
};
// GoogleTest's PrintToString picks this up, and BuildAndCaseName puts the result into the test's
// name, so each case name must be unique and keep to letters, digits and underscores.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();

class CheckTable : public BorderTest,
                   public ::testing::WithParamInterface<std::tuple<Build, CheckCase>> {};

TEST_P(CheckTable, AnswersAndHandsOverItsMessageOnlyOnYes) {
  const auto& [build, c] = GetParam();
  StandInHost host;
  const Checks checks = registered_checks(load(build), host);
  FakeChao chao;
  chao.record.value_b0 = c.value_b0;
  chao.record.value_82 = c.value_82;
  chao.record.value_8e = c.value_8e;
  // Stored through a signed cast: 0x80 becomes -128 and 0xFF becomes -1, both below the 10 that
  // passes.
  chao.record.torvik_value = static_cast<std::int8_t>(c.byte_32);
  chao.record.pelli_value = static_cast<std::int8_t>(c.byte_33);
  // The record already holds values that pass in the rows that cut a link, so a No there can come
  // only from the null pointer.
  if (c.links == Links::ObjectLinkNull)
    chao.object.link_block = nullptr;
  if (c.links == Links::BlockLinkNull)
    chao.block.record = nullptr;

  EXPECT_EQ(checks.torvik(&chao.object), c.torvik);
  EXPECT_EQ(checks.pelli(&chao.object), c.pelli);

  // Torvik is asked first, so its message comes first. Comparing the whole list also catches a
  // message sent along with a No, or one sent twice.
  std::vector<std::string> expected;
  if (c.torvik)
    expected.push_back("Chao evolving: Torvik");
  if (c.pelli)
    expected.push_back("Chao evolving: Pelli");
  EXPECT_EQ(host.messages(), expected);
}

// Rows depart from the passing values 1.0, 81, 2, 10 and 10. The limits are tried on both sides:
// 0.75 fails and the next float above it passes, as do 80 and 81, 1 and 2, 9 and 10. The negative
// rows catch an unsigned read, which would turn -81 into 65455 and let it pass.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, CheckTable,
    ::testing::Combine(
        kEveryBuild,
        ::testing::Values(
            CheckCase{"AllPass", 1.0f, 81, 2, 10, 10, true, true},
            CheckCase{"B0Exactly075", 0.75f, 81, 2, 10, 10, false, false},
            CheckCase{"B0NextAbove075", std::nextafter(0.75f, 1.0f), 81, 2, 10, 10, true, true},
            CheckCase{"B0Infinity", kInfinity, 81, 2, 10, 10, true, true},
            CheckCase{"B0NaN", std::numeric_limits<float>::quiet_NaN(), 81, 2, 10, 10, false,
                      false},
            CheckCase{"B0Zero", 0.0f, 81, 2, 10, 10, false, false},
            CheckCase{"B0Negative", -1.0f, 81, 2, 10, 10, false, false},
            CheckCase{"B0NegativeInfinity", -kInfinity, 81, 2, 10, 10, false, false},
            CheckCase{"V82Is80", 1.0f, 80, 2, 10, 10, false, false},
            CheckCase{"V82Negative", 1.0f, -81, 2, 10, 10, false, false},
            CheckCase{"V8eIs1", 1.0f, 81, 1, 10, 10, false, false},
            CheckCase{"V8eNegative", 1.0f, 81, -2, 10, 10, false, false},
            CheckCase{"TypeBytesAre9", 1.0f, 81, 2, 9, 9, false, false},
            CheckCase{"TypeBytesAre127", 1.0f, 81, 2, 127, 127, true, true},
            CheckCase{"TypeBytesAre0x80", 1.0f, 81, 2, 0x80, 0x80, false, false},
            CheckCase{"TypeBytesAre0xFF", 1.0f, 81, 2, 0xFF, 0xFF, false, false},
            CheckCase{"Torvik10Pelli9", 1.0f, 81, 2, 10, 9, true, false},
            CheckCase{"Torvik9Pelli10", 1.0f, 81, 2, 9, 10, false, true},
            CheckCase{"ObjectLinkNull", 1.0f, 81, 2, 10, 10, false, false, Links::ObjectLinkNull},
            CheckCase{"BlockLinkNull", 1.0f, 81, 2, 10, 10, false, false, Links::BlockLinkNull})),
    BuildAndCaseName());

class PassingChecks : public BorderTest, public ::testing::WithParamInterface<Build> {};

// Asks about the same chao twice: a check that remembered its first report and kept quiet the
// second time would fail here.
TEST_P(PassingChecks, EachPassingCallHandsOverItsMessage) {
  StandInHost host;
  const Checks checks = registered_checks(load(GetParam()), host);
  FakeChao chao;
  chao.record.value_b0 = 1.0f;
  chao.record.value_82 = 81;
  chao.record.value_8e = 2;
  chao.record.torvik_value = 10;

  EXPECT_TRUE(checks.torvik(&chao.object));
  EXPECT_TRUE(checks.torvik(&chao.object));
  EXPECT_EQ(host.messages(),
            (std::vector<std::string>{"Chao evolving: Torvik", "Chao evolving: Torvik"}));
}

INSTANTIATE_TEST_SUITE_P(Builds, PassingChecks, kEveryBuild,
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

}  // namespace
}  // namespace oza::testing
