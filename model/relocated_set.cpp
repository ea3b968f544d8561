// The granule map and count table of RelocatedSet (relocated_set.h).

#include "relocated_set.h"

#include <algorithm>
#include <bit>
#include <new>

#include "model_format.h"
#include "model_nodes.h"
#include "relocation_walk.h"
#include "text_hash.h"

namespace oza {

namespace {

// The count of an array, a vertex list or a model lies in its first whole
// granule when it is under 0x7F, the common case, and in the table otherwise.
constexpr std::uint8_t kCountInTable = 0x7F;

// A node's cost lies in 36 bits: the 7 data bits of each of its first five
// whole granules, then the top bit in its start byte. Nesting - 1 in the low
// 10 bits, reads above them. A node in progress has none of them set; a
// finished one whose cost has not been asked for has nesting field 1023,
// which no finished node's nesting reaches: it is not the root, so a path
// of one node or more leads to it, and the walk keeps every path within
// kMaxNesting. The walk stops past 2^26 reads, and reads what a node leads
// to besides the root, so a finished node's reads stay under 2^26.
constexpr int kCostBytes = 5;
constexpr int kNestingBits = 10;
constexpr std::uint64_t kNestingMask = (std::uint64_t{1} << kNestingBits) - 1;
constexpr std::uint64_t kFinished = kNestingMask;
constexpr int kTopBit = 7 * kCostBytes;
static_assert(kMaxReads == std::uint32_t{1} << 26 && kMaxNesting <= 1024);
static_assert(kTopBit + 1 == kNestingBits + 26);

}  // namespace

void RelocatedSet::cover(std::uint32_t size, ModelFormat format) {
  // Every record that keeps a count or a cost has whole granules for it.
  static_assert((kCostBytes + 1) * kGranule <= sizeof(ObjectNode));
  static_assert(sizeof(Sa1Model) >= 2 * kGranule && sizeof(Sa2bModel) >= 2 * kGranule &&
                sizeof(Sa2bVertexEntry) >= 2 * kGranule && sizeof(Sa2bMeshEntry) >= 2 * kGranule &&
                sizeof(Sa1Meshset) >= 2 * kGranule && sizeof(Sa2Model) >= kGranule);
  granules_.reset();
  granules_ = allocate_zeroed((std::size_t{size} + kGranule - 1) / kGranule);
  if (granules_ == nullptr)
    throw std::bad_alloc();
  model_size_ = model_size(format);
  element_size_ = format == FormatSa1 ? sizeof(Sa1Meshset) : sizeof(Sa2bMeshEntry);
  counts_.assign(64, Count{});
  counted_ = 0;
  // A factor that the file cannot aim at: under a fixed one, offsets chosen
  // to share their slot would make every look-up walk one long run.
  count_factor_ = static_cast<std::uint32_t>(hash_keys().address_key >> 32) | 1;
}

// Covers the `size` bytes from block index `index` on, which continue the
// record that covers the byte before them, unless one of them is covered.
// The granules that the run covers whole must be free whole, which is a
// zero byte each: tested and filled as words, not granule by granule.
bool RelocatedSet::claim_run(std::uint64_t index, std::uint64_t size,
                             std::uint32_t& first_covered) {
  const std::uint64_t end = index + size;
  const std::uint64_t first = index / kGranule;
  const std::uint64_t last = (end - 1) / kGranule;
  const auto low = static_cast<std::uint32_t>(index % kGranule);
  const auto high = static_cast<std::uint32_t>((end - 1) % kGranule + 1);
  // The whole granules lie between a head that the run enters after its
  // first byte and a tail that it leaves before its last.
  const std::uint64_t whole_first = first + (low != 0 ? 1 : 0);
  const std::uint64_t whole_end = last + (high == kGranule ? 1 : 0);
  bool all_free = true;
  if (low != 0)
    all_free = free_in(granules_[first], low, first == last ? high : kGranule);
  if (high != kGranule && (last != first || low == 0))
    all_free = all_free && free_in(granules_[last], 0, high);
  if (whole_end > whole_first)
    all_free = all_free && all_zero(granules_.get() + whole_first, whole_end - whole_first);
  if (!all_free) {
    first_covered = first_covered_in(index, size);
    return false;
  }
  if (low != 0)
    cover_run(first, first == last ? high : kGranule);
  if (whole_end > whole_first)
    fill_whole(granules_.get() + whole_first, whole_end - whole_first);
  if (high != kGranule && (last != first || low == 0))
    cover_run(last, high);
  return true;
}

RelocatedSet::Found RelocatedSet::reach_covered(std::uint32_t index, RecordKind kind,
                                                std::uint64_t size, std::uint32_t& first_covered) {
  const std::uint32_t place = index % kGranule;
  std::uint8_t& granule = granules_[index / kGranule];
  if (starts(granule) && place_of(granule) == place)
    return kind_of(granule) == kind ? Found::Same : Found::OtherKind;
  if (!free_in(granule, place, kGranule)) {
    first_covered = first_covered_in(index, size);
    return Found::Overlap;
  }
  const std::uint64_t rest = size - (kGranule - place);
  if (rest != 0 && !claim_run(index / kGranule * kGranule + kGranule, rest, first_covered))
    return Found::Overlap;
  granule = start_byte(place, kind, granule != 0);
  return Found::New;
}

bool RelocatedSet::claim(std::uint32_t offset, std::uint64_t size, std::uint32_t& first_covered) {
  // The common case as in reach(): the first granule is free from the
  // run's start, which a tail no longer than that leaves, and so is the rest.
  const std::uint32_t index = index_of(offset);
  const std::uint32_t low = index % kGranule;
  std::uint8_t* const first = granules_.get() + index / kGranule;
  if (low + size >= kGranule && *first <= low && cover_after(first + 1, low + size)) {
    *first = kWhole;
    return true;
  }
  return claim_run(index, size, first_covered);
}

RecordKind RelocatedSet::kind_at(std::uint32_t offset) const {
  const std::uint32_t index = index_of(offset);
  const std::uint8_t granule = granules_[index / kGranule];
  if (!starts(granule) || place_of(granule) != index % kGranule)
    return RecordKind::None;
  return kind_of(granule);
}

// Where the record that starts at block index `start_index` ends, by its
// kind and count: a vertex list whose end is still being looked for counts
// as its first entry.
std::uint64_t RelocatedSet::record_end(std::uint64_t start_index) const {
  const auto offset = static_cast<std::uint32_t>(kDataBlockOffset + start_index);
  switch (kind_at(offset)) {
    case RecordKind::Node:
      return start_index + sizeof(ObjectNode);
    case RecordKind::Model:
      return start_index + model_size_;
    case RecordKind::Array:
      return start_index + std::uint64_t{count(offset)} * element_size_;
    case RecordKind::VertexList:
      return start_index + (std::uint64_t{count(offset)} + 1) * sizeof(Sa2bVertexEntry);
    case RecordKind::None:
      break;
  }
  return start_index;
}

// The covered bytes at the start of granule `g`: those of the record that
// starts before it.
std::uint32_t RelocatedSet::tail_length(std::uint64_t g) const {
  const std::uint8_t granule = granules_[g];
  if (whole(granule))
    return kGranule;
  if (!starts(granule))
    return granule;
  if ((granule & kTailBefore) == 0 || g == 0)
    return 0;
  const std::uint32_t before =
      record_covering(static_cast<std::uint32_t>(kDataBlockOffset + g * kGranule - 1));
  const std::uint64_t end = record_end(index_of(before));
  return static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(end, g * kGranule, g * kGranule + kGranule) - g * kGranule);
}

