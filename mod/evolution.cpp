// The evolution checks: four thresholds on the chao's record, the first that
// fails ends the check with false.

#include "evolution.h"

#include "platform.h"

namespace oza {

namespace {

constexpr float kValueB0Threshold = 0.75f;      // value_b0 must exceed it
constexpr std::int16_t kValue82Threshold = 80;  // value_82 must exceed it
constexpr std::int16_t kValue8eMinimum = 2;
constexpr std::int8_t kTypeValueMinimum = 10;  // for the type's own byte

constexpr char kTorvikMessage[] = "Chao evolving: Torvik";
constexpr char kPelliMessage[] = "Chao evolving: Pelli";

bool check_evolution(const ChaoObject* chao, std::int8_t ChaoDataRecord::*type_value,
                     const char* message) {
  // A chao that the host has not linked up yet has no record: no evolution,
  // rather than a crash inside the game.
  const ChaoLinkBlock* link_block = chao->link_block;
  if (link_block == nullptr)
    return false;
  const ChaoDataRecord* record = link_block->record;
  if (record == nullptr)
    return false;

  // Written as !(a > b) so that a NaN, which compares unordered, fails.
  if (!(record->value_b0 > kValueB0Threshold))
    return false;
  if (!(record->value_82 > kValue82Threshold))
    return false;
  if (!(record->value_8e >= kValue8eMinimum))
    return false;
  if (!(record->*type_value >= kTypeValueMinimum))
    return false;

  platform::HostMessage(message);
  return true;
}

}  // namespace

extern "C" bool CheckTorvikEvolution(const ChaoObject* chao) noexcept {
  return check_evolution(chao, &ChaoDataRecord::torvik_value, kTorvikMessage);
}

extern "C" bool CheckPelliEvolution(const ChaoObject* chao) noexcept {
  return check_evolution(chao, &ChaoDataRecord::pelli_value, kPelliMessage);
}

}  // namespace oza
