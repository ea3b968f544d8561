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

#include "relocation_walk.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "data_block.h"
#include "hex.h"
#include "prefetch.h"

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

std::atomic<Gathering> gathering{Gathering::BySize};

// How many nodes ahead of the one it is at a walk prefetches: about as many
// misses as the memory holds in flight.
constexpr std::size_t kAhead = 32;

// A gathered node's steps: the index of the first node that it added, and
// which of its child and sibling it added there, in that order.
constexpr std::uint32_t kChildStep = std::uint32_t{1} << 31;
constexpr std::uint32_t kSiblingStep = std::uint32_t{1} << 30;
constexpr std::uint32_t kFirstStep = kSiblingStep - 1;

}  // namespace

void set_gathering(Gathering value) {
  gathering.store(value, std::memory_order_relaxed);
}

std::string block_extent(const BlockView& block) {
  return "the data block (file offsets " + hex(block.first_offset()) + " to " +
         hex(block.end_offset()) + ")";
}

ModelFileReader::Walk::Walk(BlockView block, std::uint32_t base, ModelFormat format,
                            RelocatedSet& relocated, WalkObserver* observer)
    : block_(block), base_(base), format_(format), relocated_(relocated), observer_(observer) {
  relocated_.cover(static_cast<std::uint32_t>(block.end_offset() - block.first_offset()), format);
}

std::optional<LoadProblem> ModelFileReader::Walk::RelocateNode(ObjectNode* root) {
  const std::uint32_t root_offset = block_.offset_of(root);
  const Gathering mode = gathering.load(std::memory_order_relaxed);
  if (mode == Gathering::Always ||
      (mode == Gathering::BySize && block_.end_offset() - block_.first_offset() >= kGatherFrom)) {
    order_ = GatherOrder(root_offset);
    if (observer_ != nullptr && !order_.empty())
      observer_->order_gathered(order_);
  }
  const bool relocated = RelocateTree(root_offset);
  ScratchVector<std::uint32_t>().swap(order_);
  if (relocated)
    return std::nullopt;
  return std::move(problem_);
}

