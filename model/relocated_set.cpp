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

// The count of an array, a vertex list or a model lies in its first inner
// byte when it is under 0x7F, the common case, and in the table otherwise.
constexpr std::uint8_t kCountInTable = 0x7F;

// A node is in progress until it is finished, which marks its first inner
// byte. Its cost lies in its five inner bytes and bit 6 of its start byte
// once a reference to it, finished, has asked for it: reads in 26 bits, 0
// until then, and nesting - 1 in 10. The walk stops past 2^26 reads, and
// reads what a node leads to besides the root, so a finished node's reads
// stay under 2^26; its nesting is at most 1,024.
constexpr int kCostBytes = 5;
constexpr std::uint8_t kCostTopBit = 0x40;
constexpr int kReadsBits = 26;
constexpr std::uint64_t kReadsMask = (std::uint64_t{1} << kReadsBits) - 1;
static_assert(kMaxReads == std::uint32_t{1} << kReadsBits && kMaxNesting <= 1024);

}  // namespace

// The first granule after the one where the record at `offset` starts.
std::uint32_t RelocatedSet::inner_granule(std::uint32_t offset) {
  return index_of(offset) / kGranule + 1;
}

void RelocatedSet::cover(std::uint32_t size) {
  // Every record that keeps a count or a cost has inner bytes for it.
  static_assert(kCostBytes * kGranule + kGranule <= sizeof(ObjectNode));
  static_assert(sizeof(Sa1Model) >= 2 * kGranule && sizeof(Sa2bModel) >= 2 * kGranule &&
                sizeof(Sa2bVertexEntry) >= 2 * kGranule && sizeof(Sa2bMeshEntry) >= 2 * kGranule &&
                sizeof(Sa1Meshset) >= 2 * kGranule);
  chunks_.reset();
  chunks_.reset(static_cast<Chunk*>(std::calloc(
      std::max<std::size_t>((std::size_t{size} + kChunk - 1) / kChunk, 1), sizeof(Chunk))));
  if (chunks_ == nullptr)
    throw std::bad_alloc();
  counts_.assign(64, Count{});
  counted_ = 0;
  // A factor that the file cannot aim at: under a fixed one, offsets chosen
  // to share their slot would make every look-up walk one long run.
  count_factor_ = static_cast<std::uint32_t>(hash_keys().address_key >> 32) | 1;
}

std::uint8_t& RelocatedSet::start_of(std::uint32_t offset) {
  const std::uint32_t index = index_of(offset);
  return chunks_[index / kChunk].starts[index % kChunk / kGranule];
}

std::uint8_t RelocatedSet::start_of(std::uint32_t offset) const {
  const std::uint32_t index = index_of(offset);
  return chunks_[index / kChunk].starts[index % kChunk / kGranule];
}

RecordKind RelocatedSet::kind_at(std::uint32_t offset) const {
  return kind_starting(start_of(offset), index_of(offset) % kGranule);
}

// The general case of claim(): true when one of the `size` bytes at `offset`
// is covered, `first` then being the first such byte.
bool RelocatedSet::covers_any(std::uint32_t offset, std::uint64_t size,
                              std::uint32_t& first) const {
  std::uint64_t index = index_of(offset);
  const std::uint64_t end = index + size;
  while (index < end) {
    const std::uint64_t bit = index % kChunk;
    const std::uint64_t span = std::min<std::uint64_t>(kChunk - bit, end - index);
    const std::uint64_t chunk = index / kChunk;
    const std::uint64_t covered = chunks_[chunk].covered & chunk_mask(bit, span);
    if (covered != 0) {
      first =
          static_cast<std::uint32_t>(kDataBlockOffset + chunk * kChunk + std::countr_zero(covered));
      return true;
    }
    index += span;
  }
  return false;
}

bool RelocatedSet::claim(std::uint32_t offset, std::uint64_t size, std::uint32_t& first_covered) {
  const std::uint32_t index = index_of(offset);
  return claim_in(index, &chunks_[index / kChunk], size, first_covered);
}

std::uint32_t RelocatedSet::record_covering(std::uint32_t offset) const {
  const std::uint32_t index = index_of(offset);
  for (std::uint32_t granule = index / kGranule;; --granule) {
    const std::uint8_t start = chunks_[granule / kGranule].starts[granule % kGranule];
    const std::uint32_t at = granule * kGranule + (start & kPlaceMask);
    if ((start & kKindMask) != 0 && (start & kInner) == 0 && at <= index)
      return kDataBlockOffset + at;
    if (granule == 0)
      return offset;  // not reached: a covered byte follows its record's start
  }
}

std::uint8_t& RelocatedSet::granule_start(std::uint32_t granule) {
  return chunks_[granule / kGranule].starts[granule % kGranule];
}

std::uint8_t RelocatedSet::granule_start(std::uint32_t granule) const {
  return chunks_[granule / kGranule].starts[granule % kGranule];
}

bool RelocatedSet::in_progress(std::uint32_t node) const {
  return (granule_start(inner_granule(node)) & kInner) == 0;
}

void RelocatedSet::finish(std::uint32_t node) {
  granule_start(inner_granule(node)) = kInner;
}

// The data bits of a node's cost, bit 7 x k on in its k-th inner byte, and its
// top bit in the start byte.
std::uint64_t RelocatedSet::cost_bits(std::uint32_t node) const {
  std::uint64_t bits = (start_of(node) & kCostTopBit) != 0 ? 1 : 0;
  for (std::uint32_t granule = inner_granule(node) + kCostBytes; granule-- > inner_granule(node);)
    bits = bits << 7 | (granule_start(granule) & kInnerBits);
  return bits;
}

bool RelocatedSet::has_cost(std::uint32_t node) const {
  return (cost_bits(node) & kReadsMask) != 0;
}

void RelocatedSet::set_cost(std::uint32_t node, NodeCost cost) {
  std::uint64_t bits = cost.reads | std::uint64_t{static_cast<std::uint32_t>(cost.nesting - 1)}
                                        << kReadsBits;
  for (std::uint32_t granule = inner_granule(node), end = granule + kCostBytes; granule < end;
       ++granule, bits >>= 7) {
    granule_start(granule) = static_cast<std::uint8_t>(kInner | (bits & kInnerBits));
  }
  if (bits != 0)
    start_of(node) |= kCostTopBit;
}

NodeCost RelocatedSet::cost(std::uint32_t node) const {
  const std::uint64_t bits = cost_bits(node);
  return {static_cast<std::uint32_t>(bits & kReadsMask),
          static_cast<std::uint16_t>((bits >> kReadsBits) + 1)};
}

std::uint32_t RelocatedSet::count(std::uint32_t offset) {
  const std::uint8_t inner = granule_start(inner_granule(offset));  // 0 until set
  if ((inner & kInnerBits) != kCountInTable)
    return inner & kInnerBits;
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
  std::uint8_t& inner = granule_start(inner_granule(offset));
  if (count < kCountInTable) {
    inner = static_cast<std::uint8_t>(kInner | count);
    return;
  }
  inner = kInner | kCountInTable;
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
  chunks_.reset();
  std::vector<Count>().swap(counts_);
  counted_ = 0;
}

}  // namespace oza
