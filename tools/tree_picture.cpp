#include "tree_picture.h"

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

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

}  // namespace

void write_tree_svg(std::ostream& out, const LoadedModel& model) {
  std::ostringstream dot;
  write_tree_graph(dot, model);

  agseterr(AGERR);  // Graphviz's warnings are not the modder's business
  std::unique_ptr<GVC_t, decltype(&gvFreeContext)> context(gvContextPlugins(kPlugins, 0),
                                                           gvFreeContext);
  if (!context)
    throw std::runtime_error("Graphviz cannot start");
  std::unique_ptr<Agraph_t, decltype(&agclose)> graph(agmemread(dot.str().c_str()), agclose);
  if (!graph)
    throw std::runtime_error("Graphviz cannot read the tree's graph");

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