// The first pass of a walk: the nodes in the order that the walk will enter
// them. Gathered breadth first, where a node's loads do not wait on the last
// node's and many are in flight, then put in the walk's depth-first order.
// It checks only that each node lies in the block, is reached once and
// leaves room for the others apart, and gives up (an empty order) on a file
// that breaks any of it, and when its scratch finds no memory: the walk then
// finds what the file breaks as it would without it. The scratch arrays, a
// few MiB on a large block, take huge pages (ScratchVector): filled in 4 KiB
// pages, their faults took a fifth of the pass.
ScratchVector<std::uint32_t> ModelFileReader::Walk::GatherOrder(std::uint32_t root) const {
  try {
    const std::uint64_t size = block_.end_offset() - block_.first_offset();
    // No more nodes fit in the block apart; a node's place is its granule.
    const std::uint64_t most = size / sizeof(ObjectNode);
    ScratchVector<std::uint32_t> nodes;  // breadth first
    ScratchVector<std::uint32_t> steps;  // each node's, as kChildStep above
    nodes.reserve(most);
    steps.reserve(most);
    ScratchVector<std::uint64_t> reached(size / 8 / 64 + 1);  // a bit per granule
    const auto reach = [&](std::uint32_t node) {
      const std::uint32_t granule = (node - kDataBlockOffset) / 8;
      std::uint64_t& word = reached[granule / 64];
      const std::uint64_t bit = std::uint64_t{1} << (granule % 64);
      if ((word & bit) != 0 || nodes.size() == most)
        return false;
      word |= bit;
      nodes.push_back(node);
      return true;
    };
    reach(root);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (i + kAhead < nodes.size())
        Prefetch(nodes[i + kAhead], sizeof(ObjectNode));
      auto step = static_cast<std::uint32_t>(nodes.size());
      for (const auto& [field, added] : {std::pair{offsetof(ObjectNode, child), kChildStep},
                                         std::pair{offsetof(ObjectNode, sibling), kSiblingStep}}) {
        const std::uint32_t next = block_.read_u32(nodes[i] + field);
        if (next == 0)
          continue;
        if (!block_.contains(next, sizeof(ObjectNode)) || !reach(next))
          return {};
        step |= added;
      }
      steps.push_back(step);
    }

    ScratchVector<std::uint32_t> order;
    order.reserve(nodes.size());
    std::vector<std::uint32_t> pending(1, 0);
    while (!pending.empty()) {
      const std::uint32_t i = pending.back();
      pending.pop_back();
      order.push_back(nodes[i]);
      const std::uint32_t first = steps[i] & kFirstStep;
      const std::uint32_t child = (steps[i] & kChildStep) != 0 ? 1 : 0;
      if ((steps[i] & kSiblingStep) != 0)
        pending.push_back(first + child);
      if (child != 0)
        pending.push_back(first);
    }
    return order;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// Inline, as RelocateReference below: out of line, a call for each hint took
// about 7% of the check of a 64 MiB file.
inline bool ModelFileReader::Walk::Prefetch(std::uint32_t offset, std::uint32_t size) const {
  if (!block_.contains(offset, size))
    return false;
  const std::uint8_t* const first = block_.range(offset, size).data();
  prefetch(first);
  prefetch(first + size - 1);
  return true;
}

inline void ModelFileReader::Walk::PrefetchWithMap(std::uint32_t offset, std::uint32_t size) const {
  if (Prefetch(offset, size))
    prefetch(relocated_.map_byte(offset));
}

// The first element of each list and array that a model names; its own
// references, read raw, are file offsets while it has not been entered.
void ModelFileReader::Walk::PrefetchModelParts(std::uint32_t model) const {
  if (!block_.contains(model, model_size(format_)))
    return;
  switch (format_) {
    case FormatSa1:
      PrefetchWithMap(block_.read_u32(model + offsetof(Sa1Model, meshset_array)),
                      sizeof(Sa1Meshset));
      break;
    case FormatSa2b:
      PrefetchWithMap(block_.read_u32(model + offsetof(Sa2bModel, vertex_list)),
                      sizeof(Sa2bVertexEntry));
      for (const std::uint32_t meshes :
           {offsetof(Sa2bModel, meshes_a), offsetof(Sa2bModel, meshes_b)})
        PrefetchWithMap(block_.read_u32(model + meshes), sizeof(Sa2bMeshEntry));
      break;
    case FormatSa2:
    case FormatNone:
      break;
  }
}

// As the walk enters `node`: the records that it reads next (the node's
// model, child and sibling, with their bytes in the map), or when the order
// was gathered, the records of nodes further on in it: a node's record far
// ahead, its model nearer, the model's lists and arrays nearer still, each
// found in what an earlier prefetch brought in. The root asks for all that
// the nodes before it would have, had there been any, and the nodes near the
// order's end for what is left of it.
void ModelFileReader::Walk::Entering(std::uint32_t node) {
  if (order_.empty()) {
    PrefetchWithMap(block_.read_u32(node + offsetof(ObjectNode, model)), model_size(format_));
    PrefetchWithMap(block_.read_u32(node + offsetof(ObjectNode, child)), sizeof(ObjectNode));
    PrefetchWithMap(block_.read_u32(node + offsetof(ObjectNode, sibling)), sizeof(ObjectNode));
    return;
  }
  const std::size_t at = entered_++;  // this node's place in the order
  if (at != 0 && at + kAhead < order_.size()) {
    // Most nodes: one of each distance, read before the first hint (which
    // may be watched, so that the compiler would read them again after it).
    const std::uint32_t* const ahead = order_.data() + at;
    const std::uint32_t far = ahead[kAhead], mid = ahead[kAhead / 2], near = ahead[kAhead / 4];
    PrefetchWithMap(far, sizeof(ObjectNode));
    PrefetchWithMap(block_.read_u32(mid + offsetof(ObjectNode, model)), model_size(format_));
    PrefetchModelParts(block_.read_u32(near + offsetof(ObjectNode, model)));
    return;
  }
  const auto each_ahead = [&](std::size_t distance, auto ask) {
    for (std::size_t d = at == 0 ? 0 : distance; d <= distance && at + d < order_.size(); ++d)
      ask(order_[at + d]);
  };
  each_ahead(kAhead, [&](std::uint32_t ahead) { PrefetchWithMap(ahead, sizeof(ObjectNode)); });
  each_ahead(kAhead / 2, [&](std::uint32_t ahead) {
    PrefetchWithMap(block_.read_u32(ahead + offsetof(ObjectNode, model)), model_size(format_));
  });
  each_ahead(kAhead / 4, [&](std::uint32_t ahead) {
    PrefetchModelParts(block_.read_u32(ahead + offsetof(ObjectNode, model)));
  });
}

bool ModelFileReader::Walk::Stop(ProblemKind kind, std::uint32_t field, std::string message) {
  problem_ = LoadProblem{kind, field, std::move(message)};
  return false;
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
  return Stop(outside_block(kind), field,
              std::string(kind_name(kind)) + " reference at " + hex(field) + " designates " +
                  hex(target) + ", where " + hex(target_size) + " bytes do not fit in " +
                  block_extent(block_));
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
  Stop(ProblemKind::SharedRecordKind, field,
       std::string(kind_name(kind)) + " reference at " + hex(field) + " designates " + hex(target) +
           ", which the tree already uses as a " + kind_name(found));
}

bool ModelFileReader::Walk::StopOverlap(std::uint32_t field, std::uint32_t target, RecordKind kind,
                                        std::uint32_t offset, std::uint32_t first_covered) {
  const std::uint32_t other = relocated_.record_covering(first_covered);
  return Stop(ProblemKind::RecordsOverlap, field,
              std::string(kind_name(kind)) + " reference at " + hex(field) + " designates " +
                  hex(target) + ", whose bytes from " + hex(offset) + " overlap the " +
                  kind_name(relocated_.kind_at(other)) + " at " + hex(other));
}

void ModelFileReader::Walk::StopCycle(const char* reference, std::uint32_t field,
                                      std::uint32_t node) {
  Stop(ProblemKind::NodeCycle, field,
       std::string(reference) + " reference at " + hex(field) + " leads back to the node at " +
           hex(node) + ", whose walk is still in progress: the node hierarchy has a cycle");
}

bool ModelFileReader::Walk::StopNesting(const char* reference, std::uint32_t field,
                                        std::uint32_t node, std::uint32_t path) {
  return Stop(ProblemKind::NestingTooDeep, field,
              std::string(reference) + " reference at " + hex(field) + " leads to the node at " +
                  hex(node) + ", which makes a path of " + std::to_string(path) +
                  " nodes from the root by child and sibling references: the game "
                  "nests a call for each, and takes at most " +
                  std::to_string(kMaxNesting));
}

bool ModelFileReader::Walk::StopReads(const char* reference, std::uint32_t field,
                                      std::uint32_t node) {
  return Stop(ProblemKind::TooManyReads, field,
              std::string(reference) + " reference at " + hex(field) + " leads to the node at " +
                  hex(node) + ", which brings what one drawing of the tree reads to " +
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
bool ModelFileReader::Walk::RelocateTree(std::uint32_t root) {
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

  // Relocates the child or sibling reference at `field` and returns in `node`
  // the node that it names: New when it is to be walked now, Seen when there
  // is none or it was walked before.
  const auto follow = [&](const char* reference, std::uint32_t field, std::uint32_t& node) {
    if (!RelocateReference(field, sizeof(ObjectNode), RecordKind::Node, node))
      return Reach::Stopped;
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
      Entering(node);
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

  std::uint32_t unused;
  relocated_.reach(root, RecordKind::Node, sizeof(ObjectNode), unused);  // the first record
  walking.push_back(root);
  nesting_ = 1;
  if (observer_ != nullptr)
    observer_->node_entered(root);
  Entering(root);
  std::uint32_t node = root;
  for (;;) {
    std::uint32_t model_reads;
    if (!RelocateModel(node + offsetof(ObjectNode, model), model_reads))
      return false;
    reads_ += 1 + model_reads;
    if (reads_ > kMaxReads)
      return StopReads(entered_as, entered_by, node);

    std::uint32_t child;
    const Reach child_reach = follow("child", node + offsetof(ObjectNode, child), child);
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
      std::uint32_t sibling;
      const Reach sibling_reach = follow("sibling", node + offsetof(ObjectNode, sibling), sibling);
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
    PrefetchModelParts(model);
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
std::uint32_t ModelFileReader::Walk::ElementsRead(std::uint32_t model) {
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
  if (observer_ != nullptr) {
    const std::uint64_t entered = std::uint64_t{first_new} * element_size;
    observer_->extent_entered(RecordKind::Array, static_cast<std::uint32_t>(array + entered),
                              static_cast<std::uint32_t>(size - entered));
  }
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
  // The list starts with its first entry, looked up and entered at once. A
  // list entered before is the same list: its end is where it was.
  switch (ReachRecord(field, list, RecordKind::VertexList, sizeof(Sa2bVertexEntry))) {
    case Reach::Stopped:
      return false;
    case Reach::Seen:
      return true;
    case Reach::New:
      break;
  }

  // No count: the list runs to the first entry whose kind byte ends it, and
  // that entry too is part of the list and must lie in the block. Each entry
  // is claimed before its kind byte is read: a byte of another record may
  // hold a relocated address, and the list's end must not depend on where the
  // block lies.
  std::uint64_t end = list;
  while (block_.read_u8(end + offsetof(Sa2bVertexEntry, kind)) != kVertexListEnd) {
    end += sizeof(Sa2bVertexEntry);
    if (!block_.contains(end, sizeof(Sa2bVertexEntry))) {
      return Stop(ProblemKind::VertexListOutsideBlock, field,
                  "vertex list reference at " + hex(field) + " designates " + hex(list) +
                      ", a list with no whole entry of kind 0xFF before the data "
                      "block's end at " +
                      hex(block_.end_offset()));
    }
    const auto entry = static_cast<std::uint32_t>(end);
    std::uint32_t first_covered;
    if (!relocated_.claim(entry, sizeof(Sa2bVertexEntry), first_covered))
      return StopOverlap(field, list, RecordKind::VertexList, entry, first_covered);
  }
  if (observer_ != nullptr) {
    observer_->extent_entered(RecordKind::VertexList, list,
                              static_cast<std::uint32_t>(end + sizeof(Sa2bVertexEntry) - list));
  }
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
