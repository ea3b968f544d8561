#pragma once
// A WalkObserver that keeps what the walk did, for tools and tests.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "relocation_walk.h"

namespace oza {

class WalkRecord final : public WalkObserver {
 public:
  void node_entered(std::uint32_t node_offset) override { nodes.push_back(node_offset); }
  void model_entered(std::uint32_t model_offset) override { models.push_back(model_offset); }
  void reference_rewritten(std::uint32_t field_offset, std::uint32_t target_offset) override {
    references.emplace_back(field_offset, target_offset);
  }
  void extent_entered(RecordKind kind, std::uint32_t offset, std::uint32_t size) override {
    extents.push_back({kind, offset, size});
  }
  void chunk_read(std::uint32_t tag, std::uint64_t offset, std::uint32_t size) override {
    chunks.push_back({tag, offset, size});
  }
  void order_gathered(std::span<const std::uint32_t> order) override {
    gathered.assign(order.begin(), order.end());
  }

  std::vector<std::uint32_t> nodes;   // in walk order, the root first
  std::vector<std::uint32_t> models;  // in walk order
  // Each rewritten field's file offset and the file offset that it
  // designates, in walk order: a few bytes a reference, even on a tree of a
  // million nodes.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> references;

  struct Extent {
    RecordKind kind;  // Array or VertexList
    std::uint32_t offset;
    std::uint32_t size;
    bool operator==(const Extent&) const = default;
  };
  std::vector<Extent> extents;  // in walk order

  struct Chunk {
    std::uint32_t tag;
    std::uint64_t offset;  // of its head
    std::uint32_t size;    // of its payload
  };
  std::vector<Chunk> chunks;            // in file order
  std::vector<std::uint32_t> gathered;  // the walk's order, when it was gathered
};

}  // namespace oza
