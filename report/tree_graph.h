#pragma once
// The tree picture's graph as DOT text: each node of a model file with its
// offset and label, its model beside it, every label, colour and style, and
// on a file that did not load the tree as far as the walk came, the
// reference that broke the rule in red and the problem as the caption. The
// layout settings are graph attributes, so that every layout of this text
// (mdltool's, with Graphviz's library; the page's, with Graphviz compiled to
// WebAssembly) draws the same picture.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "loaded_model.h"

namespace oza::tools {

// Graphviz's layout takes seconds at a few thousand nodes and grows faster
// than the tree: past this many nodes the tree picture is refused, and the
// byte map (byte_map.h) draws the file instead.
inline constexpr std::size_t kMaxTreePictureNodes = 2000;

// At most kMaxTreePictureNodes nodes in model.walk(), which the caller
// checks. The graph is named "model".
void write_tree_graph(std::ostream& out, const LoadedModel& model);

// `value` as a DOT quoted string that Graphviz reads back as `value`. A
// backslash that stands before a quote or at the end must be one of a pair
// (as in every label: a shown backslash is written "\\" there).
std::string dot_quoted(std::string_view value);

}  // namespace oza::tools
