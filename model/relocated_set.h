#pragma once
// What a relocation walk has found where in the data block.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "data_block.h"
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
// Records may not overlap, and the smallest is 8 bytes long, so an 8-byte
// granule of the block holds at most one record start, and its covered bytes
// are a run from its first byte (the end of a record that starts before it)
// and a run from that start to its end. One byte per granule says all of
// it: an eighth of the block's size, so that a record's look-up, check and
// entry touch one cache line, and a large tree's set stays twice as long
// in the caches as one that keeps a bit per byte beside it. The granules
// that a record covers whole after its start hold what the set keeps about
// the record: its count, or a node's finished mark and cost.
class RelocatedSet {
 public:
  // Prepares the set for a walk over a data block of `size` bytes in
  // `format`, whose records' sizes tell where each ends.
  void cover(std::uint32_t size, ModelFormat format);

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
  // Marks the `size` bytes at `offset`, which follow the last byte of an
  // entered record, as covered by that record, unless one of them is
  // covered already (as in reach()).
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
  std::uint32_t count(std::uint32_t offset) const;
  void set_count(std::uint32_t offset, std::uint32_t count);

  // The byte of the map that says what covers the byte at `offset`, for a
  // prefetch ahead of the walk's look-up.
  const std::uint8_t* map_byte(std::uint32_t offset) const {
    return granules_.get() + index_of(offset) / kGranule;
  }

  bool empty() const { return granules_ == nullptr; }
  // Empties the set and releases its memory.
  void clear();

 private:
  // A granule's byte, one of:
  //   0x00          nothing covered
  //   0x01 to 0x07  its first 1 to 7 bytes covered by a record that starts
  //                 before it (its tail), no start in it
  //   0x1- and 0x4- to 0x7-  a record starts in it: kind - 1 in bits 4 and 5
  //                 (and a node's top cost bit as 0x1- in place of 0x4-),
  //                 the start's place in bits 1 to 3, and in bit 0 whether
  //                 a record before it covers its first bytes too
  //   0x80 | data   covered whole by a record that starts before it; 7 bits
  //                 of what the set keeps about that record
  // A record that starts in a granule covers it to its end, so a record
  // that reaches into the granule from before conflicts with it exactly
  // when the tail is there or the start lies before its own end: the tail's
  // length matters to nobody but a problem's message, which works it out
  // from the record before.
  static constexpr std::uint32_t kGranule = 8;
  static constexpr std::uint8_t kStart = 0x40;
  static constexpr std::uint8_t kNodeTopBit = 0x10;  // with kStart clear
  static constexpr std::uint8_t kStartBits = kStart | kNodeTopBit;
  static constexpr int kKindShift = 4;
  static constexpr int kPlaceShift = 1;
  static constexpr std::uint8_t kTailBefore = 0x01;
  static constexpr std::uint8_t kWhole = 0x80;
  static constexpr std::uint8_t kDataBits = 0x7F;