// The first covered byte of the `size` bytes from block index `index`, one
// of which is covered; for a problem's message only.
std::uint32_t RelocatedSet::first_covered_in(std::uint64_t index, std::uint64_t size) const {
  const std::uint64_t end = index + size;
  for (std::uint64_t g = index / kGranule; g * kGranule < end; ++g) {
    const std::uint64_t low = std::max(index, g * kGranule) - g * kGranule;
    const std::uint64_t high = std::min(end, g * kGranule + kGranule) - g * kGranule;
    const std::uint8_t granule = granules_[g];
    std::uint64_t first = kGranule;
    if (low < tail_length(g))
      first = low;
    else if (starts(granule) && place_of(granule) < high)
      first = std::max<std::uint64_t>(place_of(granule), low);
    if (first < kGranule)
      return static_cast<std::uint32_t>(kDataBlockOffset + g * kGranule + first);
  }
  return static_cast<std::uint32_t>(kDataBlockOffset + index);  // not reached
}

std::uint32_t RelocatedSet::record_covering(std::uint32_t offset) const {
  const std::uint32_t index = index_of(offset);
  for (std::uint32_t g = index / kGranule;; --g) {
    const std::uint8_t granule = granules_[g];
    const std::uint32_t at = g * kGranule + place_of(granule);
    if (starts(granule) && at <= index)
      return kDataBlockOffset + at;
    if (g == 0)
      return offset;  // not reached: a covered byte follows its record's start
  }
}

