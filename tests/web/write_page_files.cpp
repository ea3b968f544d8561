// Writes the model files that the browser page's tests and its benchmark give
// the page, beside the sample mod's, with the project's writers:
//
//   write_page_files DIR            labels.sa2mdl, at-cap.sa2mdl, over-cap.sa2mdl
//                                   and the json-*.sa2mdl files
//   write_page_files DIR --large    large.sa2mdl too: the 64 MiB benchmark file
//
// json-SIZE.sa2mdl gives mdltool inspect --json an object of exactly SIZE
// bytes for that name, run in DIR: the sizes on each side of the page's
// bounds (a size shown in bytes, KiB or MiB; a report shown in the page).

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "loaded_model.h"
#include "model_generator.h"
#include "model_report.h"
#include "model_writer.h"
#include "tree_graph.h"

namespace {

using namespace oza;

// Labels that a page would run or decode if it inserted them as markup; the
// page must show them as stored. ozaScriptRan is what the tests listen to.
std::vector<std::uint8_t> labels_file() {
  ModelWriter writer(FormatSa2b);
  const std::uint32_t child = writer.add_node();
  const std::uint32_t root = writer.add_node(0, child);
  writer.set_root(root);
  writer.add_label_chunk({{root, "<img src=x onerror=ozaScriptRan()>"}, {child, "&#65;"}});
  return writer.bytes();
}

// `count` nodes as a binary tree (node i's child 2i+1, its sibling 2i+2),
// far within the game's nesting; the root labelled `label` unless it is
// empty.
std::vector<std::uint8_t> tree_file(std::size_t count, const std::string& label = "") {
  ModelWriter writer(FormatSa2);
  std::vector<std::uint32_t> nodes;
  for (std::size_t i = 0; i < count; ++i)
    nodes.push_back(writer.add_node());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (2 * i + 1 < nodes.size())
      writer.set_child(nodes[i], nodes[2 * i + 1]);
    if (2 * i + 2 < nodes.size())
      writer.set_sibling(nodes[i], nodes[2 * i + 2]);
  }
  writer.set_root(nodes[0]);
  if (!label.empty())
    writer.add_label_chunk({{nodes[0], label}});
  return writer.bytes();
}

// The size of mdltool inspect --json's object for `bytes` written at `name`.
std::size_t json_size(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  write_bytes(name, bytes);
  std::ostringstream json;
  tools::write_json(json, tools::LoadedModel(name));
  return json.str().size();
}

// Writes json-SIZE.sa2mdl: the most nodes that leave room for the root's
// label, and the label as long as the rest.
void write_json_sized(std::size_t size) {
  const std::string name = "json-" + std::to_string(size) + ".sa2mdl";
  std::size_t low = 1;
  std::size_t high = size / 60 + 1;  // a node takes more than 60 bytes of the object
  while (high - low > 1) {
    const std::size_t middle = (low + high) / 2;
    (json_size(name, tree_file(middle, "x")) <= size ? low : high) = middle;
  }
  std::string label = "x";
  for (int step = 0; step < 8; ++step) {
    const std::size_t now = json_size(name, tree_file(low, label));
    if (now == size)
      return;
    if (now > size)
      break;
    label.append(size - now, 'x');
  }
  throw std::runtime_error("no label gives " + name + " its size");
}
std::vector<std::uint8_t> large_file() {
  for (const bench::BenchmarkFile& file : bench::benchmark_files()) {
    if (file.name == "Large/64MiB")
      return bench::generated_model_file(file.shape);
  }
  throw std::runtime_error("no Large/64MiB benchmark file");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::string_view(argv[2]) != "--large")) {
    std::fprintf(stderr, "usage: write_page_files DIR [--large]\n");
    return 2;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    std::filesystem::current_path(argv[1]);  // the JSON objects name their files as given
    write_bytes("labels.sa2mdl", labels_file());
    write_bytes("at-cap.sa2mdl", tree_file(tools::kMaxTreePictureNodes));
    write_bytes("over-cap.sa2mdl", tree_file(tools::kMaxTreePictureNodes + 1));
    for (const std::size_t size :
         {1023, 1024, 256 * 1024, 256 * 1024 + 1, 1024 * 1024 - 1, 1024 * 1024})
      write_json_sized(size);
    if (argc == 3)
      write_bytes("large.sa2mdl", large_file());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "write_page_files: %s\n", error.what());
    return 1;
  }
  return 0;
}
