// The tree picture's DOT text as Graphviz's own parser reads it back: what
// every layout of it (mdltool's, the page's) is told, which its SVG does not
// show: the settings that bound the layout's time, and which lines place a
// model.

#include <gmock/gmock.h>
#include <graphviz/cgraph.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "loaded_model.h"
#include "model_writer.h"
#include "test_folder.h"
#include "tree_graph.h"

namespace oza::tools {
namespace {

namespace fs = std::filesystem;

using Graph = std::unique_ptr<Agraph_t, decltype(&agclose)>;

// The graph of `bytes`, written as a model file, parsed by cgraph.
Graph parsed_graph(const std::vector<std::uint8_t>& bytes, std::string* text = nullptr) {
  const fs::path file = testing::fresh_test_folder(REPORT_TEST_FILES) / "model.sa2mdl";
  write_bytes(file.string(), bytes);
  const LoadedModel model(file.string());
  std::ostringstream dot;
  write_tree_graph(dot, model);
  if (text != nullptr)
    *text = dot.str();
  return Graph(agmemread(dot.str().c_str()), agclose);
}

std::string attribute(void* object, const char* name) {
  const char* value = agget(object, const_cast<char*>(name));
  return value == nullptr ? "" : value;
}

Agnode_t* named_node(Agraph_t* graph, const std::string& name) {
  return agnode(graph, const_cast<char*>(name.c_str()), 0);
}

std::string node_name(std::uint32_t at) {
  return "node " + hex(at) + ", 0x34 bytes";
}
std::string model_name(std::uint32_t at, ModelFormat format) {
  return "model " + hex(at) + ", " + hex(format == FormatSa2 ? 8 : 0x14) + " bytes";
}

// The layout's effort stays bounded whatever the tree: each setting that
// Graphviz reads as the graph's, with the value it gets.
TEST(TreeGraph, BoundsTheLayoutsEffort) {
  ModelWriter writer(FormatSa2);
  writer.set_root(writer.add_node());
  const Graph graph = parsed_graph(writer.bytes());
  ASSERT_NE(graph, nullptr);
  const std::vector<std::pair<const char*, const char*>> settings{
      {"nslimit", "1"},    {"nslimit1", "1"},   {"mclimit", "0.05"}, {"remincross", "false"},
      {"searchsize", "5"}, {"splines", "line"}, {"size", "300,300"}, {"fontname", "Courier"},
  };
  for (const auto& [name, value] : settings)
    EXPECT_EQ(attribute(graph.get(), name), value) << name;
}

// A model that several nodes name is placed by its first node's line only:
// the others' lines do not pull it to their ranks. A model of one node is
// placed by its line.
TEST(TreeGraph, ASharedModelIsPlacedByItsFirstLineOnly) {
  ModelWriter writer(FormatSa2);
  const std::uint32_t shared = writer.add(Sa2Model{});
  const std::uint32_t own = writer.add(Sa2Model{});
  const std::uint32_t c = writer.add_node(own);
  const std::uint32_t b = writer.add_node(shared, c);
  const std::uint32_t a = writer.add_node(shared, b);
  const std::uint32_t root = writer.add_node(shared, a);
  writer.set_root(root);
  const Graph graph = parsed_graph(writer.bytes());
  ASSERT_NE(graph, nullptr);

  Agnode_t* const model = named_node(graph.get(), model_name(shared, FormatSa2));
  ASSERT_NE(model, nullptr);
  std::vector<std::string> placing, not_placing;
  for (Agedge_t* edge = agfstin(graph.get(), model); edge != nullptr;
       edge = agnxtin(graph.get(), edge)) {
    const std::string from = agnameof(agtail(edge));
    (attribute(edge, "constraint") == "false" ? not_placing : placing).push_back(from);
  }
  EXPECT_THAT(placing, ::testing::ElementsAre(node_name(root)));
  EXPECT_THAT(not_placing, ::testing::UnorderedElementsAre(node_name(a), node_name(b)));

  Agnode_t* const own_model = named_node(graph.get(), model_name(own, FormatSa2));
  ASSERT_NE(own_model, nullptr);
  Agedge_t* const own_line = agfstin(graph.get(), own_model);
  ASSERT_NE(own_line, nullptr);
  EXPECT_EQ(attribute(own_line, "constraint"), "");

  // Each model on its first node's rank.
  for (const auto& [at, owner] : {std::pair{shared, root}, std::pair{own, c}}) {
    Agraph_t* const beside =
        agsubg(graph.get(), const_cast<char*>(("beside " + hex(at)).c_str()), 0);
    ASSERT_NE(beside, nullptr) << hex(at);
    EXPECT_EQ(attribute(beside, "rank"), "same");
    EXPECT_EQ(agnnodes(beside), 2);
    EXPECT_NE(agsubnode(beside, named_node(graph.get(), node_name(owner)), 0), nullptr);
  }
}

// Texts that DOT or Graphviz's labels would read as their own come back as
// what is to be drawn.
TEST(TreeGraph, LabelsComeBackAsTheyAreToBeDrawn) {
  ModelWriter writer(FormatSa2);
  const std::uint32_t root = writer.add_node();
  writer.set_root(root);
  writer.add_label_chunk({{root, "\"a\\\" \\N &lt; \\"}});
  const Graph graph = parsed_graph(writer.bytes());
  ASSERT_NE(graph, nullptr);
  Agnode_t* const node = named_node(graph.get(), node_name(root));
  ASSERT_NE(node, nullptr);
  // Shown in quotes, each quote and backslash behind a backslash, and then
  // each backslash doubled and & written as &amp; for Graphviz's escapes.
  EXPECT_EQ(attribute(node, "label"), hex(root) + "\\n" + R"("\\"a\\\\\\" \\\\N &amp;lt; \\\\")");
}

// dot_quoted() gives back what it is handed, as DOT reads a quoted string.
TEST(DotQuoted, IsReadBackAsTheValue) {
  for (const std::string value : {"plain", "a\"b", "\"", "a\\\\\"b", "a\\nb", "", "\\\\"}) {
    const std::string dot = "digraph g { x [label=" + dot_quoted(value) + "]; }";
    const Graph graph(agmemread(dot.c_str()), agclose);
    ASSERT_NE(graph, nullptr) << value;
    EXPECT_EQ(attribute(named_node(graph.get(), "x"), "label"), value) << value;
  }
}

}  // namespace
}  // namespace oza::tools
