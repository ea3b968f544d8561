// The relocation walk: rewrites every reference that the node tree reaches
// from a file offset into the 32-bit address of its target, in place.
//
// Before a field is read or rewritten, the whole record that holds it must lie
// in the data block, and every reference must designate a byte of the block.
// And since the game follows the tree afterwards, every record must be read as
// one kind only, no two records may share bytes (relocating one would rewrite
// a field of the other after it was read), an array is relocated as far as any
// model that names it counts, and no child or sibling reference may lead back
// into a node still being walked (the game would draw the tree for ever). A
// file that breaks any of this stops the load, so no file can make the walk
// or the game touch memory outside the block or follow an unrelocated offset.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <string>
#include <vector>

#include "byte_view.h"
#include "hex.h"
#include "model_file_reader.h"
#include "model_format.h"
#include "relocation_walk.h"
#include "text_hash.h"

namespace oza {

namespace {

const char* kind_name(RecordKind kind) {
  switch (kind) {
    case RecordKind::Node:
      return "node";
    case RecordKind::Model:
      return "model";
    case RecordKind::Array:
      return "array";
    case RecordKind::VertexList:
      return "vertex list";
    case RecordKind::None:
      break;
  }
  return "plain";
}

// The problem of a reference whose target of `kind` does not fit in the block.
ProblemKind outside_block(RecordKind kind) {
  switch (kind) {
    case RecordKind::Node:
      return ProblemKind::NodeOutsideBlock;
    case RecordKind::Model:
      return ProblemKind::ModelOutsideBlock;
    case RecordKind::Array:
      return ProblemKind::ArrayOutsideBlock;
    case RecordKind::VertexList:
      return ProblemKind::VertexListOutsideBlock;
    case RecordKind::None:
      break;
  }
  return ProblemKind::ReferenceOutsideBlock;
}

std::uint32_t model_size(ModelFormat format) {
  switch (format) {
    case FormatSa1:
      return sizeof(Sa1Model);
    case FormatSa2:
      return sizeof(Sa2Model);
    case FormatSa2b:
      return sizeof(Sa2bModel);
    case FormatNone:
      break;
  }
  return 0;
}

// A granule's start byte: the place of the record start in the granule and
// the record's kind. 0: no start.
constexpr std::uint32_t kGranule = 8;
constexpr std::uint32_t kChunk = 64;
constexpr std::uint8_t kPlaceMask = 0x07;
constexpr int kKindShift = 3;
constexpr std::uint8_t kKindMask = 0x38;

// A record of 16 bytes or more wholly holds the granules after its start
// granule, whose start bytes no record can use: they are marked as inner
// bytes and hold 7 bits each of what the set keeps about the record.
constexpr std::uint8_t kInner = 0x80;
constexpr std::uint8_t kInnerBits = 0x7F;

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
static_assert(kCostBytes * kGranule + kGranule <= sizeof(ObjectNode));
static_assert(sizeof(Sa1Model) >= 2 * kGranule && sizeof(Sa2bModel) >= 2 * kGranule &&
              sizeof(Sa2bVertexEntry) >= 2 * kGranule && sizeof(Sa2bMeshEntry) >= 2 * kGranule &&
              sizeof(Sa1Meshset) >= 2 * kGranule);

std::uint32_t index_of(std::uint32_t offset) {
  return offset - kDataBlockOffset;
}

// The first granule after the one where the record at `offset` starts.
std::uint32_t inner_granule(std::uint32_t offset) {
  return index_of(offset) / kGranule + 1;
}

// The kind of the record that a granule's `start` byte says begins at
// `place` in the granule; None when none does.
RecordKind kind_starting(std::uint8_t start, std::uint32_t place) {
  if ((start & kPlaceMask) != place || (start & kInner) != 0)
    return RecordKind::None;
  return static_cast<RecordKind>((start & kKindMask) >> kKindShift);
}

// The bits of the `span` bytes (1 to 64) from bit `bit` of a chunk on.
std::uint64_t chunk_mask(std::uint64_t bit, std::uint64_t span) {
  return (~std::uint64_t{0} >> (kChunk - span)) << bit;
}

}  // namespace

void RelocatedSet::cover(std::uint32_t size) {
  chunks_.assign((std::size_t{size} + kChunk - 1) / kChunk, Chunk{});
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

bool RelocatedSet::claim(std::uint32_t offset, std::uint64_t size, std::uint32_t& first_covered) {
  const std::uint32_t index = index_of(offset);
  return claim_in(index, &chunks_[index / kChunk], size, first_covered);
}

void RelocatedSet::mark_start(std::uint32_t offset, RecordKind kind) {
  start_of(offset) = static_cast<std::uint8_t>(index_of(offset) % kGranule |
                                               static_cast<std::uint8_t>(kind) << kKindShift);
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
  std::vector<Chunk>().swap(chunks_);
  std::vector<Count>().swap(counts_);
  counted_ = 0;
}

// Rewrites the reference at `field` in place and returns its target's file
// offset in `target` (0 for none). The target must have room for
// `target_size` bytes in the block, at least one.
//
// Inline, with the problem's message made elsewhere: the walk runs this for
// every reference, and inlined it takes a quarter less time on a large tree.
inline bool ModelFileReader::Walk::RelocateReference(std::uint32_t field, std::uint64_t target_size,
                                                     RecordKind kind, std::uint32_t& target) {
  target = block_.read_u32(field);
  if (target == 0)
    return true;
  if (!block_.contains(target, target_size))
    return StopOutsideBlock(kind, field, target, target_size);
  block_.write_u32(field, base_ + target);
  if (observer_ != nullptr)
    observer_->reference_rewritten(field, target);
  return true;
}

bool ModelFileReader::Walk::StopOutsideBlock(RecordKind kind, std::uint32_t field,
                                             std::uint32_t target, std::uint64_t target_size) {
  return reader_.Stop(outside_block(kind), field,
                      std::string(kind_name(kind)) + " reference at " + hex(field) +
                          " designates " + hex(target) + ", where " + hex(target_size) +
                          " bytes do not fit in the data block (file offsets 0x10 to " +
                          hex(block_.end_offset()) + ")");
}

bool ModelFileReader::Walk::RelocatePlain(std::uint32_t field) {
  std::uint32_t target;
  return RelocateReference(field, 1, RecordKind::None, target);
}

// What a tracked reference at `field` finds at `target`: Seen when a record
// of the same kind was entered there, New when nothing was (it is entered
// now). A record of another kind stops the load, since the game would read its
// bytes as this kind; so does one that shares bytes with it, since relocating
// one could rewrite a field of the other after it was read.
inline ModelFileReader::Walk::Reach ModelFileReader::Walk::ReachRecord(std::uint32_t field,
                                                                       std::uint32_t target,
                                                                       RecordKind kind,
                                                                       std::uint64_t size) {
  std::uint32_t first_covered;
  switch (relocated_.reach(target, kind, size, first_covered)) {
    case RelocatedSet::Found::New:
      return Reach::New;
    case RelocatedSet::Found::Same:
      return Reach::Seen;
    case RelocatedSet::Found::OtherKind:
      StopSharedKind(field, target, kind, relocated_.kind_at(target));
      return Reach::Stopped;
    case RelocatedSet::Found::Overlap:
      StopOverlap(field, target, kind, target, first_covered);
      return Reach::Stopped;
  }
  return Reach::Stopped;
}

// The messages, made out of line: the walk's hot path only tests.
void ModelFileReader::Walk::StopSharedKind(std::uint32_t field, std::uint32_t target,
                                           RecordKind kind, RecordKind found) {
  reader_.Stop(ProblemKind::SharedRecordKind, field,
               std::string(kind_name(kind)) + " reference at " + hex(field) + " designates " +
                   hex(target) + ", which the tree already uses as a " + kind_name(found));
}

bool ModelFileReader::Walk::StopOverlap(std::uint32_t field, std::uint32_t target, RecordKind kind,
                                        std::uint32_t offset, std::uint32_t first_covered) {
  const std::uint32_t other = relocated_.record_covering(first_covered);
  return reader_.Stop(ProblemKind::RecordsOverlap, field,
                      std::string(kind_name(kind)) + " reference at " + hex(field) +
                          " designates " + hex(target) + ", whose bytes from " + hex(offset) +
                          " overlap the " + kind_name(relocated_.kind_at(other)) + " at " +
                          hex(other));
}

void ModelFileReader::Walk::StopCycle(const char* reference, std::uint32_t field,
                                      std::uint32_t node) {
  reader_.Stop(ProblemKind::NodeCycle, field,
               std::string(reference) + " reference at " + hex(field) +
                   " leads back to the node at " + hex(node) +
                   ", whose walk is still in progress: the node hierarchy has a cycle");
}

bool ModelFileReader::Walk::StopNesting(const char* reference, std::uint32_t field,
                                        std::uint32_t node, std::uint32_t path) {
  return reader_.Stop(ProblemKind::NestingTooDeep, field,
                      std::string(reference) + " reference at " + hex(field) +
                          " leads to the node at " + hex(node) + ", which makes a path of " +
                          std::to_string(path) +
                          " nodes from the root by child and sibling references: the game "
                          "nests a call for each, and takes at most " +
                          std::to_string(kMaxNesting));
}

bool ModelFileReader::Walk::StopReads(const char* reference, std::uint32_t field,
                                      std::uint32_t node) {
  return reader_.Stop(ProblemKind::TooManyReads, field,
                      std::string(reference) + " reference at " + hex(field) +
                          " leads to the node at " + hex(node) +
                          ", which brings what one drawing of the tree reads to " +
                          std::to_string(reads_) +
                          " nodes, models and elements (shared ones once per path to them): "
                          "more than the " +
                          std::to_string(kMaxReads) + " the game may read");
}

// A recursive walk would nest one call per tree level and overflow the game
// thread's stack on a deep tree; `pending` holds what those calls would: the
// nodes whose child subtree is being walked and whose sibling step is still to
// come. The order of reads, rewrites and entries is the recursive walk's.
//
// The game draws a tree by that same recursion, so a child or sibling
// reference to a node whose walk is still in progress (an ancestor, an earlier
// node of the sibling chain it is on or of an ancestor's, the root) would make
// it draw forever: such a cycle stops the load. `walking` holds those nodes:
// the path from the root, each node the child or sibling of the one before.
//
// The game may take either step by a nested call and reads a shared node once
// per path to it, so a path may hold at most kMaxNesting nodes and a drawing
// read at most kMaxReads records. Each node counts its own reads when its
// model is read; once its subtree and the rest of its sibling chain are done
// it is finished, and a further reference to it counts the cost of all that.
bool ModelFileReader::Walk::RelocateNode(ObjectNode* start) {
  std::vector<std::uint32_t> walking;
  std::vector<std::size_t> pending;  // places in `walking`
  // The reference that entered the node being walked.
  const char* entered_as = "root offset";
  std::uint32_t entered_by = offsetof(FileHeader, root_offset);

  // A further reference from the node being walked to a finished node.
  const auto reach_finished = [&](const char* reference, std::uint32_t field, std::uint32_t node) {
    const NodeCost cost = FinishedCost(node);
    const auto path = static_cast<std::uint32_t>(walking.size() + cost.nesting);
    if (path > kMaxNesting)
      return StopNesting(reference, field, node, path);
    nesting_ = std::max(nesting_, path);
    reads_ += cost.reads;
    if (reads_ > kMaxReads)
      return StopReads(reference, field, node);
    return true;
  };

  // The node that a child or sibling reference at `field` names: New when it
  // is to be walked now, Seen when there is none or it was walked before.
  const auto reach_node = [&](const char* reference, std::uint32_t field, std::uint32_t node) {
    if (node == 0)
      return Reach::Seen;
    const Reach reach = ReachRecord(field, node, RecordKind::Node, sizeof(ObjectNode));
    if (reach == Reach::New) {
      const auto path = static_cast<std::uint32_t>(walking.size() + 1);
      if (path > kMaxNesting) {
        StopNesting(reference, field, node, path);
        return Reach::Stopped;
      }
      nesting_ = std::max(nesting_, path);
      walking.push_back(node);
      entered_as = reference;
      entered_by = field;
      if (observer_ != nullptr)
        observer_->node_entered(node);
    }
    if (reach == Reach::Seen) {
      if (relocated_.in_progress(node)) {
        StopCycle(reference, field, node);
        return Reach::Stopped;
      }
      if (!reach_finished(reference, field, node))
        return Reach::Stopped;
    }
    return reach;
  };

  const std::uint32_t root = block_.offset_of(start);
  std::uint32_t unused;
  relocated_.reach(root, RecordKind::Node, sizeof(ObjectNode), unused);  // the first record
  walking.push_back(root);
  nesting_ = 1;
  if (observer_ != nullptr)
    observer_->node_entered(root);
  std::uint32_t node = root;
  for (;;) {
    std::uint32_t model_reads;
    if (!RelocateModel(node + offsetof(ObjectNode, model), model_reads))
      return false;
    reads_ += 1 + model_reads;
    if (reads_ > kMaxReads)
      return StopReads(entered_as, entered_by, node);

    const std::uint32_t child_field = node + offsetof(ObjectNode, child);
    std::uint32_t child;
    if (!RelocateReference(child_field, sizeof(ObjectNode), RecordKind::Node, child)) {
      return false;
    }
    const Reach child_reach = reach_node("child", child_field, child);
    if (child_reach == Reach::Stopped)
      return false;
    if (child_reach == Reach::New) {
      pending.push_back(walking.size() - 2);
      node = child;
      continue;
    }

    // The sibling step of this node, then of each pending node whose child
    // subtree has just been finished.
    for (;;) {
      const std::uint32_t sibling_field = node + offsetof(ObjectNode, sibling);
      std::uint32_t sibling;
      if (!RelocateReference(sibling_field, sizeof(ObjectNode), RecordKind::Node, sibling)) {
        return false;
      }
      const Reach sibling_reach = reach_node("sibling", sibling_field, sibling);
      if (sibling_reach == Reach::Stopped)
        return false;
      if (sibling_reach == Reach::New) {
        node = sibling;
        break;
      }
      // This sibling chain is done, and with it the pending node's subtree.
      if (pending.empty())
        return true;
      const std::size_t parent = pending.back();
      pending.pop_back();
      for (; walking.size() > parent + 1; walking.pop_back())
        relocated_.finish(walking.back());
      node = walking.back();
    }
  }
}

// The cost of the finished node at `node`. Most nodes are named once and
// never need one, so it is worked out only here, when a further reference
// names the node: over the node's subtree, whose nodes are all finished (a
// reference from one of them to a node in progress would have been a cycle),
// each node's cost kept in the set, so that each is worked out once.
NodeCost ModelFileReader::Walk::FinishedCost(std::uint32_t node) {
  // A node that links to `field`'s target; 0 for none.
  const auto linked = [&](std::uint32_t field) {
    const std::uint32_t address = block_.read_u32(field);
    return address == 0 ? 0 : address - base_;
  };
  std::vector<std::uint32_t>& unmeasured = unmeasured_;
  unmeasured.assign(1, node);
  while (!unmeasured.empty()) {
    const std::uint32_t at = unmeasured.back();
    const std::uint32_t next[] = {linked(at + offsetof(ObjectNode, child)),
                                  linked(at + offsetof(ObjectNode, sibling))};
    bool ready = true;
    for (const std::uint32_t step : next) {
      if (step != 0 && !relocated_.has_cost(step)) {
        unmeasured.push_back(step);
        ready = false;
      }
    }
    if (!ready)
      continue;
    unmeasured.pop_back();
    const std::uint32_t model = linked(at + offsetof(ObjectNode, model));
    NodeCost cost{1 + (model == 0 ? 0 : ModelReads(model)), 1};
    for (const std::uint32_t step : next) {
      if (step != 0) {
        const NodeCost after = relocated_.cost(step);
        cost.reads += after.reads;
        cost.nesting = std::max<std::uint16_t>(cost.nesting, after.nesting + 1);
      }
    }
    relocated_.set_cost(at, cost);
  }
  return relocated_.cost(node);
}

// What the game reads of the relocated model at `model`: the record and the
// elements that its own counts give.
std::uint32_t ModelFileReader::Walk::ModelReads(std::uint32_t model) {
  return 1 + (format_ == FormatSa2 ? 0 : relocated_.count(model));
}

bool ModelFileReader::Walk::RelocateModel(std::uint32_t field, std::uint32_t& reads) {
  reads = 0;
  const std::uint32_t size = model_size(format_);
  std::uint32_t model;
  if (!RelocateReference(field, size, RecordKind::Model, model))
    return false;
  if (model == 0)
    return true;
  const Reach reach = ReachRecord(field, model, RecordKind::Model, size);
  if (reach == Reach::Stopped)
    return false;
  if (reach == Reach::New) {
    if (observer_ != nullptr)
      observer_->model_entered(model);
    bool relocated = true;
    switch (format_) {
      case FormatSa1:
        relocated = RelocateSa1Model(model);
        break;
      case FormatSa2:
        relocated = RelocatePlain(model + offsetof(Sa2Model, ref_a)) &&
                    RelocatePlain(model + offsetof(Sa2Model, ref_b));
        break;
      case FormatSa2b:
        relocated = RelocateSa2bModel(model);
        break;
      case FormatNone:
        break;
    }
    if (!relocated)
      return false;
    if (const std::uint32_t elements = ElementsRead(model); elements != 0)
      relocated_.set_count(model, elements);
  }
  reads = ModelReads(model);
  return true;
}

// The elements that the game reads in the model at `model`, just relocated,
// by its own counts: none through a null array.
std::uint32_t ModelFileReader::Walk::ElementsRead(std::uint32_t model) const {
  const auto through = [&](std::uint32_t array_field, std::uint32_t count) {
    return block_.read_u32(model + array_field) == 0 ? 0 : count;
  };
  switch (format_) {
    case FormatSa1:
      return through(offsetof(Sa1Model, meshset_array),
                     block_.read_u16(model + offsetof(Sa1Model, meshset_count)));
    case FormatSa2b: {
      const std::uint32_t list = block_.read_u32(model + offsetof(Sa2bModel, vertex_list));
      return (list == 0 ? 0 : relocated_.count(list - base_)) +
             through(offsetof(Sa2bModel, meshes_a),
                     mesh_count(model, offsetof(Sa2bModel, mesh_count_a))) +
             through(offsetof(Sa2bModel, meshes_b),
                     mesh_count(model, offsetof(Sa2bModel, mesh_count_b)));
    }
    case FormatSa2:
    case FormatNone:
      break;
  }
  return 0;
}

// An SA2B mesh count: 0 or less is no element at all.
std::uint32_t ModelFileReader::Walk::mesh_count(std::uint32_t model,
                                                std::uint32_t count_field) const {
  const auto count = static_cast<std::int16_t>(block_.read_u16(model + count_field));
  return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

// Relocates the tracked array reference at `field` and the listed plain
// references of the array's first `count` elements that no earlier reference
// to the same array relocated: the game reads as many elements as the model
// that names the array says, so an array named again with more elements has
// the rest relocated now. An array of no element is nothing to the game:
// its reference still designates a byte of the block like any other, but it
// enters nothing, and a later reference to it comes first.
bool ModelFileReader::Walk::RelocateArray(std::uint32_t field, std::uint32_t count,
                                          std::uint32_t element_size,
                                          std::initializer_list<std::uint32_t> element_references) {
  const std::uint64_t size = std::uint64_t{count} * element_size;
  std::uint32_t array;
  if (!RelocateReference(field, std::max<std::uint64_t>(size, 1), RecordKind::Array, array))
    return false;
  if (array == 0 || count == 0)
    return true;

  std::uint32_t first_new = 0;
  switch (ReachRecord(field, array, RecordKind::Array, size)) {
    case Reach::Stopped:
      return false;
    case Reach::New:
      break;
    case Reach::Seen: {
      first_new = relocated_.count(array);
      if (count <= first_new)
        return true;
      const auto grown =
          static_cast<std::uint32_t>(array + std::uint64_t{first_new} * element_size);
      const std::uint64_t grown_size = std::uint64_t{count - first_new} * element_size;
      std::uint32_t first_covered;
      if (!relocated_.claim(grown, grown_size, first_covered))
        return StopOverlap(field, array, RecordKind::Array, grown, first_covered);
      break;
    }
  }
  relocated_.set_count(array, count);
  for (std::uint64_t i = first_new; i < count; ++i) {
    const auto element = static_cast<std::uint32_t>(array + i * element_size);
    for (std::uint32_t reference : element_references) {
      if (!RelocatePlain(element + reference))
        return false;
    }
  }
  return true;
}

bool ModelFileReader::Walk::RelocateSa1Model(std::uint32_t model) {
  const std::uint16_t meshset_count = block_.read_u16(model + offsetof(Sa1Model, meshset_count));
  return RelocatePlain(model + offsetof(Sa1Model, ref_a)) &&
         RelocatePlain(model + offsetof(Sa1Model, ref_b)) &&
         RelocateArray(
             model + offsetof(Sa1Model, meshset_array), meshset_count, sizeof(Sa1Meshset),
             {offsetof(Sa1Meshset, ref_a), offsetof(Sa1Meshset, ref_b), offsetof(Sa1Meshset, ref_c),
              offsetof(Sa1Meshset, ref_d), offsetof(Sa1Meshset, ref_e)}) &&
         RelocatePlain(model + offsetof(Sa1Model, ref_c));
}

bool ModelFileReader::Walk::RelocateVertexList(std::uint32_t field) {
  std::uint32_t list;
  if (!RelocateReference(field, sizeof(Sa2bVertexEntry), RecordKind::VertexList, list)) {
    return false;
  }
  if (list == 0)
    return true;
  // A list entered before is the same list: its end is where it was.
  const RecordKind found = relocated_.kind_at(list);
  if (found == RecordKind::VertexList)
    return true;

  if (found != RecordKind::None) {
    StopSharedKind(field, list, RecordKind::VertexList, found);
    return false;
  }

  // No count: the list runs to the first entry whose kind byte ends it, and
  // that entry too is part of the list and must lie in the block. Each entry
  // is claimed before its kind byte is read: a byte of another record may
  // hold a relocated address, and the list's end must not depend on where the
  // block lies.
  std::uint64_t end = list;
  for (;; end += sizeof(Sa2bVertexEntry)) {
    if (!block_.contains(end, sizeof(Sa2bVertexEntry))) {
      return reader_.Stop(ProblemKind::VertexListOutsideBlock, field,
                          "vertex list reference at " + hex(field) + " designates " + hex(list) +
                              ", a list with no whole entry of kind 0xFF before the data "
                              "block's end at " +
                              hex(block_.end_offset()));
    }
    const auto entry = static_cast<std::uint32_t>(end);
    std::uint32_t first_covered;
    if (!relocated_.claim(entry, sizeof(Sa2bVertexEntry), first_covered))
      return StopOverlap(field, list, RecordKind::VertexList, entry, first_covered);
    if (block_.read_u8(end + offsetof(Sa2bVertexEntry, kind)) == kVertexListEnd)
      break;
  }
  relocated_.mark_start(list, RecordKind::VertexList);
  if (end != list)  // an absent count is 0
    relocated_.set_count(list, static_cast<std::uint32_t>((end - list) / sizeof(Sa2bVertexEntry)));
  for (std::uint64_t entry = list; entry < end; entry += sizeof(Sa2bVertexEntry)) {
    if (!RelocatePlain(static_cast<std::uint32_t>(entry + offsetof(Sa2bVertexEntry, ref_a))))
      return false;
  }
  return true;
}

bool ModelFileReader::Walk::RelocateSa2bModel(std::uint32_t model) {
  return RelocateVertexList(model + offsetof(Sa2bModel, vertex_list)) &&
         RelocateArray(model + offsetof(Sa2bModel, meshes_a),
                       mesh_count(model, offsetof(Sa2bModel, mesh_count_a)), sizeof(Sa2bMeshEntry),
                       {offsetof(Sa2bMeshEntry, ref_b), offsetof(Sa2bMeshEntry, ref_a)}) &&
         RelocateArray(model + offsetof(Sa2bModel, meshes_b),
                       mesh_count(model, offsetof(Sa2bModel, mesh_count_b)), sizeof(Sa2bMeshEntry),
                       {offsetof(Sa2bMeshEntry, ref_b), offsetof(Sa2bMeshEntry, ref_a)});
}

}  // namespace oza
