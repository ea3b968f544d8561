// The relocation walk: rewrites every reference that the node tree reaches
// from a file offset into the 32-bit address of its target, in place.
//
// Before a field is read or rewritten, the whole record that holds it must lie
// in the data block, and every reference must designate a byte of the block:
// a file that breaks this stops the load, so no file can make the walk (or the
// game, which follows the references later) touch memory outside the block.

#include <cstddef>
#include <vector>

#include "byte_view.h"
#include "hex.h"
#include "model_file_reader.h"

namespace oza {

namespace {

const char* target_name(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::NodeOutsideBlock:
      return "node";
    case ProblemKind::ModelOutsideBlock:
      return "model";
    case ProblemKind::ArrayOutsideBlock:
      return "array";
    case ProblemKind::VertexListOutsideBlock:
      return "vertex list";
    default:
      return "plain";
  }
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

}  // namespace

void RelocatedSet::cover(std::uint32_t first, std::uint32_t size) {
  first_ = first;
  size_ = size;
  count_ = 0;
  bits_.assign((std::size_t{size} + 63) / 64, 0);
}

bool RelocatedSet::insert(std::uint32_t address) {
  const std::uint32_t index = address - first_;
  if (index >= size_)
    return false;
  std::uint64_t& word = bits_[index / 64];
  const std::uint64_t bit = std::uint64_t{1} << (index % 64);
  if ((word & bit) != 0)
    return false;
  word |= bit;
  ++count_;
  return true;
}

void RelocatedSet::clear() {
  std::vector<std::uint64_t>().swap(bits_);
  first_ = 0;
  size_ = 0;
  count_ = 0;
}

// Rewrites the reference at `field` in place and returns its target's file
// offset in `target` (0 for none). The target must have room for
// `target_size` bytes in the block; a plain reference needs one.
//
// Inline, with the problem's message made elsewhere: the walk runs this for
// every reference, and inlined it takes a quarter less time on a large tree.
inline bool ModelFileReader::RelocateReference(std::uint32_t field, std::uint64_t target_size,
                                               ProblemKind kind, std::uint32_t base,
                                               std::uint32_t& target) {
  BlockView& block = *block_;
  target = block.read_u32(field);
  if (target == 0)
    return true;
  if (!block.contains(target, target_size))
    return StopOutsideBlock(kind, field, target, target_size);
  block.write_u32(field, base + target);
  if (observer_ != nullptr)
    observer_->reference_rewritten(field, target);
  return true;
}

bool ModelFileReader::StopOutsideBlock(ProblemKind kind, std::uint32_t field, std::uint32_t target,
                                       std::uint64_t target_size) {
  return Stop(kind, field,
              std::string(target_name(kind)) + " reference at " + hex(field) + " designates " +
                  hex(target) + ", where " + hex(target_size == 0 ? 1 : target_size) +
                  " bytes do not fit in the data block (file offsets 0x10 to " +
                  hex(block_->end_offset()) + ")");
}

bool ModelFileReader::RelocatePlain(std::uint32_t field, std::uint32_t base) {
  std::uint32_t target;
  return RelocateReference(field, 1, ProblemKind::ReferenceOutsideBlock, base, target);
}

bool ModelFileReader::Enter(std::uint32_t target, std::uint32_t base) {
  return target != 0 && relocated.insert(base + target);
}

// A recursive walk would nest one call per tree level and overflow the game
// thread's stack on a deep tree; `pending` holds what those calls would: the
// nodes whose child subtree is being walked and whose sibling step is still to
// come. The order of reads, rewrites and entries is the recursive walk's.
bool ModelFileReader::RelocateNode(ObjectNode* start, std::uint32_t base) {
  BlockView& block = *block_;
  const std::uint32_t root_offset = block.offset_of(start);
  // A child or sibling reference back to the root ends there, as one to a node
  // already entered does: the root itself is never entered.
  const auto enter_node = [&](std::uint32_t node) {
    if (node == root_offset || !Enter(node, base))
      return false;
    if (observer_ != nullptr)
      observer_->node_entered(node);
    return true;
  };

  if (observer_ != nullptr)
    observer_->node_entered(root_offset);
  std::vector<std::uint32_t> pending;
  std::uint32_t node = root_offset;
  for (;;) {
    if (!RelocateModel(node + offsetof(ObjectNode, model), base))
      return false;

    std::uint32_t child;
    if (!RelocateReference(node + offsetof(ObjectNode, child), sizeof(ObjectNode),
                           ProblemKind::NodeOutsideBlock, base, child)) {
      return false;
    }
    if (enter_node(child)) {
      pending.push_back(node);
      node = child;
      continue;
    }

    // The sibling step of this node, then of each pending node whose child
    // subtree has just been finished.
    for (;;) {
      std::uint32_t sibling;
      if (!RelocateReference(node + offsetof(ObjectNode, sibling), sizeof(ObjectNode),
                             ProblemKind::NodeOutsideBlock, base, sibling)) {
        return false;
      }
      if (enter_node(sibling)) {
        node = sibling;
        break;
      }
      if (pending.empty())
        return true;
      node = pending.back();
      pending.pop_back();
    }
  }
}

bool ModelFileReader::RelocateModel(std::uint32_t field, std::uint32_t base) {
  std::uint32_t model;
  if (!RelocateReference(field, model_size(format), ProblemKind::ModelOutsideBlock, base, model)) {
    return false;
  }
  if (!Enter(model, base))
    return true;
  if (observer_ != nullptr)
    observer_->model_entered(model);
  switch (format) {
    case FormatSa1:
      return RelocateSa1Model(model, base);
    case FormatSa2:
      return RelocatePlain(model + offsetof(Sa2Model, ref_a), base) &&
             RelocatePlain(model + offsetof(Sa2Model, ref_b), base);
    case FormatSa2b:
      return RelocateSa2bModel(model, base);
    case FormatNone:
      break;
  }
  return true;
}

// Relocates the tracked array reference at `field`; when the array is new to
// `relocated`, relocates the listed plain references of its `count` elements.
bool ModelFileReader::RelocateArray(std::uint32_t field, std::uint64_t count,
                                    std::uint32_t element_size,
                                    std::initializer_list<std::uint32_t> element_references,
                                    std::uint32_t base) {
  std::uint32_t array;
  if (!RelocateReference(field, count * element_size, ProblemKind::ArrayOutsideBlock, base,
                         array)) {
    return false;
  }
  if (!Enter(array, base))
    return true;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto element = static_cast<std::uint32_t>(array + i * element_size);
    for (std::uint32_t reference : element_references) {
      if (!RelocatePlain(element + reference, base))
        return false;
    }
  }
  return true;
}

