#include "model_tree.h"

#include <algorithm>
#include <string>
#include <vector>

#include "byte_view.h"
#include "escaped_text.h"
#include "hex.h"

namespace oza::tools {

namespace {

// Deeper levels are marked with their number instead of indented further, so
// that a very deep tree does not print a square of spaces.
constexpr std::size_t kMaxIndent = 32;

// The node's offset, its label if one names it, and its model.
std::vector<std::string> describe(const LoadedModel& model, const NodeReport& node) {
  if (!model.walked(node.at))
    return {hex(node.at), "not walked"};
  std::vector<std::string> parts{hex(node.at)};
  if (const auto label = model.label(node.at))
    parts.push_back(quoted_text(*label));
  parts.push_back(node.model ? "model " + hex(*node.model) : "no model");
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : std::string(separator)) + parts[i];
  return text;
}

std::string vertex(std::uint32_t offset) {
  return "n" + std::to_string(offset);
}

const char* link_name(TreeEntry::Link link) {
  return link == TreeEntry::Link::Child ? "child" : "sibling";
}

}  // namespace

namespace {

void walk_tree_from(const LoadedModel& model, std::uint32_t root,
                    const std::function<void(const TreeEntry&)>& visit) {
  const ModelFileReader& reader = model.reader();
  // Nodes lie in the data block: a bit for each of its offsets.
  std::vector<bool> listed(BlockView(reader.data_block(), reader.data_block_size()).end_offset());
  // Entries still to come; the top one is next. A node's sibling goes below
  // its child, so the child's whole subtree comes first, as in the walk.
  std::vector<TreeEntry> pending{{.node = root}};
  while (!pending.empty()) {
    TreeEntry entry = pending.back();
    pending.pop_back();
    // A loaded tree's child and sibling references all lead to nodes that the
    // walk entered: the reader refuses any other. (On a walk that stopped, the
    // last one may not, and the node shows no fields.)
    if (listed[entry.node]) {
      entry.target = TreeEntry::Target::NodeAbove;
    } else {
      listed[entry.node] = true;
      entry.fields = model.node(entry.node);
      const NodeReport& fields = entry.fields;
      if (fields.sibling) {
        pending.push_back({.node = *fields.sibling,
                           .depth = entry.depth,
                           .parent = entry.parent,
                           .from = fields.at,
                           .link = TreeEntry::Link::Sibling});
      }
      if (fields.child) {
        pending.push_back({.node = *fields.child,
                           .depth = entry.depth + 1,
                           .parent = fields.at,
                           .from = fields.at,
                           .link = TreeEntry::Link::Child});
      }
    }
    visit(entry);
  }
}

}  // namespace

void walk_tree(const LoadedModel& model, const std::function<void(const TreeEntry&)>& visit) {
  if (model.root())
    walk_tree_from(model, *model.root(), visit);
}

void walk_tree_so_far(const LoadedModel& model,
                      const std::function<void(const TreeEntry&)>& visit) {
  if (model.root()) {
    walk_tree_from(model, *model.root(), visit);
  } else if (!model.walk().nodes.empty()) {
    walk_tree_from(model, model.walk().nodes.front(), visit);
  }
}

std::size_t tree_depth(const LoadedModel& model) {
  std::size_t depth = 0;
  walk_tree(model, [&](const TreeEntry& entry) {
    if (entry.target == TreeEntry::Target::Node)
      depth = std::max(depth, entry.depth + 1);
  });
  return depth;
}

void write_tree_text(std::ostream& out, const LoadedModel& model) {
  walk_tree_so_far(model, [&](const TreeEntry& entry) {
    out << std::string(2 * std::min(entry.depth, kMaxIndent), ' ');
    if (entry.depth > kMaxIndent)
      out << "[level " << entry.depth + 1 << "] ";
    switch (entry.target) {
      case TreeEntry::Target::Node:
        out << join(describe(model, entry.fields), " ") << "\n";
        break;
      case TreeEntry::Target::NodeAbove:
        out << hex(entry.node) << ", shown above\n";
        break;
    }
  });
}

// Each node is a box; a solid edge leads from a parent to each of its
// children, a dashed one for every other child or sibling reference.
void write_tree_dot(std::ostream& out, const LoadedModel& model) {
  out << "digraph model {\n";
  out << "  node [shape=box, fontname=\"monospace\"];\n";
  walk_tree_so_far(model, [&](const TreeEntry& entry) {
    const std::string target = vertex(entry.node);
    if (entry.target == TreeEntry::Target::Node) {
      std::vector<std::string> parts = describe(model, entry.fields);
      // A Graphviz HTML-like label, where a backslash has no meaning.
      std::transform(parts.begin(), parts.end(), parts.begin(),
                     [](const std::string& part) { return markup_text(part); });
      out << "  " << target << " [label=<" << join(parts, "<br/>") << ">];\n";
    }
    if (entry.target == TreeEntry::Target::Node && entry.parent) {
      out << "  " << vertex(*entry.parent) << " -> " << target << ";\n";
    } else if (entry.from) {
      out << "  " << vertex(*entry.from) << " -> " << target << " [style=dashed, label=\""
          << link_name(entry.link) << "\"];\n";
    }
  });
  out << "}\n";
}

}  // namespace oza::tools
