#include "tree_picture.h"

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "byte_view.h"
#include "escaped_text.h"
#include "hex.h"
#include "model_report.h"
#include "model_tree.h"
#include "picture_style.h"

// Graphviz's plugins for the dot layout and the SVG renderer, linked in and
// handed to the context, so that no plugin is looked up on the machine.
extern "C" {
extern gvplugin_library_t gvplugin_dot_layout_LTX_library;
extern gvplugin_library_t gvplugin_core_LTX_library;
}

namespace oza::tools {

namespace {

const lt_symlist_t kPlugins[] = {
    {"gvplugin_dot_layout_LTX_library", &gvplugin_dot_layout_LTX_library},
    {"gvplugin_core_LTX_library", &gvplugin_core_LTX_library},
    {nullptr, nullptr},
};

// A label for Graphviz, which reads a backslash as the start of an escape:
// the lines centred, or with `left` each pushed to the left.
std::string label_text(const std::vector<std::string>& lines, bool left = false) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty() && !left)
      text += "\\n";
    for (const char c : line)
      text += c == '\\' ? std::string("\\\\") : std::string(1, c);
    if (left)
      text += "\\l";
  }
  return text;
}

// cgraph takes its names and values as char*, which it copies.
void set(void* object, const char* name, const std::string& value) {
  agsafeset(object, const_cast<char*>(name), const_cast<char*>(value.c_str()),
            const_cast<char*>(""));
}

// Builds the graph of one model file into `graph`.
class TreeGraph {
 public:
  TreeGraph(Agraph_t* graph, const LoadedModel& model) : graph_(graph), model_(model) {
    const WalkRecord& walk = model.walk();
    for (const WalkRecord::Extent& extent : walk.extents) {
      if (extent.kind == RecordKind::VertexList)
        vertex_lists_.emplace(extent.offset, extent.size);
    }
    entered_.insert(walk.nodes.begin(), walk.nodes.end());
    models_entered_.insert(walk.models.begin(), walk.models.end());
  }

  void Build() {
    walk_tree_so_far(model_, [&](const TreeEntry& entry) {
      Agnode_t* const target = NodeVertex(entry.node);
      if (entry.target == TreeEntry::Target::Node && entry.fields.model)
        ModelBeside(target, *entry.fields.model);
      Agedge_t* edge = nullptr;
      if (entry.target == TreeEntry::Target::Node && entry.parent) {
        edge = Edge(NodeVertex(*entry.parent), target);
      } else if (entry.from) {
        edge = Edge(NodeVertex(*entry.from), target);
        set(edge, "style", "dashed");
        set(edge, "label", entry.link == TreeEntry::Link::Child ? "child" : "sibling");
      }
      if (edge != nullptr && entry.from) {
        const std::uint32_t field =
            *entry.from + (entry.link == TreeEntry::Link::Child ? offsetof(ObjectNode, child)
                                                                : offsetof(ObjectNode, sibling));
        edges_by_field_.emplace(field, edge);
      }
    });
    if (const std::optional<LoadProblem>& problem = model_.reader().problem) {
      if (problem->offset)
        MarkProblem(*problem->offset);
      set(graph_, "label",
          label_text(caption_lines(picture_text(problem_line(model_.path(), *problem))), true));
      set(graph_, "labelloc", "b");
      set(graph_, "labeljust", "l");
      set(graph_, "fontcolor", kProblemColour);
    }
  }

 private:
  Agnode_t* Vertex(const std::string& name, bool* created = nullptr) {
    Agnode_t* vertex = agnode(graph_, const_cast<char*>(name.c_str()), 0);
    if (created != nullptr)
      *created = vertex == nullptr;
    if (vertex == nullptr)
      vertex = agnode(graph_, const_cast<char*>(name.c_str()), 1);
    return vertex;
  }

  // The box of the node at `at`, named with what its hover text shows.
  Agnode_t* NodeVertex(std::uint32_t at) {
    const bool entered = entered_.contains(at);
    bool created;
    Agnode_t* vertex =
        Vertex(entered ? "node " + hex(at) + ", " + hex(sizeof(ObjectNode)) + " bytes"
                       : "node " + hex(at) + ", not walked",
               &created);
    if (created) {
      std::vector<std::string> lines{hex(at)};
      if (const auto label = model_.label(at))
        lines.push_back(picture_text(quoted_text(*label)));
      if (!entered)
        lines.push_back("not walked");
      set(vertex, "label", label_text(lines));
      set(vertex, "fillcolor", kind_style(RecordKind::Node).colour);
      offsets_.emplace(vertex, at);
    }
    return vertex;
  }

