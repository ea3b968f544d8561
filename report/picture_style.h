#pragma once
// What both of mdltool's pictures share: one colour for each kind of record,
// so that a modder who has read one picture reads the other, and how a
// caption is cut into lines.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// `text` as a picture can hold it: as it is when it is UTF-8, else each byte
// as the code point of its value; control characters as '?', which XML has
// no way to hold.
std::string picture_text(std::string_view text);

// `text` cut at spaces into lines of about `width` characters, so that a long
// message does not make the picture wider than a screen.
std::vector<std::string> caption_lines(std::string_view text, std::size_t width = 90);

}  // namespace oza::tools
