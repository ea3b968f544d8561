/*
 * Turns a loaded model into the tool's output: a JSON object, an indented text report, or the
 * one-line problem message that check, tree and map print. write_json streams straight from the
 * LoadedModel, while write_text prints a ModelReport that inspect_model_file has filled
 * beforehand. Both pass file texts and chunk tags through quoted_text. Offsets stay optional
 * throughout, so a missing one is told apart from offset 0.
 */
#include "model_report.h"

#include <cstddef>
#include <cstring>

#include "hex.h"
#include "model_tree.h"

namespace oza::tools {

namespace {

// Tests whether a value is present, not whether it is zero: offset 0 gives 0, and only an empty
// optional gives null.
Json nullable(std::optional<std::uint32_t> value) {
  return value ? Json(*value) : Json(nullptr);
}

// The same text as nullable(value) dumped.
std::string json_number(std::optional<std::uint32_t> value) {
  return value ? std::to_string(*value) : "null";
}

// A tag is four bytes, shown as they stand, zero bytes included.
std::string tag_bytes(std::uint32_t tag) {
  // The length is fixed at four, so a tag with zero bytes is not cut short as a C string would be.
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &tag, 4);
  return bytes;
}

template <class Texts>
std::string quoted_list(const Texts& texts) {
  if (texts.empty())
    return "none";
  std::string line;
  // The separator depends on the line being non-empty after the first text, so quoted_text must
  // return at least its quotes even for an empty name. The lists in write_json rely on the same.
  for (const std::string& text : texts)
    line += (line.empty() ? "" : ", ") + quoted_text(text);
  return line;
}

// The bare word none means an empty text; a stored text that reads none appears in quotes.
std::string or_none(const std::string& text) {
  return text.empty() ? "none" : quoted_text(text);
}

}  // namespace

std::string_view format_name(ModelFormat format) {
  switch (format) {
    case FormatSa1:
      return "sa1";
    case FormatSa2:
      return "sa2";
    case FormatSa2b:
      return "sa2b";
    // No default case, so a compiler that checks enum switches can point out a format added later.
    // FormatNone leaves the switch for the return below.
    case FormatNone:
      break;
  }
  return "none";
}

ModelReport inspect_model_file(const std::string& path) {
  const LoadedModel model(path);
  // Refers into the local model, so what the report keeps must be its own by the time this
  // returns.
  const ModelFileReader& reader = model.reader();
  ModelReport report;
  report.file = path;
  report.format = reader.format;
  report.problem = reader.problem;
  // Empty when the walk did not finish; LoadedModel then holds no nodes, models or refs either,
  // and those parts of the report stay empty.
  report.root = model.root();
  report.nesting = reader.tree_nesting();
  report.reads = reader.tree_reads();
  report.depth = tree_depth(model);
  for (const std::uint32_t node : model.nodes())
    report.nodes.push_back(model.node(node));
  report.models = model.models();
  // refs() already holds one entry per field, the last rewrite, so the insertion meets no
  // duplicate fields.
  report.refs.insert(model.refs().begin(), model.refs().end());
  for (const auto& [at, name] : model.labels())
    report.labels.emplace(at, name);
  report.animations.assign(reader.animations.begin(), reader.animations.end());
  report.morphs.assign(reader.morphs.begin(), reader.morphs.end());
  report.author = reader.author;
  report.tool = reader.tool;
  report.description = reader.description;
  report.chunks = model.chunks();
  return report;
}

Json problem_json(const std::optional<LoadProblem>& problem) {
  if (!problem)
    return nullptr;
  // The offset key is written even when the problem has no place in the file; its value is null
  // then.
  return {{"kind", problem_kind_name(problem->kind)},
          {"offset", nullable(problem->offset)},
          {"message", problem->message}};
}

std::string problem_text(const LoadProblem& problem) {
  std::string text(problem_kind_name(problem.kind));
  if (problem.offset)
    text += " at offset " + hex(*problem.offset);
  return text + ": " + problem.message;
}

