#pragma once
// The node hierarchy of a loaded model file, as the relocation walk found it:
// each node once, in walk order, among the children of the node whose child
// chain reached it first. References that lead to a node already listed (a
// shared child, a cycle) are kept as such, so that nothing is listed twice.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "model_report.h"

namespace oza::tools {

struct TreeEntry {
  enum class Link { Root, Child, Sibling };
  // What the reference leads to.
  enum class Target { Node, NodeAbove };

  std::uint32_t node = 0;
  std::size_t depth = 0;                  // 0 for the root and its own siblings
  std::optional<std::uint32_t> parent{};  // the node among whose children it stands
  std::optional<std::uint32_t> from{};    // the node whose `child` or `sibling` leads here
  Link link = Link::Root;
  Target target = Target::Node;
  const NodeReport* fields = nullptr;  // the node's fields when it is listed here
};

// Empty when the file did not load. Walks with its own stack, so a tree a
// million levels deep is no problem.
std::vector<TreeEntry> node_tree(const ModelReport& report);
// The number of levels: 1 for a root alone, 0 for no tree.
std::size_t tree_depth(const std::vector<TreeEntry>& tree);

// One line per entry, indented by depth, with its offset, its label and model.
void write_tree_text(std::ostream& out, const ModelReport& report);
// The same as a Graphviz digraph.
void write_tree_dot(std::ostream& out, const ModelReport& report);

}  // namespace oza::tools
