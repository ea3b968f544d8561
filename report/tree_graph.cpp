#include "tree_graph.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "byte_view.h"
#include "escaped_text.h"
#include "hex.h"
#include "model_report.h"
#include "model_tree.h"
#include "picture_style.h"

namespace oza::tools {

namespace {

// Lines of text (as picture_text() shows them) as Graphviz is to draw them:
// a backslash, which would start an escape such as \N or \l, doubled, and
// each & written as &amp;, which Graphviz reads back as & before it writes
// the SVG, where it would otherwise read "&#1;" or "&lt;" as a character. The
// lines centred, or with `left` each pushed to the left.
std::string label_text(const std::vector<std::string>& lines, bool left = false) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty() && !left)
      text += "\\n";
    for (const char c : line) {
      if (c == '\\')
        text += "\\\\";
      else if (c == '&')
        text += "&amp;";
      else
        text += c;
    }
    if (left)
      text += "\\l";
  }
  return text;
}

// One line as a hover text for Graphviz, which reads its escapes twice.
std::string tooltip_text(const std::string& line) {
  std::string text;
  for (const char c : label_text({line}))
    text += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return text;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// A graph kept in the order that Graphviz is to make its objects, which
// decides where the layout puts them: attributes can still change until it is
// written.
class DotGraph {
 public:
  using Handle = std::size_t;

  // The node named `name`; `created` says whether this call made it.
  Handle Node(const std::string& name, bool* created = nullptr) {
    const auto [found, made] = nodes_.emplace(name, objects_.size());
    if (created != nullptr)
      *created = made;
    if (made)
      objects_.push_back({.kind = Kind::Node, .name = name});
    return found->second;
  }
  Handle Edge(Handle from, Handle to) {
    objects_.push_back({.kind = Kind::Edge, .from = from, .to = to});
    return objects_.size() - 1;
  }
  // Puts two nodes on the same rank.
  void SameRank(const std::string& name, Handle a, Handle b) {
    objects_.push_back({.kind = Kind::SameRank, .name = name, .from = a, .to = b});
  }
  void Set(Handle object, const std::string& name, const std::string& value) {
    set(objects_[object].attributes, name, value);
  }
  void SetGraph(const std::string& name, const std::string& value) { set(graph_, name, value); }
  // Graph attributes written before the nodes, which subgraphs take too.
  void SetOpening(const std::string& name, const std::string& value) { set(opening_, name, value); }
  void SetNodeDefault(const std::string& name, const std::string& value) {
    set(node_defaults_, name, value);
  }
  void SetEdgeDefault(const std::string& name, const std::string& value) {
    set(edge_defaults_, name, value);
  }

  void Write(std::ostream& out, const std::string& graph_name) const {
    out << "digraph " << dot_quoted(graph_name) << " {\n";
    for (const auto& [name, value] : opening_)
      out << "  " << name << "=" << dot_quoted(value) << ";\n";
    out << "  node" << list(node_defaults_) << ";\n";
    out << "  edge" << list(edge_defaults_) << ";\n";
    for (const Object& object : objects_) {
      switch (object.kind) {
        case Kind::Node:
          out << "  " << dot_quoted(object.name) << list(object.attributes) << ";\n";
          break;
        case Kind::Edge:
          out << "  " << dot_quoted(objects_[object.from].name) << " -> "
              << dot_quoted(objects_[object.to].name) << list(object.attributes) << ";\n";
          break;
        case Kind::SameRank:
          out << "  subgraph " << dot_quoted(object.name) << " { rank=same; "
              << dot_quoted(objects_[object.from].name) << "; "
              << dot_quoted(objects_[object.to].name) << "; }\n";
          break;
      }
    }
    for (const auto& [name, value] : graph_)
      out << "  " << name << "=" << dot_quoted(value) << ";\n";
    out << "}\n";
  }

 private:
  enum class Kind { Node, Edge, SameRank };
  struct Object {
    Kind kind;
    std::string name{};  // of a node or a subgraph
    Handle from = 0, to = 0;
    Attributes attributes{};
  };

  static void set(Attributes& attributes, const std::string& name, const std::string& value) {
    for (auto& [key, old] : attributes) {
      if (key == name) {
        old = value;
        return;
      }
    }
    attributes.emplace_back(name, value);
  }
  static std::string list(const Attributes& attributes) {
    if (attributes.empty())
      return "";
    std::string text = " [";
    for (const auto& [name, value] : attributes)
      text += (text.size() == 2 ? "" : ", ") + name + "=" + dot_quoted(value);
    return text + "]";
  }

  std::vector<Object> objects_;
  std::unordered_map<std::string, Handle> nodes_;
  Attributes opening_, node_defaults_, edge_defaults_, graph_;
};

// Builds the graph of one model file.
class TreeGraph {
 public:
  TreeGraph(DotGraph& graph, const LoadedModel& model) : graph_(graph), model_(model) {
    const WalkRecord& walk = model.walk();
    for (const WalkRecord::Extent& extent : walk.extents) {
      if (extent.kind == RecordKind::VertexList)
        vertex_lists_.emplace(extent.offset, extent.size);
    }
    entered_.insert(walk.nodes.begin(), walk.nodes.end());
    models_entered_.insert(walk.models.begin(), walk.models.end());
  }

  void Build() {
    graph_.SetOpening("fontname", "Courier");
    // The layout's effort bounded, so that every tree within the cap is drawn
    // within seconds: one pass of network simplex for ranks and positions, a
    // short search for crossings, done once, and straight lines.
    graph_.SetOpening("nslimit", "1");
    graph_.SetOpening("nslimit1", "1");
    graph_.SetOpening("mclimit", "0.05");
    graph_.SetOpening("remincross", "false");
    graph_.SetOpening("searchsize", "5");
    graph_.SetOpening("splines", "line");
    // A wide tree scaled down to at most 300 inches (28,800 pixels at 96 dpi)
    // each way, which renderers such as rsvg-convert still draw.
    graph_.SetOpening("size", "300,300");
    graph_.SetNodeDefault("shape", "box");
    graph_.SetNodeDefault("style", "filled");
    graph_.SetNodeDefault("fontname", "Courier");
    graph_.SetEdgeDefault("fontname", "Courier");
    walk_tree_so_far(model_, [&](const TreeEntry& entry) {
      const Handle target = NodeVertex(entry.node);
      if (entry.target == TreeEntry::Target::Node && entry.fields.model)
        ModelBeside(target, *entry.fields.model);
      std::optional<Handle> edge;
      if (entry.target == TreeEntry::Target::Node && entry.parent) {
        edge = graph_.Edge(NodeVertex(*entry.parent), target);
      } else if (entry.from) {
        edge = graph_.Edge(NodeVertex(*entry.from), target);
        graph_.Set(*edge, "style", "dashed");
        graph_.Set(*edge, "label", entry.link == TreeEntry::Link::Child ? "child" : "sibling");
      }
      if (edge && entry.from) {
        const std::uint32_t field =
            *entry.from + (entry.link == TreeEntry::Link::Child ? offsetof(ObjectNode, child)
                                                                : offsetof(ObjectNode, sibling));
        edges_by_field_.emplace(field, *edge);
      }
    });
    if (const std::optional<LoadProblem>& problem = model_.reader().problem) {
      if (problem->offset)
        MarkProblem(*problem->offset);
      graph_.SetGraph("label",
                      label_text(caption_lines(caption_text(model_.path(), *problem)), true));
      graph_.SetGraph("labelloc", "b");
      graph_.SetGraph("labeljust", "l");
      graph_.SetGraph("fontcolor", kProblemColour);
    }
  }

 private:
  using Handle = DotGraph::Handle;

  // The box of the node at `at`, named with what its hover text shows.
  Handle NodeVertex(std::uint32_t at) {
    const bool entered = entered_.contains(at);
    bool created;
    const Handle vertex =
        graph_.Node(entered ? "node " + hex(at) + ", " + hex(sizeof(ObjectNode)) + " bytes"
                            : "node " + hex(at) + ", not walked",
                    &created);
    if (created) {
      std::vector<std::string> lines{hex(at)};
      if (const auto label = model_.label(at)) {
        lines.push_back(picture_text(*label, kPictureTextBytes, true));
        // A label cut in the box shows more of itself when hovered over.
        if (label->size() > kPictureTextBytes) {
          graph_.Set(vertex, "tooltip",
                     tooltip_text("label " + picture_text(*label, kLabelHoverBytes, true) + " (" +
                                  std::to_string(label->size()) + " bytes)"));
        }
      }
      if (!entered)
        lines.push_back("not walked");
      graph_.Set(vertex, "label", label_text(lines));
      graph_.Set(vertex, "fillcolor", kind_style(RecordKind::Node).colour);
      offsets_.emplace(vertex, at);
    }
    return vertex;
  }

  // The model at `at` beside the node `owner`, drawn once however many nodes
  // name it.
  void ModelBeside(Handle owner, std::uint32_t at) {
    const bool entered = models_entered_.contains(at);
    bool created;
    const Handle vertex = graph_.Node(
        entered ? "model " + hex(at) + ", " + hex(model_size(model_.reader().format)) + " bytes"
                : "model " + hex(at) + ", not walked",
        &created);
    if (created) {
      graph_.Set(
          vertex, "label",
          label_text(entered ? ModelLines(at) : std::vector<std::string>{hex(at), "not walked"}));
      graph_.Set(vertex, "shape", "note");
      graph_.Set(vertex, "fillcolor", kind_style(RecordKind::Model).colour);
      // Beside its first node, on the same rank.
      graph_.SameRank("beside " + hex(at), owner, vertex);
    }
    const Handle edge = graph_.Edge(owner, vertex);
    graph_.Set(edge, "style", "dotted");
    graph_.Set(edge, "arrowhead", "none");
    // Only the first node's line places the model: a model shared by many
    // nodes, each line pulling it to their ranks, makes the layout's time
    // grow with the square of the tree.
    if (!created)
      graph_.Set(edge, "constraint", "false");
    edges_by_field_.emplace(offsets_.at(owner) + offsetof(ObjectNode, model), edge);
  }

  // The model's format and the counts of its arrays, as the file gives them.
  std::vector<std::string> ModelLines(std::uint32_t at) const {
    const ModelFileReader& reader = model_.reader();
    const BlockView block(reader.data_block(), reader.data_block_size());
    std::vector<std::string> lines{"model " + hex(at), std::string(format_name(reader.format))};
    switch (reader.format) {
      case FormatSa1:
        lines.push_back(std::to_string(block.read_u16(at + offsetof(Sa1Model, meshset_count))) +
                        " meshsets");
        break;
      case FormatSa2b: {
        const auto list = model_.rewritten(at + offsetof(Sa2bModel, vertex_list));
        const auto found = list ? vertex_lists_.find(*list) : vertex_lists_.end();
        if (found != vertex_lists_.end()) {
          lines.push_back("vertex list of " +
                          std::to_string(found->second / sizeof(Sa2bVertexEntry) - 1) + " entries");
        }
        const auto mesh_count = [&](std::size_t field) {
          return std::to_string(static_cast<std::int16_t>(block.read_u16(at + field)));
        };
        lines.push_back("meshes " + mesh_count(offsetof(Sa2bModel, mesh_count_a)) + " + " +
                        mesh_count(offsetof(Sa2bModel, mesh_count_b)));
        break;
      }
      case FormatSa2:
      case FormatNone:
        break;
    }
    return lines;
  }

  // Draws in red the reference at `field` that stopped the walk: a child or
  // sibling field of an entered node, leading where it led, or its model
  // field; any other lies in the model of the node entered last, whose walk
  // stopped inside it.
  void MarkProblem(std::uint32_t field);
  void Red(Handle object) {
    graph_.Set(object, "color", kProblemColour);
    graph_.Set(object, "fontcolor", kProblemColour);
    graph_.Set(object, "penwidth", "3");
  }

  DotGraph& graph_;
  const LoadedModel& model_;
  std::unordered_map<std::uint32_t, std::uint32_t> vertex_lists_;  // offset -> size
  std::unordered_set<std::uint32_t> entered_;
  std::unordered_set<std::uint32_t> models_entered_;
  std::unordered_map<std::uint32_t, Handle> edges_by_field_;
  std::unordered_map<Handle, std::uint32_t> offsets_;  // node vertex -> its offset
};

void TreeGraph::MarkProblem(std::uint32_t field) {
  if (const auto drawn = edges_by_field_.find(field); drawn != edges_by_field_.end()) {
    Red(drawn->second);
    return;
  }
  // A field of an entered node that the walk did not rewrite: its target lies
  // outside the data block.
  for (const std::size_t reference :
       {offsetof(ObjectNode, model), offsetof(ObjectNode, child), offsetof(ObjectNode, sibling)}) {
    const std::uint32_t node = field - static_cast<std::uint32_t>(reference);
    if (field < reference || !entered_.contains(node))
      continue;
    const ModelFileReader& reader = model_.reader();
    const std::uint32_t target =
        BlockView(reader.data_block(), reader.data_block_size()).read_u32(field);
    const Handle outside = graph_.Node(hex(target) + ", outside the data block");
    graph_.Set(outside, "label", label_text({hex(target), "outside the data block"}));
    graph_.Set(outside, "shape", "plaintext");
    graph_.Set(outside, "style", "");
    Red(outside);
    Red(graph_.Edge(NodeVertex(node), outside));
    return;
  }
  // Inside the model of the node entered last.
  if (const std::vector<std::uint32_t>& nodes = model_.walk().nodes; !nodes.empty()) {
    const auto model = edges_by_field_.find(nodes.back() + offsetof(ObjectNode, model));
    if (model != edges_by_field_.end())
      Red(model->second);
  }
}

}  // namespace

std::string dot_quoted(std::string_view value) {
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"')
      quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

void write_tree_graph(std::ostream& out, const LoadedModel& model) {
  DotGraph graph;
  TreeGraph(graph, model).Build();
  graph.Write(out, "model");
}

}  // namespace oza::tools
