#include "model_tree.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "hex.h"

namespace oza::tools {

namespace {

// Deeper levels are marked with their number instead of indented further, so
// that a very deep tree does not print a square of spaces.
constexpr std::size_t kMaxIndent = 32;

// The node's offset, its label if one names it, and its model.
std::vector<std::string> describe(const ModelReport& report, const NodeReport& node) {
  std::vector<std::string> parts{hex(node.at)};
  if (const auto label = report.labels.find(node.at); label != report.labels.end())
    parts.push_back(quoted_text(label->second));
  parts.push_back(node.model ? "model " + hex(*node.model) : "no model");
  return parts;
}

// Text for a Graphviz HTML-like label, where a backslash has no meaning.
std::string html(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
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

std::vector<TreeEntry> node_tree(const ModelReport& report) {
  std::vector<TreeEntry> tree;
  if (!report.root)
    return tree;
  std::unordered_map<std::uint32_t, const NodeReport*> nodes;
  for (const NodeReport& node : report.nodes)
    nodes.emplace(node.at, &node);
  std::unordered_set<std::uint32_t> listed;
  // Entries still to come; the top one is next. A node's sibling goes below
  // its child, so the child's whole subtree comes first, as in the walk.
  std::vector<TreeEntry> pending{{.node = *report.root}};
  while (!pending.empty()) {
    TreeEntry entry = pending.back();
    pending.pop_back();
    // A loaded tree's child and sibling references all lead to nodes that the
    // walk entered: the reader refuses any other.
    if (!listed.insert(entry.node).second) {
      entry.target = TreeEntry::Target::NodeAbove;
    } else {
      entry.fields = nodes.at(entry.node);
      const NodeReport& fields = *entry.fields;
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
    tree.push_back(entry);
  }
  return tree;
}

std::size_t tree_depth(const std::vector<TreeEntry>& tree) {
  std::size_t depth = 0;
  for (const TreeEntry& entry : tree) {
    if (entry.target == TreeEntry::Target::Node)
      depth = std::max(depth, entry.depth + 1);
  }
  return depth;
}

void write_tree_text(std::ostream& out, const ModelReport& report) {
  for (const TreeEntry& entry : node_tree(report)) {
    out << std::string(2 * std::min(entry.depth, kMaxIndent), ' ');
    if (entry.depth > kMaxIndent)
      out << "[level " << entry.depth + 1 << "] ";
    switch (entry.target) {
      case TreeEntry::Target::Node:
        out << join(describe(report, *entry.fields), " ") << "\n";
        break;
      case TreeEntry::Target::NodeAbove:
        out << hex(entry.node) << ", shown above\n";
        break;
    }
  }
}

// Each node is a box; a solid edge leads from a parent to each of its
// children, a dashed one for every other child or sibling reference.
void write_tree_dot(std::ostream& out, const ModelReport& report) {
  out << "digraph model {\n";
  out << "  node [shape=box, fontname=\"monospace\"];\n";
  for (const TreeEntry& entry : node_tree(report)) {
    const std::string target = vertex(entry.node);
    if (entry.target == TreeEntry::Target::Node) {
      std::vector<std::string> parts = describe(report, *entry.fields);
      std::transform(parts.begin(), parts.end(), parts.begin(), html);
      out << "  " << target << " [label=<" << join(parts, "<br/>") << ">];\n";
    }
    if (entry.target == TreeEntry::Target::Node && entry.parent) {
      out << "  " << vertex(*entry.parent) << " -> " << target << ";\n";
    } else if (entry.from) {
      out << "  " << vertex(*entry.from) << " -> " << target << " [style=dashed, label=\""
          << link_name(entry.link) << "\"];\n";
    }
  }
  out << "}\n";
}

}  // namespace oza::tools
