// Writes the model files that the browser page's tests and its benchmark give
// the page, beside the sample mod's, with the project's writers:
//
//   write_page_files DIR            labels.sa2mdl and over-cap.sa2mdl
//   write_page_files DIR --large    large.sa2mdl too: the 64 MiB benchmark file

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model_generator.h"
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

// One node more than the tree picture lays out, as a binary tree (node i's
// child 2i+1, its sibling 2i+2), far within the game's nesting.
std::vector<std::uint8_t> over_cap_file() {
  ModelWriter writer(FormatSa2);
  std::vector<std::uint32_t> nodes;
  for (std::size_t i = 0; i <= tools::kMaxTreePictureNodes; ++i)
    nodes.push_back(writer.add_node());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (2 * i + 1 < nodes.size())
      writer.set_child(nodes[i], nodes[2 * i + 1]);
    if (2 * i + 2 < nodes.size())
      writer.set_sibling(nodes[i], nodes[2 * i + 2]);
  }
  writer.set_root(nodes[0]);
  return writer.bytes();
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
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    write_bytes(dir / "labels.sa2mdl", labels_file());
    write_bytes(dir / "over-cap.sa2mdl", over_cap_file());
    if (argc == 3)
      write_bytes(dir / "large.sa2mdl", large_file());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "write_page_files: %s\n", error.what());
    return 1;
  }
  return 0;
}
