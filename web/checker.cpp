// The page's reader (checker.h): mdltool's answers, from the same report
// library, written to the module's in-memory file system for the worker.

#include "checker.h"

#include <exception>
#include <fstream>
#include <optional>
#include <string>

#include "byte_map.h"
#include "loaded_model.h"
#include "model_report.h"
#include "tree_graph.h"

namespace {

using namespace oza::tools;

std::string last_error;

// Runs `write` on a fresh file at `path`; false, with oza_error() saying why,
// when the file cannot be written whole.
template <typename Write>
bool write_file(const char* path, Write write) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  write(out);
  out.flush();
  if (out)
    return true;
  last_error = std::string("cannot write ") + path;
  return false;
}

}  // namespace

extern "C" {

int oza_check(const char* path, const char* line_out, const char* problem_out) {
  try {
    const std::optional<FileProblem> found = load_problem(path);
    const bool written =
        write_file(line_out,
                   [&](std::ostream& out) {
                     if (found)
                       out << problem_line(path, found->problem);
                   }) &&
        write_file(problem_out, [&](std::ostream& out) {
          out << json_text(found ? problem_json(found->problem, found->effect) : Json(nullptr));
        });
    if (!written)
      return -1;
    return found ? 1 : 0;
  } catch (const std::exception& error) {
    last_error = error.what();
    return -1;
  }
}

long oza_report(const char* path, const char* json_out, const char* map_out, const char* tree_out) {
  try {
    const LoadedModel model(path);
    const std::size_t nodes = model.walk().nodes.size();
    if (!write_file(json_out, [&](std::ostream& out) { write_json(out, model); }) ||
        !write_file(map_out, [&](std::ostream& out) { write_map_svg(out, model); }))
      return -1;
    if (nodes <= kMaxTreePictureNodes &&
        !write_file(tree_out, [&](std::ostream& out) { write_tree_graph(out, model); }))
      return -1;
    return static_cast<long>(nodes);
  } catch (const std::exception& error) {
    last_error = error.what();
    return -1;
  }
}

long oza_tree_cap() {
  return static_cast<long>(kMaxTreePictureNodes);
}

const char* oza_error() {
  return last_error.c_str();
}
}
