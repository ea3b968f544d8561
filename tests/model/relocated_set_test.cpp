// The relocated set's granule map against a plain one that keeps, for every
// byte of the block, the record that covers it: a record or a continued run
// of 1 to 16 granules at each place in its first granule, with an 8-byte
// record over each of its bytes (and just beside it) entered before or after
// it. The set must find what the plain map finds, the first covered byte
// included, and keep what they both hold alike.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "model_format.h"
#include "model_nodes.h"
#include "relocated_set.h"

namespace oza::testing {
namespace {

using Found = RelocatedSet::Found;

const char* found_name(Found found) {
  switch (found) {
    case Found::New:
      return "New";
    case Found::Same:
      return "Same";
    case Found::OtherKind:
      return "OtherKind";
    case Found::Overlap:
      return "Overlap";
  }
  return "?";
}

// What the set must answer, byte by byte.
class PlainSet {
 public:
  explicit PlainSet(std::uint32_t size) : owner_(size, kNobody), kind_(size, RecordKind::None) {}

  Found reach(std::uint32_t offset, RecordKind kind, std::uint32_t size,
              std::uint32_t& first_covered) {
    const RecordKind there = kind_at(offset);
    if (there != RecordKind::None)
      return there == kind ? Found::Same : Found::OtherKind;
    if (!cover(offset, size, offset, first_covered))
      return Found::Overlap;
    kind_[offset - kDataBlockOffset] = kind;
    return Found::New;
  }
  // Continues the record that covers the byte before `offset`.
  bool claim(std::uint32_t offset, std::uint32_t size, std::uint32_t& first_covered) {
    return cover(offset, size, owner(offset - 1), first_covered);
  }

  RecordKind kind_at(std::uint32_t offset) const { return kind_[offset - kDataBlockOffset]; }
  // The start of the record covering `offset`, kNobody when none does.
  std::uint32_t owner(std::uint32_t offset) const { return owner_[offset - kDataBlockOffset]; }

  static constexpr std::uint32_t kNobody = 0;

 private:
  bool cover(std::uint32_t offset, std::uint32_t size, std::uint32_t record,
             std::uint32_t& first_covered) {
    for (std::uint32_t at = offset; at < offset + size; ++at) {
      if (owner(at) != kNobody) {
        first_covered = at;
        return false;
      }
    }
    for (std::uint32_t at = offset; at < offset + size; ++at)
      owner_[at - kDataBlockOffset] = record;
    return true;
  }

  std::vector<std::uint32_t> owner_;
  std::vector<RecordKind> kind_;
};

// The two maps side by side; each step says where the set parted from the
// plain map, if it did.
class Pair {
 public:
  Pair(std::uint32_t size, ModelFormat format) : plain_(size) { set_.cover(size, format); }

  // Reaches a record in both; returns what the plain map found.
  Found reach(std::uint32_t offset, RecordKind kind, std::uint32_t size) {
    std::uint32_t plain_first = 0;
    std::uint32_t set_first = 0;
    const Found expected = plain_.reach(offset, kind, size, plain_first);
    const Found found = set_.reach(offset, kind, size, set_first);
    std::ostringstream step;
    step << "reach(" << offset << ", " << size << " bytes)";
    compare(step.str(), expected, found, plain_first, set_first);
    return expected;
  }
  bool claim(std::uint32_t offset, std::uint32_t size) {
    std::uint32_t plain_first = 0;
    std::uint32_t set_first = 0;
    const bool expected = plain_.claim(offset, size, plain_first);
    const bool claimed = set_.claim(offset, size, set_first);
    std::ostringstream step;
    step << "claim(" << offset << ", " << size << " bytes)";
    compare(step.str(), expected ? Found::New : Found::Overlap,
            claimed ? Found::New : Found::Overlap, plain_first, set_first);
    return expected;
  }
  // Every start and every covered byte's record from `begin` to `end`, as the
  // plain map has them.
  void compare_all(std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t offset = begin; offset < end; ++offset) {
      if (set_.kind_at(offset) != plain_.kind_at(offset)) {
        part("kind at " + std::to_string(offset));
        return;
      }
      const std::uint32_t owner = plain_.owner(offset);
      if (owner != PlainSet::kNobody && set_.record_covering(offset) != owner) {
        part("record covering " + std::to_string(offset) + " is " +
             std::to_string(set_.record_covering(offset)) + ", not " + std::to_string(owner));
        return;
      }
    }
  }

