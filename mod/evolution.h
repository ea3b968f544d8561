#pragma once
// The evolution checks of the module's two chao types. The extension calls a
// check with one of the host's chao objects to ask whether that chao evolves
// into the check's type; a yes is announced to the host through HostMessage.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "extension_api.h"

namespace oza {

// The host's record of one chao, declared up to the last field that the
// checks read. The checks only read it.
struct ChaoDataRecord {
  std::uint8_t unused_00[0x32];
  std::int8_t torvik_value;  // tested by CheckTorvikEvolution
  std::int8_t pelli_value;   // tested by CheckPelliEvolution
  std::uint8_t unused_34[0x4E];
  std::int16_t value_82;
  std::uint8_t unused_84[0x0A];
  std::int16_t value_8e;
  std::uint8_t unused_90[0x20];
  float value_b0;
};
static_assert(offsetof(ChaoDataRecord, torvik_value) == 0x32);
static_assert(offsetof(ChaoDataRecord, pelli_value) == 0x33);
static_assert(offsetof(ChaoDataRecord, value_82) == 0x82);
static_assert(offsetof(ChaoDataRecord, value_8e) == 0x8E);
static_assert(offsetof(ChaoDataRecord, value_b0) == 0xB0);
static_assert(sizeof(ChaoDataRecord) == 0xB4);
static_assert(std::numeric_limits<float>::is_iec559, "value_b0 is an IEEE 754 single");

// The block between a chao object and its record, declared up to its link.
struct ChaoLinkBlock {
  std::uint8_t unused_00[0x5C];
  ChaoDataRecord* record;
};
static_assert(offsetof(ChaoLinkBlock, record) == 0x5C);

// A chao object of the host, declared up to its link.
struct ChaoObject {
  std::uint8_t unused_00[0x34];
  ChaoLinkBlock* link_block;
};
static_assert(offsetof(ChaoObject, link_block) == 0x34);

// True when the chao passes every threshold of the type; then, before
// answering, the check hands "Chao evolving: Torvik" (or "...: Pelli") to the
// host. A chao whose link at 0x34 or 0x5C is null has no record to test and
// gets false. The object pointer itself is not tested.
extern "C" bool CheckTorvikEvolution(const ChaoObject* chao) noexcept;
extern "C" bool CheckPelliEvolution(const ChaoObject* chao) noexcept;

}  // namespace oza
