#pragma once
// A WalkObserver that keeps what the walk did, for tools and tests.

#include <cstdint>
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

  std::vector<std::uint32_t> nodes;   // in walk order, the root first
  std::vector<std::uint32_t> models;  // in walk order
  // Each rewritten field's file offset and the file offset that it
  // designates, in walk order: a few bytes a reference, even on a tree of a
  // million nodes.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> references;
};

}  // namespace oza
