#pragma once
// mdltool's layout of the tree picture: the graph that write_tree_graph()
// describes (tree_graph.h), read, laid out with dot and drawn as SVG by
// Graphviz's own library.

#include <ostream>

#include "loaded_model.h"
#include "tree_graph.h"

namespace oza::tools {

// At most kMaxTreePictureNodes nodes in model.walk(). Throws
// std::runtime_error when Graphviz fails.
void write_tree_svg(std::ostream& out, const LoadedModel& model);

}  // namespace oza::tools
