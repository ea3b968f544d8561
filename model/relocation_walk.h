#pragma once
// The relocation walk of one load (model_nodes.cpp): what it works on is set
// once, when the load makes it, and its operations keep the names that the
// loading sequence gives them.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "byte_view.h"
#include "model_file_reader.h"
#include "model_nodes.h"

namespace oza {

class ModelFileReader::Walk {
 public:
  // Walks the tree in `block`, the data block of `reader`, rewriting each
  // reference v into base + v, and tells `observer` (when not null) what it
  // does. Records what it has entered in `reader.relocated`, which the load
  // has prepared, and stops the reader's load on the first problem.
  Walk(ModelFileReader& reader, BlockView block, std::uint32_t base, WalkObserver* observer)
      : reader_(reader),
        block_(block),
        base_(base),
        format_(reader.format),
        relocated_(reader.relocated),
        observer_(observer) {}

  // Relocates the whole tree from `root`, a node in the block; false when it
  // stopped the load.
  bool RelocateNode(ObjectNode* root);

  // What one drawing of the tree walked costs the game (model_nodes.h).
  std::uint32_t nesting() const { return nesting_; }
  std::uint32_t reads() const { return static_cast<std::uint32_t>(reads_); }

 private:
  // Each returns false when it stopped the load. `reads` is what the game
  // reads in the model: the record and its elements, nothing for no model.
  bool RelocateModel(std::uint32_t field, std::uint32_t& reads);
  bool RelocateSa1Model(std::uint32_t model);
  bool RelocateSa2bModel(std::uint32_t model);
  bool RelocateVertexList(std::uint32_t field);
  bool RelocateArray(std::uint32_t field, std::uint32_t count, std::uint32_t element_size,
                     std::initializer_list<std::uint32_t> element_references);
  bool RelocatePlain(std::uint32_t field);
  std::uint32_t ElementsRead(std::uint32_t model) const;
  std::uint32_t ModelReads(std::uint32_t model);
  NodeCost FinishedCost(std::uint32_t node);
  std::uint32_t mesh_count(std::uint32_t model, std::uint32_t count_field) const;
  bool RelocateReference(std::uint32_t field, std::uint64_t target_size, RecordKind kind,
                         std::uint32_t& target);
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

  ModelFileReader& reader_;
  const BlockView block_;
  const std::uint32_t base_;
  const ModelFormat format_;
  RelocatedSet& relocated_;
  WalkObserver* const observer_;
  // The most nodes on a path so far, and the reads of the tree so far: each
  // new node's own, and a finished node's whole cost at each further
  // reference to it. Both stop the load past their limits, so neither wraps.
  std::uint32_t nesting_ = 0;
  std::uint64_t reads_ = 0;
  std::vector<std::uint32_t> unmeasured_;  // FinishedCost()'s stack, kept between calls
};

}  // namespace oza