// Writes no newline after the object: inspect adds it between files.
void write_json(std::ostream& out, const LoadedModel& model) {
  const ModelFileReader& reader = model.reader();
  // Each piece is what json_text() makes of that value alone: the same bytes
  // as the whole object dumped at once, since pieces meet at ASCII bytes.
  const auto texts = [](const std::vector<std::string_view>& names) {
    std::string list;
    for (const std::string_view name : names)
      list += (list.empty() ? "" : ",") + quoted_text(name);
    return "[" + list + "]";
  };
  const auto comma = [](std::size_t i) { return i == 0 ? "" : ","; };

  out << "{\"file\":" << json_text(model.path()) << ",\"format\":\"" << format_name(reader.format)
      << "\",\"loaded\":" << (model.root() ? "true" : "false")
      << ",\"problem\":" << json_text(problem_json(reader.problem))
      << ",\"root\":" << json_number(model.root()) << ",\"tree_nesting\":" << reader.tree_nesting()
      << ",\"tree_reads\":" << reader.tree_reads() << ",\"nodes\":[";
  for (std::size_t i = 0; i < model.nodes().size(); ++i) {
    // node() reads the links from the data block at each call; a link stored as zero comes back
    // empty and is written as null.
    const NodeReport node = model.node(model.nodes()[i]);
    out << comma(i) << "{\"at\":" << json_number(node.at)
        << ",\"model\":" << json_number(node.model) << ",\"child\":" << json_number(node.child)
        << ",\"sibling\":" << json_number(node.sibling) << "}";
  }
  out << "],\"models\":[";
  for (std::size_t i = 0; i < model.models().size(); ++i)
    out << comma(i) << json_number(model.models()[i]);
  out << "],\"refs\":[";
  for (std::size_t i = 0; i < model.refs().size(); ++i) {
    const auto [field, target] = model.refs()[i];
    out << comma(i) << "[" << json_number(field) << "," << json_number(target) << "]";
  }
  out << "],\"labels\":[";
  const auto labels = model.labels();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    out << comma(i) << "{\"at\":" << json_number(labels[i].first)
        << ",\"name\":" << quoted_text(labels[i].second) << "}";
  }
  out << "],\"animations\":" << texts(reader.animations) << ",\"morphs\":" << texts(reader.morphs)
      << ",\"author\":" << quoted_text(reader.author) << ",\"tool\":" << quoted_text(reader.tool)
      << ",\"description\":" << quoted_text(reader.description) << ",\"chunks\":[";
  // The chunks come from a map, which has no index, so the comma needs its own counter. Their
  // order is that of the tag's integer value, not of the file.
  std::size_t i = 0;
  for (const auto& [tag, size] : model.chunks()) {
    out << comma(i++) << "{\"tag\":" << quoted_text(tag_bytes(tag))
        << ",\"size\":" << json_number(size) << "}";
  }
  out << "]}";
}

void write_text(std::ostream& out, const ModelReport& report) {
  out << printable_name(report.file) << "\n";
  out << "  format: " << format_name(report.format) << "\n";
  out << "  loaded: " << (report.loaded() ? "yes" : "no") << "\n";
  if (report.problem)
    out << "  problem: " << problem_text(*report.problem) << "\n";
  out << "  nodes: " << report.nodes.size() << ", tree depth " << report.depth
      << " (child levels)\n";
  // Sibling steps count here but add no child level to the depth above: a root whose one child has
  // one sibling has a nesting of 3.
  out << "  nesting: " << report.nesting
      << " (most nodes on a path of child and sibling steps; at most " << kMaxNesting << ")\n";
  out << "  reads: " << report.reads << " (nodes, models and elements one drawing reads; at most "
      << kMaxReads << ")\n";
  out << "  models: " << report.models.size() << "\n";
  out << "  labels: " << report.labels.size() << "\n";
  for (const auto& [at, name] : report.labels)
    out << "    " << hex(at) << " " << quoted_text(name) << "\n";
  out << "  animations: " << quoted_list(report.animations) << "\n";
  out << "  morphs: " << quoted_list(report.morphs) << "\n";
  out << "  author: " << or_none(report.author) << "\n";
  out << "  tool: " << or_none(report.tool) << "\n";
  out << "  description: " << or_none(report.description) << "\n";
  out << "  other chunks:";
  if (report.chunks.empty())
    out << " none";
  for (const auto& [tag, size] : report.chunks)
    out << " " << quoted_text(tag_bytes(tag)) << " (" << size << " bytes)";
  out << "\n";
}

// Leaves out the problem's kind, which problem_text gives, and ends without a newline, which the
// callers add.
std::string problem_line(const std::string& file, const LoadProblem& problem) {
  std::string line = printable_name(file) + ": ";
  if (problem.offset)
    line += "offset " + hex(*problem.offset) + ": ";
  return line + problem.message;
}

}  // namespace oza::tools
