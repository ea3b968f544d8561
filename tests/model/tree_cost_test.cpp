// What one drawing of a tree costs the game: trees up to the nesting and
// reads limits load, and the reference that takes a tree past one is named.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hex.h"
#include "load.h"
#include "model_writer.h"
#include "relocation_walk.h"

namespace oza::testing {
namespace {

// What a tree must load as, or the refusal it must get.
struct Cost {
  std::string problem;  // "none" when it loads
  std::uint32_t nesting = 0;
  std::uint32_t reads = 0;
  std::uint32_t field = 0;
  std::string message;
};

Cost loads(std::uint32_t nesting, std::uint32_t reads) {
  return {"none", nesting, reads, 0, ""};
}

Cost too_deep(const char* reference, std::uint32_t field, std::uint32_t node, std::uint32_t path) {
  return {"nesting-too-deep", 0, 0, field,
          std::string(reference) + " reference at " + hex(field) + " leads to the node at " +
              hex(node) + ", which makes a path of " + std::to_string(path) +
              " nodes from the root by child and sibling references: the game nests a call for "
              "each, and takes at most 1024"};
}

Cost too_many_reads(const char* reference, std::uint32_t field, std::uint32_t node,
                    std::uint64_t reads) {
  return {"too-many-reads", 0, 0, field,
          std::string(reference) + " reference at " + hex(field) + " leads to the node at " +
              hex(node) + ", which brings what one drawing of the tree reads to " +
              std::to_string(reads) +
              " nodes, models and elements (shared ones once per path to them): more than the "
              "67108864 the game may read"};
}

struct CostTree {
  const char* name;
  ModelFormat format;
  // Builds the tree, sets its root and says what must come of it.
  std::function<Cost(ModelWriter&)> build;
};
void PrintTo(const CostTree& c, std::ostream* os) {
  *os << c.name;
}

class Costs : public ::testing::TestWithParam<CostTree> {};

TEST_P(Costs, LoadWithinTheLimitsAndNameTheReferencePastThem) {
  const CostTree& c = GetParam();
  ModelWriter writer(c.format);
  const Cost expected = c.build(writer);
  Loaded loaded = load(writer.bytes());
  EXPECT_EQ(problem_kind(*loaded.reader), expected.problem);
  if (expected.problem == "none") {
    EXPECT_NE(loaded->root, nullptr);
    EXPECT_EQ(loaded->tree_nesting(), expected.nesting);
    EXPECT_EQ(loaded->tree_reads(), expected.reads);
    return;
  }
  EXPECT_EQ(loaded->root, nullptr);
  EXPECT_EQ(loaded->format, c.format);
  EXPECT_EQ(loaded->tree_nesting(), 0u);
  ASSERT_TRUE(loaded->problem);
  EXPECT_EQ(loaded->problem->offset, expected.field);
  EXPECT_EQ(loaded->problem->message, expected.message);
  EXPECT_TRUE(loaded->relocated.empty());
}

// `count` nodes without models, each the child (or sibling) of the one before;
// returns them in order.
std::vector<std::uint32_t> chain(ModelWriter& w, std::uint32_t count, std::uint32_t step) {
  const std::uint32_t first = w.reserve(count * sizeof(ObjectNode));
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t i = 0; i < count; ++i)
    nodes.push_back(first + i * sizeof(ObjectNode));
  for (std::uint32_t i = 0; i + 1 < count; ++i)
    w.put_u32(nodes[i] + step, nodes[i + 1]);
  return nodes;
}

// A chain of `count` nodes, more than the limit, refused at its 1,025th.
Cost chain_past_the_limit(ModelWriter& w, std::uint32_t count, std::uint32_t step) {
  const std::vector<std::uint32_t> nodes = chain(w, count, step);
  w.set_root(nodes.front());
  return too_deep(step == kChild ? "child" : "sibling", nodes[1023] + step, nodes[1024], 1025);
}

// The root and `roots` - 1 siblings, the first and last of which have as
// child one chain of 600 nodes: the path through the last one holds
// `roots` + 600 nodes.
Cost path_through_finished_chain(ModelWriter& w, std::uint32_t roots) {
  const std::vector<std::uint32_t> shared = chain(w, 600, kChild);
  const std::vector<std::uint32_t> siblings = chain(w, roots, kSibling);
  w.set_child(siblings.front(), shared.front());
  w.set_child(siblings.back(), shared.front());
  w.set_root(siblings.front());
  if (roots + 600 <= kMaxNesting)
    return loads(roots + 600, roots + 2 * 600);
  return too_deep("child", siblings.back() + kChild, shared.front(), roots + 600);
}

// `count` nodes whose child and sibling both lead to the next: no cycle, but
// the game draws node i once per path to it, 2^(i-1) times.
std::vector<std::uint32_t> doubling_chain(ModelWriter& w, std::uint32_t count) {
  std::vector<std::uint32_t> nodes = chain(w, count, kChild);
  for (std::uint32_t i = 0; i + 1 < count; ++i)
    w.set_sibling(nodes[i], nodes[i + 1]);
  w.set_root(nodes.front());
  return nodes;
}

Cost sa1_model_shared_by_two_nodes(ModelWriter& w, std::uint16_t meshsets) {
  Sa1Model model{};
  model.meshset_array = w.add_array(std::vector<Sa1Meshset>(meshsets));
  model.meshset_count = meshsets;
  const std::uint32_t shared = w.add(model);
  w.set_root(w.add_node(shared, w.add_node(shared)));
  return loads(2, 2 * (1 + 1 + meshsets));
}

// A root and 1,023 siblings of its child, each with an SA2B model of 65,534
// mesh elements (its two counts naming one array): 2^16 reads a node, 2^26 in
// all. With `extra_vertex`, the root's own model reads one vertex entry more.
Cost shared_heavy_model(ModelWriter& w, bool extra_vertex) {
  const std::uint32_t meshes = w.add_array(std::vector<Sa2bMeshEntry>(0x7FFF));
  Sa2bModel model{};
  model.meshes_a = meshes;
  model.meshes_b = meshes;
  model.mesh_count_a = 0x7FFF;
  model.mesh_count_b = 0x7FFF;
  const std::uint32_t shared = w.add(model);
  if (extra_vertex)
    model.vertex_list = w.add_vertex_list({0});
  const std::uint32_t root = w.add_node(w.add(model));
  std::vector<std::uint32_t> children = chain(w, 1023, kSibling);
  for (std::uint32_t child : children)
    w.put_u32(child + kModel, shared);
  w.set_child(root, children.front());
  w.set_root(root);
  if (!extra_vertex)
    return loads(1024, 1u << 26);
  return too_many_reads("sibling", children[1021] + kSibling, children[1022], (1u << 26) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, Costs,
    ::testing::Values(
        CostTree{"ChildChainOf1024Nodes", FormatSa2,
                 [](ModelWriter& w) {
                   w.set_root(chain(w, 1024, kChild).front());
                   return loads(1024, 1024);
                 }},
        CostTree{"ChildChainOf1025Nodes", FormatSa2,
                 [](ModelWriter& w) { return chain_past_the_limit(w, 1025, kChild); }},
        CostTree{"SiblingChainOf1025Nodes", FormatSa1,
                 [](ModelWriter& w) { return chain_past_the_limit(w, 1025, kSibling); }},
        // Our own walk keeps its own stack: a chain far past the limit is
        // refused where it passes it.
        CostTree{"ChildChainOfAMillionNodes", FormatSa2,
                 [](ModelWriter& w) { return chain_past_the_limit(w, 1'000'000, kChild); }},
        // A node walked before counts with the deepest path below it: here
        // the end of 424 or 425 siblings of the root leads to a chain of 600.
        CostTree{"PathOf1024NodesThroughAFinishedChain", FormatSa2,
                 [](ModelWriter& w) { return path_through_finished_chain(w, 424); }},
        CostTree{"PathOf1025NodesThroughAFinishedChain", FormatSa2,
                 [](ModelWriter& w) { return path_through_finished_chain(w, 425); }},
        CostTree{"DoublingChainOf26Nodes", FormatSa2,
                 [](ModelWriter& w) {
                   doubling_chain(w, 26);
                   return loads(26, (1u << 26) - 1);
                 }},
        // Node 1's sibling leads to node 2, finished with 2^26 - 1 reads.
        CostTree{"DoublingChainOf27Nodes", FormatSa2,
                 [](ModelWriter& w) {
                   const std::vector<std::uint32_t> nodes = doubling_chain(w, 27);
                   return too_many_reads("sibling", nodes[0] + kSibling, nodes[1], (1u << 27) - 1);
                 }},
        // 3 KB that would keep the game drawing for good: 2^60 - 1 reads.
        // When node 35's sibling step counts node 36 again, 34 nodes and the
        // 2^26 - 1 reads of node 35's subtree pass the limit.
        CostTree{"DoublingChainOf60Nodes", FormatSa2,
                 [](ModelWriter& w) {
                   const std::vector<std::uint32_t> nodes = doubling_chain(w, 60);
                   return too_many_reads("sibling", nodes[34] + kSibling, nodes[35],
                                         34 + (1u << 26) - 1);
                 }},
        // A shared model reads its elements again on every node; a shared
        // vertex list reads its entries in every model.
        CostTree{"Sa1ModelSharedByTwoNodes", FormatSa1,
                 [](ModelWriter& w) { return sa1_model_shared_by_two_nodes(w, 3); }},
        // The walk keeps counts up to 126 beside the record, larger ones apart.
        CostTree{"Sa1ModelOf127MeshsetsSharedByTwoNodes", FormatSa1,
                 [](ModelWriter& w) { return sa1_model_shared_by_two_nodes(w, 127); }},
        CostTree{"Sa2bVertexListSharedByTwoModels", FormatSa2b,
                 [](ModelWriter& w) {
                   Sa2bModel model{};
                   model.vertex_list = w.add_vertex_list({0, 0});
                   const std::uint32_t first = w.add(model);
                   const std::uint32_t second = w.add(model);
                   w.set_root(w.add_node(first, 0, w.add_node(second)));
                   return loads(2, 2 * (1 + 1 + 2));
                 }},
        // The game reads no element through a null array, whatever its count.
        CostTree{"CountsOfNullArrays", FormatSa2b,
                 [](ModelWriter& w) {
                   Sa2bModel model{};
                   model.mesh_count_a = 0x7FFF;
                   model.mesh_count_b = 0x7FFF;
                   w.set_root(w.add_node(w.add(model)));
                   return loads(1, 2);
                 }},
        CostTree{"ModelOf65534ElementsShared1024Times", FormatSa2b,
                 [](ModelWriter& w) { return shared_heavy_model(w, false); }},
        CostTree{"OneReadMoreThanTheLimit", FormatSa2b,
                 [](ModelWriter& w) { return shared_heavy_model(w, true); }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace oza::testing
