#pragma once
// What both of mdltool's pictures share: one colour for each kind of record,
// so that a modder who has read one picture reads the other, and how a
// caption is cut into lines.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "load_problem.h"
#include "relocated_set.h"

namespace oza::tools {

struct KindStyle {
  const char* name;    // in the legend and in hover texts
  const char* colour;  // #rrggbb
};

// The fill of a record of `kind`; None is for bytes that no record covers.
KindStyle kind_style(RecordKind kind);

// What the problem is drawn in: the reference that broke the rule, its mark.
inline constexpr const char* kProblemColour = "#d00000";

// The problem's line for a caption, the path and the message as
// picture_text() shows them: "FILE: offset 0x...: message".
std::string caption_text(std::string_view path, const LoadProblem& problem);

// `text` cut at spaces into lines of about `width` characters, so that a long
// message does not make the picture wider than a screen.
std::vector<std::string> caption_lines(std::string_view text, std::size_t width = 90);

}  // namespace oza::tools
