#pragma once
// What mdltool reports about one model file: everything the reader made of it,
// with every address turned back into the file offset that it came from, so
// that a modder can find each position in a hex editor.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "escaped_text.h"
#include "loaded_model.h"
#include "model_file_reader.h"

namespace oza::tools {

struct ModelReport {
  std::string file;  // the path as given
  ModelFormat format = FormatNone;
  std::optional<LoadProblem> problem;
  std::optional<std::uint32_t> root;  // set exactly when the file loaded
  // What one drawing of the tree costs the game (ModelFileReader::tree_nesting
  // and tree_reads); 0 when the file did not load.
  std::uint32_t nesting = 0;
  std::uint32_t reads = 0;
  std::size_t depth = 0;  // the tree's child levels (tree_depth())
  // What the walk processed, in walk order; empty when the file did not load.
  std::vector<NodeReport> nodes;
  std::vector<std::uint32_t> models;
  std::map<std::uint32_t, std::uint32_t> refs;  // field -> the offset it designates
  std::map<std::uint32_t, std::string> labels;  // by the offset they name
  std::list<std::string> animations;
  std::list<std::string> morphs;
  std::string author;
  std::string tool;
  std::string description;
  std::map<std::uint32_t, std::uint32_t> chunks;  // other chunks: tag -> size

  bool loaded() const { return root.has_value(); }
};

// Loads the file at `path` with the reader and keeps what it made. Never
// throws for anything the file holds.
ModelReport inspect_model_file(const std::string& path);

// The report as one JSON object on one line (no line break after it), as
// json_text() writes it, written as it goes from what the reader loaded
// rather than built first, so that a file of a million nodes takes no more
// memory than a few times its size.
void write_json(std::ostream& out, const LoadedModel& model);
// The report for a reader: one line per field, indented under the file's path
// (as printable_name() shows it).
void write_text(std::ostream& out, const ModelReport& report);

// "FILE: offset 0x...: message", or "FILE: message" for a problem that
// concerns no offset; FILE as printable_name() shows it.
std::string problem_line(const std::string& file, const LoadProblem& problem);

std::string_view format_name(ModelFormat format);

// {"kind": "node-outside-block", "offset": 60 or null, "message": "..."}, or
// null for no problem.
Json problem_json(const std::optional<LoadProblem>& problem);
// The problem as text: "node-outside-block at offset 0x3C: message", or
// "open-failed: message" for one that concerns no offset.
std::string problem_text(const LoadProblem& problem);

}  // namespace oza::tools
