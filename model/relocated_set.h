#pragma once
// What a relocation walk has found where in the data block.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "model_format.h"

namespace oza {

// The kinds of record that the game reads by following the tree.
enum class RecordKind : std::uint8_t { None, Node, Model, Array, VertexList };

// What a finished node's subtree, with the rest of its sibling chain, costs
// one drawing: reads under kMaxReads and nesting at most kMaxNesting, or the
// walk would have stopped.
struct NodeCost {
  std::uint32_t reads;
  std::uint16_t nesting;
};

// What the current walk has found where in the data block: the kind of record
// that starts at each entered offset, the bytes that entered records cover,
// a count for each entered model, array and vertex list, which nodes are
// still being walked and what each finished node costs. Positions are file
// offsets inside the block; the walk checks each record against the block
// before it asks.
//
// Records may not overlap, and the smallest is 8 bytes long, so each 8-byte
// granule of the block holds at most one record start. Every 64 bytes of the
// block get one 16-byte chunk: a bit per byte that records cover, and a start
// byte per granule (kind and place in the granule, or, inside a record, what
// the set keeps about it: its count, a node's finished mark and cost). That is a
// quarter of the block's size, and a record's look-up, check and entry touch
// one or two chunks, where a hash set of records needs several times the
// memory and a cache miss per probe on a large tree.
class RelocatedSet {
 public:
  // Prepares the set for a walk over a data block of `size` bytes.
  void cover(std::uint32_t size);

  // What a reference to a record of `kind`, `size` bytes at `offset`, finds.
  enum class Found {
    New,        // nothing: the record is entered now
    Same,       // a record of the same kind starts there
    OtherKind,  // a record of another kind starts there
    Overlap,    // another record covers one of its bytes, the first being `first_covered`
  };
  // Enters the record at `offset` when it is New.
  Found reach(std::uint32_t offset, RecordKind kind, std::uint64_t size,
              std::uint32_t& first_covered);
  // Marks the `size` bytes at `offset` as covered by the record before them,
  // unless one of them is covered already (as in reach()).
  bool claim(std::uint32_t offset, std::uint64_t size, std::uint32_t& first_covered);

  // The kind of record entered at `offset`, None when none starts there.
  RecordKind kind_at(std::uint32_t offset) const;
  // The start of the entered record that covers the byte at `offset`.
  std::uint32_t record_covering(std::uint32_t offset) const;

  // A node's walk is in progress from its entry until its subtree and the
  // rest of its sibling chain are done; then it is finished. Its cost, which
  // takes no memory of its own, is set once asked for.
  bool in_progress(std::uint32_t node) const;
  void finish(std::uint32_t node);
  bool has_cost(std::uint32_t node) const;
  NodeCost cost(std::uint32_t node) const;
  void set_cost(std::uint32_t node, NodeCost cost);

  // The count of the record entered at `offset`, 0 until one is set: the
  // elements relocated in an array, the entries before a vertex list's end,
  // the elements that the game reads in an SA1 or SA2B model. Only records
  // of 16 bytes or more have one.
  std::uint32_t count(std::uint32_t offset);
  void set_count(std::uint32_t offset, std::uint32_t count);

  bool empty() const { return chunks_ == nullptr; }
  // Empties the set and releases its memory.
  void clear();

 private:
  // A granule's start byte: the place of the record start in the granule and
  // the record's kind. 0: no start. A record of 16 bytes or more wholly holds
  // the granules after its start granule, whose start bytes no record can
  // use: they are marked as inner bytes and hold 7 bits each of what the set
  // keeps about the record.
  static constexpr std::uint32_t kGranule = 8;
  static constexpr std::uint32_t kChunk = 64;
  static constexpr std::uint8_t kPlaceMask = 0x07;
  static constexpr int kKindShift = 3;
  static constexpr std::uint8_t kKindMask = 0x38;
  static constexpr std::uint8_t kInner = 0x80;
  static constexpr std::uint8_t kInnerBits = 0x7F;

  static std::uint32_t index_of(std::uint32_t offset) { return offset - kDataBlockOffset; }
  static std::uint32_t inner_granule(std::uint32_t offset);
  static RecordKind kind_starting(std::uint8_t start, std::uint32_t place);
  static std::uint64_t chunk_mask(std::uint64_t bit, std::uint64_t span);

