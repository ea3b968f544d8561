#include "picture_style.h"

#include "escaped_text.h"

namespace oza::tools {

KindStyle kind_style(RecordKind kind) {
  switch (kind) {
    case RecordKind::Node:
      return {"node", "#9ecae1"};
    case RecordKind::Model:
      return {"model", "#a1d99b"};
    case RecordKind::Array:
      return {"array", "#fdae6b"};
    case RecordKind::VertexList:
      return {"vertex list", "#bcbddc"};
    case RecordKind::None:
      break;
  }
  return {"no record", "#d9d9d9"};
}

namespace {

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80         ? 1
                               : lead >> 5 == 0x6  ? 2
                               : lead >> 4 == 0xE  ? 3
                               : lead >> 3 == 0x1E ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size())
      return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
        return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::string picture_text(std::string_view text) {
  std::string picture = is_utf8(text) ? std::string(text) : utf8_from_latin1(text);
  for (char& c : picture) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = '?';
  }
  return picture;
}

std::vector<std::string> caption_lines(std::string_view text, std::size_t width) {
  std::vector<std::string> lines(1);
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width)
      lines.emplace_back();
    lines.back() += (lines.back().empty() ? "" : " ") + std::string(word);
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
  }
  return lines;
}

}  // namespace oza::tools