  RelocatedSet& set() { return set_; }
  // Where the set first parted from the plain map; empty when it never did.
  const std::string& parted() const { return parted_; }

 private:
  void compare(const std::string& step, Found expected, Found found, std::uint32_t plain_first,
               std::uint32_t set_first) {
    if (found != expected) {
      part(step + " found " + found_name(found) + ", not " + found_name(expected));
    } else if (expected == Found::Overlap && set_first != plain_first) {
      part(step + " found the first covered byte at " + std::to_string(set_first) + ", not " +
           std::to_string(plain_first));
    }
  }
  void part(const std::string& why) {
    if (parted_.empty())
      parted_ = why;
  }

  PlainSet plain_;
  RelocatedSet set_;
  std::string parted_;
};

// The run starts at `place` in the block's third granule, so that a record
// can end just before it and another start just after it.
constexpr std::uint32_t kRunGranule = 2;
constexpr std::uint32_t kGranule = 8;
constexpr std::uint32_t kMaxGranules = 16;
constexpr std::uint32_t kBlockSize = (kRunGranule + kMaxGranules + 12) * kGranule;
constexpr std::uint32_t kProbeSize = 8;  // the smallest record

struct GranuleRun {
  bool continued;  // claimed after an 8-byte model just before it, or else reached
  std::uint32_t start;
  std::uint32_t size;
  std::uint32_t end() const { return start + size; }
};
std::string describe(const GranuleRun& run) {
  return std::string(run.continued ? "run claimed" : "record") + " at " +
         std::to_string(run.start) + ", " + std::to_string(run.size) + " bytes";
}

// Every run of 1 to 16 granules at every place: a record is 8 bytes or more,
// a run continuing one any length.
std::vector<GranuleRun> every_run() {
  std::vector<GranuleRun> runs;
  for (const bool continued : {false, true}) {
    for (std::uint32_t place = 0; place < kGranule; ++place) {
      const std::uint32_t start = kDataBlockOffset + kRunGranule * kGranule + place;
      for (std::uint32_t size = continued ? 1 : kProbeSize; place + size <= kMaxGranules * kGranule;
           ++size)
        runs.push_back({continued, start, size});
    }
  }
  return runs;
}

// Enters `run` into `pair` (a record, or the rest of an 8-byte one just
// before it) and says whether it went in.
bool enter(Pair& pair, const GranuleRun& run) {
  if (!run.continued)
    return pair.reach(run.start, RecordKind::Array, run.size) == Found::New;
  return pair.claim(run.start, run.size);
}

// What an 8-byte model at `probe` finds once `run` is in.
Found found_after(const GranuleRun& run, std::uint32_t probe) {
  const std::uint32_t first = run.continued ? run.start - kProbeSize : run.start;
  if (probe + kProbeSize <= first || probe >= run.end())
    return Found::New;
  if (probe != first)
    return Found::Overlap;
  return run.continued ? Found::Same : Found::OtherKind;
}

// Where the set is coarser than the plain map: a run shorter than a granule
// that continues a record's tail into the granule where a record entered
// before starts just after it is taken as overlapping that record. The walk
// continues a record by 16 bytes or more, which would overlap it.
bool coarser_than_plain(const GranuleRun& run, std::uint32_t probe, bool probe_first) {
  const auto granule = [](std::uint32_t offset) { return (offset - kDataBlockOffset) / kGranule; };
  return run.continued && probe_first && probe == run.end() && run.start % kGranule != 0 &&
         granule(run.start) == granule(run.end());
}

TEST(RelocatedSet, RecordOverEachByteOfARunIsFoundWhicheverComesFirst) {
  int reported = 0;
  for (const GranuleRun& run : every_run()) {
    // From a record that ends at the run's first byte to one that starts at
    // its last, and the two just beside it that share nothing with it.
    for (std::uint32_t probe = run.start - kProbeSize; probe <= run.end(); ++probe) {
      const bool overlaps = probe + kProbeSize > run.start && probe < run.end();
      for (const bool probe_first : {true, false}) {
        if (coarser_than_plain(run, probe, probe_first))
          continue;
        // Models of 8 bytes, so that the set finds where each ends.
        Pair pair(kBlockSize, FormatSa2);
        if (run.continued)
          pair.reach(run.start - kProbeSize, RecordKind::Model, kProbeSize);
        if (probe_first) {
          const Found probed = pair.reach(probe, RecordKind::Model, kProbeSize);
          const bool entered = enter(pair, run);
          // A probe over the head of a continued run is refused itself.
          if (probed == Found::New) {
            EXPECT_EQ(entered, !overlaps) << describe(run) << ", probe at " << probe << " first";
          }
        } else {
          EXPECT_TRUE(enter(pair, run)) << describe(run);
          EXPECT_EQ(pair.reach(probe, RecordKind::Model, kProbeSize), found_after(run, probe))
              << describe(run) << ", probe at " << probe << " after";
        }
        pair.compare_all(run.start - 2 * kGranule, run.end() + 2 * kGranule);
        if (!pair.parted().empty() && reported++ < 20) {
          ADD_FAILURE() << describe(run) << ", 8-byte model at " << probe << " entered "
                        << (probe_first ? "before" : "after") << " it: " << pair.parted();
        }
      }
    }
  }
}

// How the walk enters a record of 16-byte entries: an array whole, an array
// grown from its first entry, or a vertex list entry by entry, its count
// being the entries before its last.
enum class Entered { Whole, Grown, EntryByEntry };
const char* entered_name(Entered entered) {
  switch (entered) {
    case Entered::Whole:
      return "array";
    case Entered::Grown:
      return "grown array";
    case Entered::EntryByEntry:
      return "vertex list";
  }
  return "?";
}

void enter_entries(Pair& pair, Entered entered, std::uint32_t at, std::uint32_t entries) {
  constexpr std::uint32_t kEntry = sizeof(Sa2bMeshEntry);
  switch (entered) {
    case Entered::Whole:
      EXPECT_EQ(pair.reach(at, RecordKind::Array, entries * kEntry), Found::New);
      pair.set().set_count(at, entries);
      break;
    case Entered::Grown:
      EXPECT_EQ(pair.reach(at, RecordKind::Array, kEntry), Found::New);
      pair.set().set_count(at, 1);
      EXPECT_TRUE(pair.claim(at + kEntry, (entries - 1) * kEntry));
      pair.set().set_count(at, entries);
      break;
    case Entered::EntryByEntry:
      EXPECT_EQ(pair.reach(at, RecordKind::VertexList, kEntry), Found::New);
      for (std::uint32_t i = 1; i < entries; ++i)
        EXPECT_TRUE(pair.claim(at + i * kEntry, kEntry));
      if (entries > 1)
        pair.set().set_count(at, entries - 1);
      break;
  }
}

// A record of 1 to 8 entries, then a node at every place after it: the
// node's first granule may be the record's last, and what each holds there
// must not hide the other, nor where the first ends.
TEST(RelocatedSet, RecordsThatShareAGranuleBothGoIn) {
  int reported = 0;
  for (std::uint32_t place = 0; place < kGranule; ++place) {
    const std::uint32_t first = kDataBlockOffset + kRunGranule * kGranule + place;
    for (std::uint32_t entries = 1; entries <= 8; ++entries) {
      for (const Entered entered : {Entered::Whole, Entered::Grown, Entered::EntryByEntry}) {
        if (entered == Entered::Grown && entries == 1)
          continue;
        const std::uint32_t end = first + entries * sizeof(Sa2bMeshEntry);
        for (std::uint32_t node = end; node < end + kGranule; ++node) {
          Pair pair(kBlockSize, FormatSa2b);
          enter_entries(pair, entered, first, entries);
          EXPECT_EQ(pair.reach(node, RecordKind::Node, sizeof(ObjectNode)), Found::New);
          // Each is still there: its last byte and its first are covered.
          for (const std::uint32_t probe : {end - kProbeSize, end - 1, node, node + 1})
            pair.reach(probe, RecordKind::Model, kProbeSize);
          pair.compare_all(kDataBlockOffset, kDataBlockOffset + kBlockSize);
          if (!pair.parted().empty() && reported++ < 20) {
            ADD_FAILURE() << entered_name(entered) << " of " << entries << " entries at " << first
                          << ", then a node at " << node << ": " << pair.parted();
          }
        }
      }
    }
  }
}

// What the set keeps about a record in its inner granules (a count, a node's
// cost) must still read as covered to every record that reaches into it.
TEST(RelocatedSet, WhatARecordKeepsLeavesItsBytesCovered) {
  for (std::uint32_t place = 0; place < kGranule; ++place) {
    const std::uint32_t node = kDataBlockOffset + kRunGranule * kGranule + place;
    const std::uint32_t array = node + sizeof(ObjectNode) + kGranule;
    constexpr std::uint32_t kArraySize = 4 * sizeof(Sa2bMeshEntry);
    for (std::uint32_t probe = node; probe < array + kArraySize; ++probe) {
      if (probe >= node + sizeof(ObjectNode) && probe < array)
        continue;
      Pair pair(kBlockSize, FormatSa2b);
      pair.reach(node, RecordKind::Node, sizeof(ObjectNode));
      pair.reach(array, RecordKind::Array, kArraySize);
      pair.set().set_cost(node, NodeCost{(1u << 26) - 1, 1024});
      pair.set().set_count(array, 0x7E);
      pair.reach(probe, RecordKind::Model, kProbeSize);
      pair.compare_all(kDataBlockOffset, kDataBlockOffset + kBlockSize);
      EXPECT_EQ(pair.parted(), "") << "node at " << node << ", probe at " << probe;
    }
  }
}

// A node's cost lies in the bits of its inner granules and its start byte:
// each field at its largest and smallest, the top bit set and clear.
TEST(RelocatedSet, NodeCostsKeepEveryBit) {
  const NodeCost costs[] = {{1, 1},
                            {1, 1024},
                            {(1u << 26) - 1, 1},
                            {1u << 25, 2},
                            {(1u << 25) - 1, 1023},
                            {(1u << 26) - 1, 1024},
                            {0x2AAAAAA, 0x155}};
  for (std::uint32_t place = 0; place < kGranule; ++place) {
    const std::uint32_t node = kDataBlockOffset + place;
    for (const NodeCost& cost : costs) {
      RelocatedSet set;
      set.cover(2 * sizeof(ObjectNode), FormatSa1);
      std::uint32_t unused;
      ASSERT_EQ(set.reach(node, RecordKind::Node, sizeof(ObjectNode), unused), Found::New);
      EXPECT_TRUE(set.in_progress(node));
      set.finish(node);
      EXPECT_FALSE(set.in_progress(node));
      EXPECT_FALSE(set.has_cost(node));
      set.set_cost(node, cost);
      EXPECT_TRUE(set.has_cost(node));
      EXPECT_FALSE(set.in_progress(node));
      EXPECT_EQ(set.cost(node).reads, cost.reads) << "at place " << place;
      EXPECT_EQ(set.cost(node).nesting, cost.nesting) << "at place " << place;
      // Still a node to the walk, whatever its top bit.
      EXPECT_EQ(set.kind_at(node), RecordKind::Node);
      EXPECT_EQ(set.reach(node, RecordKind::Node, sizeof(ObjectNode), unused), Found::Same);
      EXPECT_EQ(set.reach(node, RecordKind::Model, sizeof(Sa1Model), unused), Found::OtherKind);
    }
  }
}

// A count under 0x7F lies in the record's first inner granule, a larger one
// in the table, which grows as it fills; each must come back as it was set,
// and moves between the granule and the table when set again.
TEST(RelocatedSet, CountsComeBackAsSetAcrossTheTable) {
  constexpr std::uint32_t kBorders[] = {1, 0x7E, 0x7F, 0x80, 0xFFFF, 0xFFFFFFFF};
  constexpr std::uint32_t kRecords = 200;  // past the table's first sizes
  constexpr std::uint32_t kSize = sizeof(Sa2bMeshEntry);
  const auto offset = [](std::uint32_t i) { return kDataBlockOffset + i * kSize; };
  const auto first_count = [&](std::uint32_t i) {
    return i < std::size(kBorders) ? kBorders[i] : 0x7F + i;
  };
  const auto second_count = [](std::uint32_t i) { return i % 2 == 0 ? 0x7E - i % 7 : 0x100 + i; };
  RelocatedSet set;
  set.cover(kRecords * kSize, FormatSa2b);
  std::uint32_t unused;
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    ASSERT_EQ(set.reach(offset(i), RecordKind::Array, kSize, unused), Found::New);
    EXPECT_EQ(set.count(offset(i)), 0u);
    set.set_count(offset(i), first_count(i));
  }
  for (std::uint32_t i = 0; i < kRecords; ++i)
    EXPECT_EQ(set.count(offset(i)), first_count(i)) << "record " << i;
  for (std::uint32_t i = 0; i < kRecords; ++i)
    set.set_count(offset(i), second_count(i));
  for (std::uint32_t i = 0; i < kRecords; ++i)
    EXPECT_EQ(set.count(offset(i)), second_count(i)) << "record " << i;
}

}  // namespace
}  // namespace oza::testing
