#pragma once
// The node hierarchy of a loaded model file, as the relocation walk found it:
// each node once, in walk order, among the children of the node whose child
// chain reached it first. A reference that leads to a node already listed (a
// shared node: the reader refuses a cycle) is kept as such, so that nothing
// is listed twice.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>

#include "loaded_model.h"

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
  NodeReport fields{};  // the node's fields, when it is listed here
};

// Hands each entry to `visit` as it comes, none when the file did not load.
// Keeps its own stack and a bit per byte of the data block, so a tree a
// million levels deep is no problem and a million nodes take little memory.
void walk_tree(const LoadedModel& model, const std::function<void(const TreeEntry&)>& visit);
// The same, on a file that did not load, over the tree as far as the walk
// came: the references that it rewrote from the nodes that it entered.
void walk_tree_so_far(const LoadedModel& model, const std::function<void(const TreeEntry&)>& visit);
// The number of levels: 1 for a root alone, 0 for no tree.
std::size_t tree_depth(const LoadedModel& model);

// One line per entry, indented by depth, with its offset, its label and model;
// on a file that did not load, the tree as far as the walk came, a node that
// it did not enter marked "not walked".
void write_tree_text(std::ostream& out, const LoadedModel& model);
// The same as a Graphviz digraph.
void write_tree_dot(std::ostream& out, const LoadedModel& model);

}  // namespace oza::tools