// The data bits of the `k`-th whole granule of the record at `offset`.
std::uint8_t RelocatedSet::data_of(std::uint32_t offset, int k) const {
  return granules_[index_of(offset) / kGranule + 1 + k] & kDataBits;
}

void RelocatedSet::set_data(std::uint32_t offset, int k, std::uint8_t data) {
  granules_[index_of(offset) / kGranule + 1 + k] = static_cast<std::uint8_t>(kWhole | data);
}

std::uint64_t RelocatedSet::cost_bits(std::uint32_t node) const {
  const std::uint8_t start = granules_[index_of(node) / kGranule];
  std::uint64_t bits = (start & kStart) == 0 ? 1 : 0;
  for (int k = kCostBytes; k-- > 0;)
    bits = bits << 7 | data_of(node, k);
  return bits;
}

void RelocatedSet::set_cost_bits(std::uint32_t node, std::uint64_t bits) {
  for (int k = 0; k < kCostBytes; ++k)
    set_data(node, k, static_cast<std::uint8_t>(bits >> (7 * k) & kDataBits));
  std::uint8_t& start = granules_[index_of(node) / kGranule];
  if ((bits >> kTopBit) != 0)
    start = static_cast<std::uint8_t>((start & ~kStart) | kNodeTopBit);
  else
    start = static_cast<std::uint8_t>((start & ~kNodeTopBit) | kStart);
}

bool RelocatedSet::in_progress(std::uint32_t node) const {
  return cost_bits(node) == 0;
}

void RelocatedSet::finish(std::uint32_t node) {
  // Only the nesting field's bits, which lie in the first two whole granules.
  set_data(node, 0, kDataBits);
  set_data(node, 1, static_cast<std::uint8_t>(kFinished >> 7));
}

bool RelocatedSet::has_cost(std::uint32_t node) const {
  return (cost_bits(node) >> kNestingBits) != 0;
}

void RelocatedSet::set_cost(std::uint32_t node, NodeCost cost) {
  set_cost_bits(node, std::uint64_t{cost.reads} << kNestingBits |
                          static_cast<std::uint32_t>(cost.nesting - 1));
}

NodeCost RelocatedSet::cost(std::uint32_t node) const {
  const std::uint64_t bits = cost_bits(node);
  return {static_cast<std::uint32_t>(bits >> kNestingBits),
          static_cast<std::uint16_t>((bits & kNestingMask) + 1)};
}

std::uint32_t RelocatedSet::count(std::uint32_t offset) const {
  const std::uint8_t data = data_of(offset, 0);  // 0 until set
  if (data != kCountInTable)
    return data;
  return count_slot(offset).count;
}

RelocatedSet::Count& RelocatedSet::count_slot(std::uint32_t offset) {
  // Multiplicative hashing: the product's high bits depend on every bit of
  // the offset, whose low bits are mostly zero.
  const std::size_t mask = counts_.size() - 1;
  const int bits = std::countr_zero(counts_.size());
  for (std::size_t slot = static_cast<std::uint32_t>(offset * count_factor_) >> (32 - bits);;
       slot = (slot + 1) & mask) {
    Count& entry = counts_[slot];
    if (entry.offset == offset || entry.offset == 0)
      return entry;
  }
}

void RelocatedSet::set_count(std::uint32_t offset, std::uint32_t count) {
  if (count < kCountInTable) {
    set_data(offset, 0, static_cast<std::uint8_t>(count));
    return;
  }
  set_data(offset, 0, kCountInTable);
  Count* entry = &count_slot(offset);
  if (entry->offset == 0) {
    if (2 * (counted_ + 1) > counts_.size()) {
      std::vector<Count> old(2 * counts_.size(), Count{});
      old.swap(counts_);
      for (const Count& moved : old) {
        if (moved.offset != 0)
          count_slot(moved.offset) = moved;
      }
      entry = &count_slot(offset);
    }
    entry->offset = offset;
    ++counted_;
  }
  entry->count = count;
}

void RelocatedSet::clear() {
  granules_.reset();
  std::vector<Count>().swap(counts_);
  counted_ = 0;
}

}  // namespace oza