  // The model at `at` beside the node `owner`, drawn once however many nodes
  // name it.
  void ModelBeside(Agnode_t* owner, std::uint32_t at) {
    const bool entered = models_entered_.contains(at);
    bool created;
    Agnode_t* vertex = Vertex(
        entered ? "model " + hex(at) + ", " + hex(model_size(model_.reader().format)) + " bytes"
                : "model " + hex(at) + ", not walked",
        &created);
    if (created) {
      set(vertex, "label",
          label_text(entered ? ModelLines(at) : std::vector<std::string>{hex(at), "not walked"}));
      set(vertex, "shape", "note");
      set(vertex, "fillcolor", kind_style(RecordKind::Model).colour);
      // Beside its first node, on the same rank.
      Agraph_t* beside = agsubg(graph_, const_cast<char*>(("beside " + hex(at)).c_str()), 1);
      set(beside, "rank", "same");
      agsubnode(beside, owner, 1);
      agsubnode(beside, vertex, 1);
    }
    Agedge_t* edge = Edge(owner, vertex);
    set(edge, "style", "dotted");
    set(edge, "arrowhead", "none");
    edges_by_field_.emplace(node_offset(owner) + offsetof(ObjectNode, model), edge);
  }

  std::uint32_t node_offset(Agnode_t* vertex) const { return offsets_.at(vertex); }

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

  Agedge_t* Edge(Agnode_t* from, Agnode_t* to) { return agedge(graph_, from, to, nullptr, 1); }

  // Draws in red the reference at `field` that stopped the walk: a child or
  // sibling field of an entered node, leading where it led, or its model
  // field; any other lies in the model of the node entered last, whose walk
  // stopped inside it.
  void MarkProblem(std::uint32_t field);

  Agraph_t* const graph_;
  const LoadedModel& model_;
  std::unordered_map<std::uint32_t, std::uint32_t> vertex_lists_;  // offset -> size
  std::unordered_set<std::uint32_t> entered_;
  std::unordered_set<std::uint32_t> models_entered_;
  std::unordered_map<std::uint32_t, Agedge_t*> edges_by_field_;
  std::unordered_map<Agnode_t*, std::uint32_t> offsets_;
};

void TreeGraph::MarkProblem(std::uint32_t field) {
  const auto red = [](void* object) {
    set(object, "color", kProblemColour);
    set(object, "fontcolor", kProblemColour);
    set(object, "penwidth", "3");
  };
  if (const auto drawn = edges_by_field_.find(field); drawn != edges_by_field_.end()) {
    red(drawn->second);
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
    Agnode_t* outside = Vertex(hex(target) + ", outside the data block");
    set(outside, "label", label_text({hex(target), "outside the data block"}));
    set(outside, "shape", "plaintext");
    set(outside, "style", "");
    red(outside);
    red(Edge(NodeVertex(node), outside));
    return;
  }
  // Inside the model of the node entered last.
  if (const std::vector<std::uint32_t>& nodes = model_.walk().nodes; !nodes.empty()) {
    const auto model = edges_by_field_.find(nodes.back() + offsetof(ObjectNode, model));
    if (model != edges_by_field_.end())
      red(model->second);
  }
}

}  // namespace

void write_tree_svg(std::ostream& out, const LoadedModel& model) {
  agseterr(AGERR);  // Graphviz's warnings are not the modder's business
  std::unique_ptr<GVC_t, decltype(&gvFreeContext)> context(gvContextPlugins(kPlugins, 0),
                                                           gvFreeContext);
  std::unique_ptr<Agraph_t, decltype(&agclose)> graph(
      agopen(const_cast<char*>("model"), Agdirected, nullptr), agclose);
  if (!context || !graph)
    throw std::runtime_error("Graphviz cannot start");
  set(graph.get(), "fontname", "Courier");
  agattr(graph.get(), AGNODE, const_cast<char*>("shape"), const_cast<char*>("box"));
  agattr(graph.get(), AGNODE, const_cast<char*>("style"), const_cast<char*>("filled"));
  agattr(graph.get(), AGNODE, const_cast<char*>("fontname"), const_cast<char*>("Courier"));
  agattr(graph.get(), AGEDGE, const_cast<char*>("fontname"), const_cast<char*>("Courier"));
  TreeGraph(graph.get(), model).Build();

  if (gvLayout(context.get(), graph.get(), "dot") != 0)
    throw std::runtime_error("Graphviz cannot lay out the tree");
  char* svg = nullptr;
  unsigned int length = 0;
  const int rendered = gvRenderData(context.get(), graph.get(), "svg", &svg, &length);
  if (rendered == 0 && svg != nullptr)
    out.write(svg, length);
  gvFreeRenderData(svg);
  gvFreeLayout(context.get(), graph.get());
  if (rendered != 0)
    throw std::runtime_error("Graphviz cannot draw the tree");
}

}  // namespace oza::tools
