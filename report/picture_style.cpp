/*
 * Gives both pictures their record colours and turns a load problem into one caption line, which
 * caption_lines() then wraps at spaces.
 */
#include "picture_style.h"

#include "escaped_text.h"
#include "hex.h"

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

std::string caption_text(std::string_view path, const LoadProblem& problem) {
  // A path holds at most a few thousand bytes, a message a few hundred and
  // the bytes of a chunk tag.
  std::string line = picture_path(path, kPictureTitleBytes) + ": ";
  // A problem without an offset goes straight from path to message.
  if (problem.offset)
    line += "offset " + hex(*problem.offset) + ": ";
  return line + picture_text(problem.message, kPictureTitleBytes);
}

std::vector<std::string> caption_lines(std::string_view text, std::size_t width) {
  std::vector<std::string> lines(1);
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // The width counts the joining space: at width 5, "ab cd efg" gives "ab cd" (2 + 1 + 2) and
    // "efg". A word longer than the width stays whole on its own line.
    if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width)
      lines.emplace_back();
    lines.back() += (lines.back().empty() ? "" : " ") + std::string(word);
    // At the last word, npos + 1 would wrap to 0 and the loop would never end.
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
  }
  return lines;
}

}  // namespace oza::tools
