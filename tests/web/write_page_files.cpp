// Writes the model files that the browser page's tests and its benchmark give
// the page, beside the sample mod's, with the project's writers:
//
//   write_page_files DIR            labels.sa2mdl, at-cap.sa2mdl, over-cap.sa2mdl
//                                   and the json-*.sa2mdl files
//   write_page_files DIR --large    large.sa2mdl too: the 64 MiB benchmark file
//
// Both write tables/ too: the files of the costly shapes, and the texts that
// a picture, Graphviz, JSON or a terminal reads as its own, each as a label,
// as the tag of a chunk cut short, and as the name of a file that does not
// load, where a file system holds it as a name.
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

#include "costly_files.h"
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
// Texts that a reader of what the tools write would take as its own, and
// whether a file system and Chromium hold each as a file name as it is
// (UTF-8, short enough; Chromium drops a name with a quote or a backslash
// from a folder, and DEL from a name).
struct HostileText {
  std::string text;
  bool name;
};

const std::vector<HostileText>& hostile_texts() {
  static const std::vector<HostileText> texts{{"&#1;", true},
                                              {"&#x1b;", true},
                                              {"&#xFFFE;", true},
                                              {"&#xD800;", true},
                                              {"&#65;", true},
                                              {"&amp;&#0;&nbsp;", true},
                                              {"&#x3C;script&#x3E;<b>", true},
                                              {"\\N\\l\\G\"", false},
                                              {"a\x01\x1b\x7f"
                                               "b",
                                               false},
                                              {"\x1b[31mred", true},
                                              {"\xF0\x9F\x98\x80\xEE\x80\x80", true},
                                              {"\xef\xbf\xbe\xed\xa0\x80\xff\xc3\xa9\xc3", false},
                                              {"x\xE0\x83\xA9y", false},
                                              {"a\xC0\x80z", false},
                                              {std::string(100'000, 'x'), false},
                                              {std::string(256, '"'), false}};
  return texts;
}

void write_tables() {
  std::filesystem::create_directories("tables");
  for (const CostlyShape shape : kCostlyShapes)
    write_bytes("tables/costly-" + std::string(costly_shape_name(shape)) + ".sa2mdl",
                costly_file(shape, 1));
  for (std::size_t i = 0; i < hostile_texts().size(); ++i) {
    const auto& [text, name] = hostile_texts()[i];
    write_bytes("tables/label-" + std::to_string(i) + ".sa2mdl", tree_file(3, text));
    ModelWriter writer(FormatSa2);
    writer.set_root(writer.add_node());
    writer.add_chunk(
        text.substr(0, 4) + std::string(4 - std::min<std::size_t>(4, text.size()), ' '),
        std::vector<std::uint8_t>(64, 'x'));
    std::vector<std::uint8_t> cut = writer.bytes();
    cut.resize(cut.size() - 20);
    write_bytes("tables/tag-" + std::to_string(i) + ".sa2mdl", cut);
    if (name) {
      std::vector<std::uint8_t> broken = tree_file(3);
      broken.resize(broken.size() - 6);
      write_bytes("tables/" + text + ".sa2mdl", broken);
    }
  }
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
    write_tables();
    if (argc == 3)
      write_bytes("large.sa2mdl", large_file());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "write_page_files: %s\n", error.what());
    return 1;
  }
  return 0;
}