bool ModelFileReader::RelocateSa1Model(std::uint32_t model, std::uint32_t base) {
  BlockView& block = *block_;
  const std::uint16_t meshset_count = block.read_u16(model + offsetof(Sa1Model, meshset_count));
  return RelocatePlain(model + offsetof(Sa1Model, ref_a), base) &&
         RelocatePlain(model + offsetof(Sa1Model, ref_b), base) &&
         RelocateArray(
             model + offsetof(Sa1Model, meshset_array), meshset_count, sizeof(Sa1Meshset),
             {offsetof(Sa1Meshset, ref_a), offsetof(Sa1Meshset, ref_b), offsetof(Sa1Meshset, ref_c),
              offsetof(Sa1Meshset, ref_d), offsetof(Sa1Meshset, ref_e)},
             base) &&
         RelocatePlain(model + offsetof(Sa1Model, ref_c), base);
}

bool ModelFileReader::RelocateSa2bModel(std::uint32_t model, std::uint32_t base) {
  BlockView& block = *block_;
  std::uint32_t list;
  if (!RelocateReference(model + offsetof(Sa2bModel, vertex_list), sizeof(Sa2bVertexEntry),
                         ProblemKind::VertexListOutsideBlock, base, list)) {
    return false;
  }
  if (Enter(list, base)) {
    // No count: the list runs to the first entry whose kind byte ends it, and
    // that entry too must lie in the block.
    for (std::uint64_t entry = list;; entry += sizeof(Sa2bVertexEntry)) {
      if (!block.contains(entry, sizeof(Sa2bVertexEntry))) {
        return Stop(ProblemKind::VertexListOutsideBlock, list,
                    "vertex list at " + hex(list) + " reaches the end of the data block at " +
                        hex(block.end_offset()) + " before an entry of kind 0xFF ends it");
      }
      if (block.read_u8(entry + offsetof(Sa2bVertexEntry, kind)) == kVertexListEnd)
        break;
      if (!RelocatePlain(static_cast<std::uint32_t>(entry + offsetof(Sa2bVertexEntry, ref_a)),
                         base)) {
        return false;
      }
    }
  }

  // A count of 0 or less is no element at all.
  const auto elements = [](std::int16_t count) -> std::uint64_t { return count > 0 ? count : 0; };
  const std::int16_t count_a =
      static_cast<std::int16_t>(block.read_u16(model + offsetof(Sa2bModel, mesh_count_a)));
  if (!RelocateArray(model + offsetof(Sa2bModel, meshes_a), elements(count_a),
                     sizeof(Sa2bMeshEntry),
                     {offsetof(Sa2bMeshEntry, ref_b), offsetof(Sa2bMeshEntry, ref_a)}, base)) {
    return false;
  }
  const std::int16_t count_b =
      static_cast<std::int16_t>(block.read_u16(model + offsetof(Sa2bModel, mesh_count_b)));
  return RelocateArray(model + offsetof(Sa2bModel, meshes_b), elements(count_b),
                       sizeof(Sa2bMeshEntry),
                       {offsetof(Sa2bMeshEntry, ref_b), offsetof(Sa2bMeshEntry, ref_a)}, base);
}

}  // namespace oza
