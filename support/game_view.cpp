#include "game_view.h"

#include <algorithm>
#include <cstring>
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

class GameView {
 public:
  GameView(const ModelFileReader& reader, std::span<const std::uint8_t> file)
      : format_(reader.format),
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
  // still on the stack is a cycle: the game's traversal would never end.
  void walk_nodes(std::uint32_t root) {
    enum class State { InProgress, Done };
    std::unordered_map<std::uint32_t, State> states;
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
        const State state = states.at(node);
        if (state == State::InProgress) {
          return fail("reference at " + hex(field) + " leads back to node " + hex(node) +
                      ", whose traversal is in progress");
        }
        return true;  // a shared subtree, finished before
      }
      states[node] = State::InProgress;
      stack.push_back({node, 0});
      return model(node + offsetof(ObjectNode, model));
    };

    if (!enter(0, root))
      return;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == 2) {
        states[frame.node] = State::Done;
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

  bool model(std::uint32_t field) {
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
    if (!*added)
      return true;
    switch (format_) {
      case FormatSa1:
        return plain(model + offsetof(Sa1Model, ref_a)) &&
               plain(model + offsetof(Sa1Model, ref_b)) &&
               array(model + offsetof(Sa1Model, meshset_array),
                     loaded_u16(model + offsetof(Sa1Model, meshset_count)), sizeof(Sa1Meshset),
                     {offsetof(Sa1Meshset, ref_a), offsetof(Sa1Meshset, ref_b),
                      offsetof(Sa1Meshset, ref_c), offsetof(Sa1Meshset, ref_d),
                      offsetof(Sa1Meshset, ref_e)}) &&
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
        return vertex_list(model + offsetof(Sa2bModel, vertex_list)) &&
               array(model + offsetof(Sa2bModel, meshes_a),
                     count(offsetof(Sa2bModel, mesh_count_a)), sizeof(Sa2bMeshEntry), mesh_refs) &&
               array(model + offsetof(Sa2bModel, meshes_b),
                     count(offsetof(Sa2bModel, mesh_count_b)), sizeof(Sa2bMeshEntry), mesh_refs);
      }
      case FormatNone:
        break;
    }
    return fail("a root in a reader without a format");
  }

  // An array of `count` elements: the game reads that many, whatever another
  // model's count for the same array, so each element it reads is checked.
  // With no element the game reads nothing there: a reference to any byte.
  bool array(std::uint32_t field, std::uint32_t count, std::uint32_t element_size,
             std::initializer_list<std::uint32_t> references) {
    const std::uint64_t size = std::uint64_t{count} * element_size;
    std::uint32_t array;
    if (!follow(field, count == 0 ? 1 : size, "array", array))
      return false;
    if (array == 0 || count == 0)
      return true;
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

  bool vertex_list(std::uint32_t field) {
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

  ModelFormat format_;
  const std::uint8_t* block_;
  std::uint32_t block_size_;
  std::uint32_t base_;
  std::span<const std::uint8_t> file_;
  std::map<std::uint32_t, Record> records_;
  std::vector<std::string> broken_;
};

}  // namespace

std::vector<std::string> game_view_violations(const ModelFileReader& reader,
                                              std::span<const std::uint8_t> file) {
  if (reader.root == nullptr || reader.data_block() == nullptr)
    return {};
  return GameView(reader, file).check(reader.root);
}

}  // namespace oza
