#pragma once
// What mdltool reports about one model file: everything the reader made of it,
// with every address turned back into the file offset that it came from, so
// that a modder can find each position in a hex editor.
//
// Both forms, text and JSON, follow one walk over the loaded model, which
// hands them the report's fields in order (model_report.cpp); each writes a
// field as it comes, so nothing is built first and a file of a million nodes
// takes no more memory than a few times its size.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "escaped_text.h"
#include "loaded_model.h"
#include "model_file_reader.h"

namespace oza::tools {

// The name and version of inspect's JSON object, its first field "schema":
// docs/schema/inspect.schema.json describes it.
inline constexpr std::string_view kInspectSchema = "oza-inspect/1";

// The report as one JSON object on one line (no line break after it), the
// bytes that json_text() makes of the whole object.
void write_json(std::ostream& out, const LoadedModel& model);
// The report for a reader: one line per field, indented under the file's path
// (as printable_name() shows it).
void write_text(std::ostream& out, const LoadedModel& model);

// "FILE: offset 0x...: message", or "FILE: message" for a problem that
// concerns no offset; FILE as printable_name() shows it.
std::string problem_line(const std::string& file, const LoadProblem& problem);

std::string_view format_name(ModelFormat format);

// {"kind": "node-outside-block", "offset": 60 or null, "message": "..."}, or
// null for no problem.
Json problem_json(const std::optional<LoadProblem>& problem);
// The same object with "effect": what the game shows of the model
// ("invisible", "visible"), as inspect --json gives it.
Json problem_json(const LoadProblem& problem, ProblemEffect effect);
// The problem as text: "node-outside-block at offset 0x3C: message", or
// "open-failed: message" for one that concerns no offset.
std::string problem_text(const LoadProblem& problem);
// What the game shows, as inspect's text says it after the problem:
// "invisible in the game: ...".
std::string_view effect_text(ProblemEffect effect);

}  // namespace oza::tools
