#pragma once
// The node hierarchy of a model file as a picture: the graph that
// write_tree_dot() describes, laid out and drawn as SVG by Graphviz's own
// library, each node with its model beside it. On a file that did not load,
// the tree as far as the walk came, the reference that broke the rule drawn
// in red and the problem as the caption.

#include <cstddef>
#include <ostream>

#include "loaded_model.h"

namespace oza::tools {

// Graphviz's layout takes seconds at a few thousand nodes and grows faster
// than the tree: past this many nodes mdltool refuses the picture, and the
// byte map (byte_map.h) draws the file instead.
inline constexpr std::size_t kMaxTreePictureNodes = 2000;

// At most kMaxTreePictureNodes nodes in model.walk(). Throws
// std::runtime_error when Graphviz fails.
void write_tree_svg(std::ostream& out, const LoadedModel& model);

}  // namespace oza::tools
