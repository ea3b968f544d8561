#include "game_view.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "hex.h"

namespace oza {

namespace {

enum class Kind { Node, Model, Array, VertexList };

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Node:
      return "node";
    case Kind::Model:
      return "model";
    case Kind::Array:
      return "array";
    case Kind::VertexList:
      return "vertex list";
  }
  return "?";
}

struct Record {
  Kind kind;
  std::uint64_t size;
};

// Reads counts saturate: a few dozen nodes that each lead twice to the next
// make more reads than 64 bits hold.
constexpr std::uint64_t kManyReads = std::numeric_limits<std::uint64_t>::max();
std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
  return a > kManyReads - b ? kManyReads : a + b;
}
std::string reads_text(std::uint64_t reads) {
  return reads == kManyReads ? "2^64 or more" : std::to_string(reads);
}

class GameView {
 public:
  GameView(const ModelFileReader& reader, std::span<const std::uint8_t> file,
           const CostLimits& limits)
      : reader_(reader),
        limits_(limits),
        format_(reader.format),
        block_(reader.data_block()),
        block_size_(reader.data_block_size()),
        base_(reader.relocation_base()),
        file_(file) {}

  std::vector<std::string> check(const ObjectNode* root) {
    const auto offset = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(root)) - base_;
    if (file_.size() < 16 + std::uint64_t{block_size_})
      fail("the file is shorter than the data block that loaded from it");
    else if (!inside(offset, sizeof(ObjectNode)))
      fail("root at " + hex(offset) + " is not a whole node in the block");
    else
      walk_nodes(offset);
    if (broken_.empty())
      check_overlaps();
    if (broken_.empty())
      check_cost(offset);
    return std::move(broken_);
  }

 private:
  bool inside(std::uint64_t offset, std::uint64_t size) const {
    return offset >= 16 && offset - 16 + size <= block_size_ && size <= block_size_;
  }

  std::uint32_t loaded_u32(std::uint32_t offset) const {
    std::uint32_t value;
    std::memcpy(&value, block_ + (offset - 16), sizeof value);
    return value;
  }
  std::uint32_t file_u32(std::uint32_t offset) const {
    std::uint32_t value;
    std::memcpy(&value, file_.data() + offset, sizeof value);
    return value;
  }
  std::uint8_t loaded_u8(std::uint32_t offset) const { return block_[offset - 16]; }
  std::uint16_t loaded_u16(std::uint32_t offset) const {
    std::uint16_t value;
    std::memcpy(&value, block_ + (offset - 16), sizeof value);
    return value;
  }

  bool fail(std::string line) {
    broken_.push_back(std::move(line));
    return false;
  }

  // The reference at `field` as the game reads it: 0 where the file holds 0,
  // otherwise the relocated address of the file's value, which must leave
  // room for `size` bytes in the block. Sets `target` to the file offset it
  // designates (0 for none).
  bool follow(std::uint32_t field, std::uint64_t size, const char* what, std::uint32_t& target) {
    const std::uint32_t stored = file_u32(field);
    const std::uint32_t loaded = loaded_u32(field);
    target = stored;
    if (stored == 0) {
      return loaded == 0 || fail(std::string(what) + " reference at " + hex(field) +
                                 " is 0 in the file but not after the load");
    }
    if (loaded != base_ + stored) {
      return fail(std::string(what) + " reference at " + hex(field) +
                  " does not hold the relocated address of " + hex(stored));
    }
    return inside(stored, size) ||
           fail(std::string(what) + " reference at " + hex(field) + " designates " + hex(stored) +
                ", where " + hex(size) + " bytes do not fit in the block");
  }

  bool plain(std::uint32_t field) {
    std::uint32_t target;
    return follow(field, 1, "plain", target);
  }

  // Notes a record reached at `offset`; true when it is new. A record reached
  // again must be reached as the same kind; an array keeps its largest size.
  std::optional<bool> reach(std::uint32_t field, std::uint32_t offset, Kind kind,
                            std::uint64_t size) {
    const auto [at, added] = records_.try_emplace(offset, Record{kind, size});
    if (added)
      return true;
    if (at->second.kind != kind) {
      fail(std::string(kind_name(kind)) + " reference at " + hex(field) + " designates " +
           hex(offset) + ", reached before as a " + kind_name(at->second.kind));
      return std::nullopt;
    }
    at->second.size = std::max(at->second.size, size);
    return false;
  }

  // Walks the child and sibling references depth first. A reference to a node
  // still on the stack is a cycle: the game's traversal would never end. A
  // node's cost is known once its child and sibling are done, and a shared
  // node's is taken as it stands, so that the walk stays linear however often
  // the game would read the node.
  void walk_nodes(std::uint32_t root) {
    struct Frame {
      std::uint32_t node;
      int next;  // 0: the child, 1: the sibling, 2: done
    };
    std::vector<Frame> stack;

    const auto enter = [&](std::uint32_t field, std::uint32_t node) {
      const std::optional<bool> added = reach(field, node, Kind::Node, sizeof(ObjectNode));
      if (!added)
        return false;
      if (!*added) {
        if (!nodes_.at(node).done) {
          return fail("reference at " + hex(field) + " leads back to node " + hex(node) +
                      ", whose traversal is in progress");
        }
        return true;  // a shared subtree, finished before
      }
      NodeCost& cost = nodes_[node];
      stack.push_back({node, 0});
      return model(node + offsetof(ObjectNode, model), cost.reads);
    };

    if (!enter(0, root))
      return;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == 2) {
        const NodeCost child = cost_of(file_u32(frame.node + offsetof(ObjectNode, child)));
        const NodeCost sibling = cost_of(file_u32(frame.node + offsetof(ObjectNode, sibling)));
        NodeCost& cost = nodes_.at(frame.node);
        cost.nesting = 1 + std::max(child.nesting, sibling.nesting);
        cost.reads = plus(plus(1 + cost.reads, child.reads), sibling.reads);
        cost.done = true;
        stack.pop_back();
        continue;
      }
      const std::uint32_t field = frame.node + (frame.next == 0 ? offsetof(ObjectNode, child)
                                                                : offsetof(ObjectNode, sibling));
      ++frame.next;
      std::uint32_t next;
      if (!follow(field, sizeof(ObjectNode), "node", next))
        return;
      if (next != 0 && !enter(field, next))
        return;
    }
  }

  // Sets `reads` to what the game reads of the model: the record and each
  // element it reads by this model's counts.
  bool model(std::uint32_t field, std::uint64_t& reads) {
    std::uint64_t size = sizeof(Sa2Model);
    if (format_ == FormatSa1)
      size = sizeof(Sa1Model);
    else if (format_ == FormatSa2b)
      size = sizeof(Sa2bModel);
    std::uint32_t model;
    if (!follow(field, size, "model", model))
      return false;
    if (model == 0)
      return true;
    const std::optional<bool> added = reach(field, model, Kind::Model, size);
    if (!added)
      return false;
    if (!*added) {
      reads = model_reads_.at(model);
      return true;
    }
    std::uint64_t elements = 0;
    const bool read = model_fields(model, elements);
    reads = model_reads_[model] = 1 + elements;
    return read;
  }

  bool model_fields(std::uint32_t model, std::uint64_t& elements) {
    switch (format_) {
      case FormatSa1:
        return plain(model + offsetof(Sa1Model, ref_a)) &&
               plain(model + offsetof(Sa1Model, ref_b)) &&
               array(model + offsetof(Sa1Model, meshset_array),
                     loaded_u16(model + offsetof(Sa1Model, meshset_count)), sizeof(Sa1Meshset),
                     {offsetof(Sa1Meshset, ref_a), offsetof(Sa1Meshset, ref_b),
                      offsetof(Sa1Meshset, ref_c), offsetof(Sa1Meshset, ref_d),
                      offsetof(Sa1Meshset, ref_e)},
                     elements) &&
               plain(model + offsetof(Sa1Model, ref_c));
      case FormatSa2:
        return plain(model + offsetof(Sa2Model, ref_a)) && plain(model + offsetof(Sa2Model, ref_b));
      case FormatSa2b: {
        const auto count = [&](std::uint32_t at) {
          const auto value = static_cast<std::int16_t>(loaded_u16(model + at));
          return value > 0 ? static_cast<std::uint32_t>(value) : 0u;
        };
        const std::initializer_list<std::uint32_t> mesh_refs = {offsetof(Sa2bMeshEntry, ref_a),
                                                                offsetof(Sa2bMeshEntry, ref_b)};
        return vertex_list(model + offsetof(Sa2bModel, vertex_list), elements) &&
               array(model + offsetof(Sa2bModel, meshes_a),
                     count(offsetof(Sa2bModel, mesh_count_a)), sizeof(Sa2bMeshEntry), mesh_refs,
                     elements) &&
               array(model + offsetof(Sa2bModel, meshes_b),
                     count(offsetof(Sa2bModel, mesh_count_b)), sizeof(Sa2bMeshEntry), mesh_refs,
                     elements);
      }
      case FormatNone:
        break;
    }
    return fail("a root in a reader without a format");
  }

  // An array of `count` elements: the game reads that many, whatever another
  // model's count for the same array, so each element it reads is checked.
  // With no element the game reads nothing there: a reference to any byte.
  // Adds the elements read to `elements`.
  bool array(std::uint32_t field, std::uint32_t count, std::uint32_t element_size,
             std::initializer_list<std::uint32_t> references, std::uint64_t& elements) {
    const std::uint64_t size = std::uint64_t{count} * element_size;
    std::uint32_t array;
    if (!follow(field, count == 0 ? 1 : size, "array", array))
      return false;
    if (array == 0 || count == 0)
      return true;
    elements += count;
    const std::uint64_t checked = records_.count(array) != 0 ? records_.at(array).size : 0;
    if (!reach(field, array, Kind::Array, size))
      return false;
    for (std::uint64_t element = checked; element < size; element += element_size) {
      for (std::uint32_t reference : references) {
        if (!plain(static_cast<std::uint32_t>(array + element + reference)))
          return false;
      }
    }
    return true;
  }

  // Adds the entries before the ending one to `elements`.
  bool vertex_list(std::uint32_t field, std::uint64_t& elements) {
    std::uint32_t list;
    if (!follow(field, sizeof(Sa2bVertexEntry), "vertex list", list))
      return false;
    if (list == 0)
      return true;
    std::uint64_t entry = list;
    while (loaded_u8(static_cast<std::uint32_t>(entry)) != kVertexListEnd) {
      if (!plain(static_cast<std::uint32_t>(entry + offsetof(Sa2bVertexEntry, ref_a))))
        return false;
      entry += sizeof(Sa2bVertexEntry);
      ++elements;
      if (!inside(entry, sizeof(Sa2bVertexEntry)))
        return fail("vertex list at " + hex(list) + " has no ending entry in the block");
    }
    return reach(field, list, Kind::VertexList, entry + sizeof(Sa2bVertexEntry) - list).has_value();
  }

  // Records that share bytes must be one record reached twice.
  void check_overlaps() {
    const std::pair<const std::uint32_t, Record>* previous = nullptr;
    for (const auto& record : records_) {
      if (previous != nullptr && previous->first + previous->second.size > record.first) {
        fail(std::string(kind_name(previous->second.kind)) + " at " + hex(previous->first) +
             " overlaps the " + kind_name(record.second.kind) + " at " + hex(record.first));
        return;
      }
      previous = &record;
    }
  }

  // What one drawing of the tree costs, against the limits and against what
  // the reader measured on its own walk.
  void check_cost(std::uint32_t root) {
    const NodeCost& cost = nodes_.at(root);
    if (cost.nesting > limits_.nesting) {
      fail("the tree nests " + std::to_string(cost.nesting) + " nodes deep, past the limit of " +
           std::to_string(limits_.nesting));
    }
    if (cost.reads > limits_.reads) {
      fail("one drawing reads " + reads_text(cost.reads) +
           " records and elements, past the limit of " + std::to_string(limits_.reads));
    }
    if (reader_.tree_nesting() != cost.nesting) {
      fail("the reader reports a nesting of " + std::to_string(reader_.tree_nesting()) +
           " where the tree nests " + std::to_string(cost.nesting) + " nodes deep");
    }
    if (reader_.tree_reads() != cost.reads) {
      fail("the reader reports " + std::to_string(reader_.tree_reads()) +
           " reads where one drawing reads " + reads_text(cost.reads));
    }
  }

  // A node's cost: its nesting H and its reads R (relocation_walk.h); `done` once
  // its child and sibling are, and before that while its traversal is in
  // progress, `reads` holds what its model alone costs.
  struct NodeCost {
    bool done = false;
    std::uint32_t nesting = 0;
    std::uint64_t reads = 0;
  };
  // Null costs nothing.
  NodeCost cost_of(std::uint32_t node) const { return node == 0 ? NodeCost{} : nodes_.at(node); }

  const ModelFileReader& reader_;
  CostLimits limits_;
  ModelFormat format_;
  const std::uint8_t* block_;
  std::uint32_t block_size_;
  std::uint32_t base_;
  std::span<const std::uint8_t> file_;
  std::map<std::uint32_t, Record> records_;
  std::unordered_map<std::uint32_t, NodeCost> nodes_;
  std::unordered_map<std::uint32_t, std::uint64_t> model_reads_;
  std::vector<std::string> broken_;
};

}  // namespace

std::vector<std::string> game_view_violations(const ModelFileReader& reader,
                                              std::span<const std::uint8_t> file,
                                              const CostLimits& limits) {
  if (reader.root == nullptr || reader.data_block() == nullptr)
    return {};
  return GameView(reader, file, limits).check(reader.root);
}

}  // namespace oza
