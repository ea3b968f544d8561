#pragma once
// The relocation walk of one load: rewrites every reference that the node tree
// reaches from a file offset into an address, checking what the game will
// read by following it, and stops on the first reference that breaks a rule.
// A part of the reader's loading sequence that keeps the names the sequence
// gives its steps; it changes nothing of the reader but `relocated`.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "byte_view.h"
#include "data_block.h"
#include "load_problem.h"
#include "model_file_reader.h"
#include "model_format.h"
#include "model_nodes.h"
#include "relocated_set.h"

namespace oza {

// What one drawing of a tree may cost the game, which follows a node's child
// and sibling by nested calls and reads a shared record once per path to it.
// Nesting: the most nodes on a path of child and sibling steps from the root
// (1,024 frames of a few hundred bytes fit the game thread's 1 MiB stack).
// Reads: the nodes, models and model elements (meshsets, mesh entries, vertex
// entries before the ending one) that one drawing reads, counted once per
// path. No real model comes near either; a file past one would crash or hang
// the game, so the load refuses it.
inline constexpr std::uint32_t kMaxNesting = 1024;
inline constexpr std::uint32_t kMaxReads = std::uint32_t{1} << 26;

// Whether a walk first gathers the order in which it will enter the nodes, so
// that it can prefetch the records of nodes well ahead of the one it is at:
// by the data block's size (what a load does: a block from kGatherFrom bytes
// on, since the first pass costs more than it gains on a block that the
// last-level cache mostly holds: 16 MiB took 1.44 times as long with it),
// always, or never. Either way the walk gives the same results; the two last
// are there to compare the walks. For the whole process.
enum class Gathering { BySize, Always, Never };
void set_gathering(Gathering gathering);
inline constexpr std::uint32_t kGatherFrom = std::uint32_t{1} << 25;

// Sees the relocation walk as it happens, then the chunk list, for tools and
// tests. Offsets are file offsets. Calls come in walk order; the walk rewrites
// a field once at most, since a record that shares bytes with one entered
// before stops the load before it is relocated. A load that stops has told
// all it did up to the reference that stopped it.
class WalkObserver {
 public:
  virtual void node_entered(std::uint32_t node_offset) = 0;
  virtual void model_entered(std::uint32_t model_offset) = 0;
  virtual void reference_rewritten(std::uint32_t field_offset, std::uint32_t target_offset) = 0;
  // The `size` bytes at `offset` that an array or vertex list (`kind`) now
  // covers: a whole vertex list, its ending entry too; an array's elements,
  // or the rest of them when a model names it again with more.
  virtual void extent_entered(RecordKind kind, std::uint32_t offset, std::uint32_t size) = 0;
  // A whole chunk of the chunk list, read after a walk that relocated the
  // tree: its tag, the file offset of its 8-byte head, and its payload's size.
  virtual void chunk_read(std::uint32_t tag, std::uint64_t offset, std::uint32_t size) = 0;
  // The nodes that the walk will enter, in that order as far as it gets,
  // when it gathered them first (Gathering above): told before the root is
  // entered, and not at all when the first pass gave up.
  virtual void order_gathered(std::span<const std::uint32_t> nodes) { static_cast<void>(nodes); }

 protected:
  ~WalkObserver() = default;
};

// "the data block (file offsets 0x10 to E)", as problem messages name it.
std::string block_extent(const BlockView& block);

class ModelFileReader::Walk {
 public:
  // Prepares a walk of the tree in `block`, a data block in `format` whose
  // file offset v lies at address base + v, which tells `observer` (when not
  // null) what it does. Enters what it finds in `relocated`, which it
  // prepares (an eighth of the block's size) and the load empties after it.
  Walk(BlockView block, std::uint32_t base, ModelFormat format, RelocatedSet& relocated,
       WalkObserver* observer);

  // Relocates the whole tree from `root`, a node in the block: nothing when
  // every reference was rewritten, else why the walk stopped (the block then
  // holds the references rewritten so far).
  std::optional<LoadProblem> RelocateNode(ObjectNode* root);

  // What one drawing of the tree walked costs the game (kMaxNesting above).
  std::uint32_t nesting() const { return nesting_; }
  std::uint32_t reads() const { return static_cast<std::uint32_t>(reads_); }

 private:
  bool RelocateTree(std::uint32_t root);
  ScratchVector<std::uint32_t> GatherOrder(std::uint32_t root) const;
  void Entering(std::uint32_t node);
  // Each prefetches a record that lies in the block, or does nothing.
  bool Prefetch(std::uint32_t offset, std::uint32_t size) const;
  void PrefetchWithMap(std::uint32_t offset, std::uint32_t size) const;
  void PrefetchModelParts(std::uint32_t model) const;
  // Each returns false when it stopped the walk. `reads` is what the game
  // reads in the model: the record and its elements, nothing for no model.
  bool RelocateModel(std::uint32_t field, std::uint32_t& reads);
  bool RelocateSa1Model(std::uint32_t model);
  bool RelocateSa2bModel(std::uint32_t model);
  bool RelocateVertexList(std::uint32_t field);
  bool RelocateArray(std::uint32_t field, std::uint32_t count, std::uint32_t element_size,
                     std::initializer_list<std::uint32_t> element_references);
  bool RelocatePlain(std::uint32_t field);
  std::uint32_t ElementsRead(std::uint32_t model);
  std::uint32_t ModelReads(std::uint32_t model);
  NodeCost FinishedCost(std::uint32_t node);
  std::uint32_t mesh_count(std::uint32_t model, std::uint32_t count_field) const;
  bool RelocateReference(std::uint32_t field, std::uint64_t target_size, RecordKind kind,
                         std::uint32_t& target);
  // Says why the walk stops; returns false.
  bool Stop(ProblemKind kind, std::uint32_t field, std::string message);
  bool StopOutsideBlock(RecordKind kind, std::uint32_t field, std::uint32_t target,
                        std::uint64_t target_size);

  // What a tracked reference finds at its target.
  enum class Reach { New, Seen, Stopped };
  Reach ReachRecord(std::uint32_t field, std::uint32_t target, RecordKind kind, std::uint64_t size);
  void StopSharedKind(std::uint32_t field, std::uint32_t target, RecordKind kind, RecordKind found);
  bool StopOverlap(std::uint32_t field, std::uint32_t target, RecordKind kind, std::uint32_t offset,
                   std::uint32_t first_covered);
  void StopCycle(const char* reference, std::uint32_t field, std::uint32_t node);
  bool StopNesting(const char* reference, std::uint32_t field, std::uint32_t node,
                   std::uint32_t path);
  bool StopReads(const char* reference, std::uint32_t field, std::uint32_t node);

  const BlockView block_;
  const std::uint32_t base_;
  const ModelFormat format_;
  RelocatedSet& relocated_;
  WalkObserver* const observer_;
  std::optional<LoadProblem> problem_;
  // The most nodes on a path so far, and the reads of the tree so far: each
  // new node's own, and a finished node's whole cost at each further
  // reference to it. Both stop the walk past their limits, so neither wraps.
  std::uint32_t nesting_ = 0;
  std::uint64_t reads_ = 0;
  std::vector<std::uint32_t> unmeasured_;  // FinishedCost()'s stack, kept between calls
  // What GatherOrder() found, empty when it did not run or gave up, and how
  // many of those nodes the walk has entered.
  ScratchVector<std::uint32_t> order_;
  std::size_t entered_ = 0;
};

}  // namespace oza