  struct Chunk {
    std::uint64_t covered;  // bit i: block byte 64 × chunk + i
    std::uint8_t starts[8];
  };
  bool covers_any(std::uint32_t offset, std::uint64_t size, std::uint32_t& first) const;
  bool claim_in(std::uint64_t index, Chunk* chunk, std::uint64_t size,
                std::uint32_t& first_covered);
  std::uint8_t& start_of(std::uint32_t offset);
  std::uint8_t start_of(std::uint32_t offset) const;
  std::uint64_t cost_bits(std::uint32_t node) const;
  std::uint8_t& granule_start(std::uint32_t granule);
  std::uint8_t granule_start(std::uint32_t granule) const;

  // Zeroed by the system: a large calloc() takes fresh pages, which are zero
  // already, where a vector would write every byte of them once more.
  struct FreeChunks {
    void operator()(Chunk* chunks) const { std::free(chunks); }
  };
  std::unique_ptr<Chunk[], FreeChunks> chunks_;
  // Counts by offset, in a table with open addressing: one cache line per
  // look-up, and no allocation per record. Offset 0, which no record has,
  // marks a free slot.
  struct Count {
    std::uint32_t offset;
    std::uint32_t count;
  };
  Count& count_slot(std::uint32_t offset);
  std::vector<Count> counts_;  // a power of two long, at most half full
  std::size_t counted_ = 0;
  std::uint32_t count_factor_ = 1;  // odd, secret
};

// The walk asks reach() for every reference it follows: inline, so that the
// look-up, the check and the entry compile into the walk's loop.

// The kind of the record that a granule's `start` byte says begins at
// `place` in the granule; None when none does.
inline RecordKind RelocatedSet::kind_starting(std::uint8_t start, std::uint32_t place) {
  if ((start & kPlaceMask) != place || (start & kInner) != 0)
    return RecordKind::None;
  return static_cast<RecordKind>((start & kKindMask) >> kKindShift);
}

// The bits of the `span` bytes (1 to 64) from bit `bit` of a chunk on.
inline std::uint64_t RelocatedSet::chunk_mask(std::uint64_t bit, std::uint64_t span) {
  return (~std::uint64_t{0} >> (kChunk - span)) << bit;
}

// Marks the `size` bytes from block index `index`, in `chunk` on, as covered,
// unless one of them is covered already.
inline bool RelocatedSet::claim_in(std::uint64_t index, Chunk* chunk, std::uint64_t size,
                                   std::uint32_t& first_covered) {
  const auto offset = static_cast<std::uint32_t>(kDataBlockOffset + index);
  const std::uint64_t bit = index % kChunk;
  // Records up to 64 bytes, nodes and models among them, touch one or two
  // chunks: tested and marked without a loop.
  if (bit + size <= 2 * kChunk) {
    const std::uint64_t low = chunk_mask(bit, std::min(size, kChunk - bit));
    const std::uint64_t high = bit + size > kChunk ? chunk_mask(0, bit + size - kChunk) : 0;
    if ((chunk[0].covered & low) != 0 || (high != 0 && (chunk[1].covered & high) != 0)) {
      covers_any(offset, size, first_covered);
      return false;
    }
    chunk[0].covered |= low;
    if (high != 0)
      chunk[1].covered |= high;
    return true;
  }
  if (covers_any(offset, size, first_covered))
    return false;
  for (std::uint64_t at = index, end = index + size; at < end;) {
    const std::uint64_t span = std::min<std::uint64_t>(kChunk - at % kChunk, end - at);
    chunks_[at / kChunk].covered |= chunk_mask(at % kChunk, span);
    at += span;
  }
  return true;
}

inline RelocatedSet::Found RelocatedSet::reach(std::uint32_t offset, RecordKind kind,
                                               std::uint64_t size, std::uint32_t& first_covered) {
  const std::uint32_t index = index_of(offset);
  Chunk* const chunk = &chunks_[index / kChunk];
  std::uint8_t& start = chunk->starts[index % kChunk / kGranule];
  const auto place = static_cast<std::uint8_t>(index % kGranule);
  if (const RecordKind found = kind_starting(start, place); found != RecordKind::None)
    return found == kind ? Found::Same : Found::OtherKind;
  if (!claim_in(index, chunk, size, first_covered))
    return Found::Overlap;
  start = static_cast<std::uint8_t>(place | static_cast<std::uint8_t>(kind) << kKindShift);
  return Found::New;
}

}  // namespace oza