  static std::uint32_t index_of(std::uint32_t offset) { return offset - kDataBlockOffset; }
  static bool whole(std::uint8_t granule) { return (granule & kWhole) != 0; }
  static bool starts(std::uint8_t granule) {
    return !whole(granule) && (granule & kStartBits) != 0;
  }
  static std::uint32_t place_of(std::uint8_t granule) { return (granule >> kPlaceShift) & 7; }
  static RecordKind kind_of(std::uint8_t granule) {
    if ((granule & kStart) == 0)
      return RecordKind::Node;
    return static_cast<RecordKind>(((granule >> kKindShift) & 3) + 1);
  }
  static std::uint8_t start_byte(std::uint32_t place, RecordKind kind, bool tail_before) {
    return static_cast<std::uint8_t>(kStart | (static_cast<std::uint32_t>(kind) - 1) << kKindShift |
                                     place << kPlaceShift | (tail_before ? kTailBefore : 0));
  }
  // Whether the bytes from `low` to `high` (exclusive) of a granule whose
  // byte is `granule` are all uncovered.
  static bool free_in(std::uint8_t granule, std::uint32_t low, std::uint32_t high) {
    if (granule == 0)
      return true;
    if (whole(granule))
      return false;
    if (!starts(granule))
      return granule <= low;  // the tail's length
    return (granule & kTailBefore) == 0 && low == 0 && place_of(granule) >= high;
  }
  // Covers the bytes from `low` to `high` of granule `g`, which are free,
  // for the record that covers the byte before them.
  void cover_run(std::uint64_t g, std::uint32_t high) {
    std::uint8_t& granule = granules_[g];
    if (high == kGranule)
      granule = kWhole;
    else if (starts(granule))
      granule |= kTailBefore;
    else
      granule = static_cast<std::uint8_t>(high);
  }
  bool claim_run(std::uint64_t index, std::uint64_t size, std::uint32_t& first_covered);
  // reach() for a record at block index `index` whose bytes are not all
  // free in the way that reach() tests at once.
  Found reach_covered(std::uint32_t index, RecordKind kind, std::uint64_t size,
                      std::uint32_t& first_covered);
  // Whether the `n` granule bytes at `at` are all zero (all_zero), and sets
  // them all to kWhole (fill_whole): a run of 8 or more as 8-byte words, the
  // last one overlapping the one before, a shorter one as overlapping halves.
  static bool all_zero(const std::uint8_t* at, std::uint64_t n) {
    if (n >= 8) {
      std::uint64_t any = load<std::uint64_t>(at + n - 8);
      for (std::uint64_t i = 0; i + 8 < n; i += 8)
        any |= load<std::uint64_t>(at + i);
      return any == 0;
    }
    if (n >= 4)
      return (load<std::uint32_t>(at) | load<std::uint32_t>(at + n - 4)) == 0;
    return n == 0 || (at[0] | at[n / 2] | at[n - 1]) == 0;
  }
  static void fill_whole(std::uint8_t* at, std::uint64_t n) {
    if (n >= 8) {
      constexpr std::uint64_t kWholes = 0x0101010101010101u * kWhole;
      for (std::uint64_t i = 0; i + 8 < n; i += 8)
        store<std::uint64_t>(at + i, kWholes);
      store<std::uint64_t>(at + n - 8, kWholes);
    } else if (n >= 4) {
      constexpr std::uint32_t kWholes = 0x01010101u * kWhole;
      store<std::uint32_t>(at, kWholes);
      store<std::uint32_t>(at + n - 4, kWholes);
    } else if (n != 0) {
      at[0] = at[n / 2] = at[n - 1] = kWhole;
    }
  }
  // For a run that covers `span` bytes, 8 or more, from the start of the
  // granule before `after`: covers the granules from `after` on as far as
  // the run reaches, when all of that is free, or else changes nothing.
  static bool cover_after(std::uint8_t* after, std::uint64_t span) {
    const std::uint64_t whole = span / kGranule - 1;
    const auto high = static_cast<std::uint32_t>(span % kGranule);
    if (!all_zero(after, whole) || (high != 0 && !free_in(after[whole], 0, high)))
      return false;
    fill_whole(after, whole);
    std::uint8_t& last = after[whole];
    if (high != 0)
      last = starts(last) ? last | kTailBefore : static_cast<std::uint8_t>(high);
    return true;
  }
  template <typename Word>
  static Word load(const std::uint8_t* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }
  template <typename Word>
  static void store(std::uint8_t* at, Word word) {
    std::memcpy(at, &word, sizeof word);
  }

  std::uint32_t first_covered_in(std::uint64_t index, std::uint64_t size) const;
  std::uint32_t tail_length(std::uint64_t granule) const;
  std::uint64_t record_end(std::uint64_t start_index) const;
  std::uint8_t data_of(std::uint32_t offset, int k) const;
  void set_data(std::uint32_t offset, int k, std::uint8_t data);
  std::uint64_t cost_bits(std::uint32_t node) const;
  void set_cost_bits(std::uint32_t node, std::uint64_t bits);

  // Zeroed by the system: fresh pages are zero already, where a vector would
  // write every byte of them once more.
  ZeroedBytes granules_;
  std::uint32_t model_size_ = 0;
  std::uint32_t element_size_ = 0;  // of an array
  // Counts by offset, in a table with open addressing: one cache line per
  // look-up, and no allocation per record. Offset 0, which no record has,
  // marks a free slot.
  struct Count {
    std::uint32_t offset;
    std::uint32_t count;
  };
  Count& count_slot(std::uint32_t offset);
  const Count& count_slot(std::uint32_t offset) const {
    return const_cast<RelocatedSet*>(this)->count_slot(offset);
  }
  std::vector<Count> counts_;  // a power of two long, at most half full
  std::size_t counted_ = 0;
  std::uint32_t count_factor_ = 1;  // odd, secret
};

// The walk asks reach() for every reference it follows: inline, so that the
// look-up, the check and the entry compile into the walk's loop.

inline RelocatedSet::Found RelocatedSet::reach(std::uint32_t offset, RecordKind kind,
                                               std::uint64_t size, std::uint32_t& first_covered) {
  const std::uint32_t index = index_of(offset);
  const std::uint32_t place = index % kGranule;
  std::uint8_t* const first = granules_.get() + index / kGranule;
  const std::uint8_t before = *first;
  if (starts(before) && place_of(before) == place)
    return kind_of(before) == kind ? Found::Same : Found::OtherKind;
  // The common case, tested at once: the record's first granule is free
  // from its start (a record of 8 bytes or more covers it to the end, and
  // only a tail no longer than its place leaves that free), and so are the
  // granules after it. Anything else goes the long way, which also finds
  // the first covered byte.
  if (before > place || !cover_after(first + 1, place + size))
    return reach_covered(index, kind, size, first_covered);
  *first = start_byte(place, kind, before != 0);
  return Found::New;
}

}  // namespace oza
