// The checker's own measure of what one drawing of a loaded tree costs the
// game: small trees whose nesting and reads are worked out by hand, checked
// against limits just below and at those figures, and against figures that
// the reader did not measure on the tree it left.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game_view.h"
#include "load.h"
#include "model_writer.h"

namespace oza::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct CostCase {
  const char* name;
  ModelFormat format;
  std::function<void(ModelWriter&)> build;  // sets the root
  std::uint32_t nesting;
  std::uint32_t reads;
};
void PrintTo(const CostCase& c, std::ostream* os) {
  *os << c.name;
}

class TreeCost : public ::testing::TestWithParam<CostCase> {};

TEST_P(TreeCost, IsMeasuredAndHeldToTheLimits) {
  const CostCase& c = GetParam();
  ModelWriter writer(c.format);
  c.build(writer);
  const Loaded loaded = load_whole(writer);
  const auto lines = [&](std::uint32_t nesting, std::uint32_t reads) {
    return game_view_violations(*loaded.reader, loaded.file, {nesting, reads});
  };
  const std::string nesting = std::to_string(c.nesting);
  const std::string reads = std::to_string(c.reads);

  EXPECT_THAT(lines(c.nesting, c.reads), IsEmpty());
  EXPECT_THAT(lines(c.nesting - 1, c.reads),
              ElementsAre("the tree nests " + nesting + " nodes deep, past the limit of " +
                          std::to_string(c.nesting - 1)));
  EXPECT_THAT(
      lines(c.nesting, c.reads - 1),
      ElementsAre("one drawing reads " + reads + " records and elements, past the limit of " +
                  std::to_string(c.reads - 1)));
}

INSTANTIATE_TEST_SUITE_P(Trees, TreeCost,
                         ::testing::Values(
                             // A sibling step nests a call as a child step does: root, a, b, c.
                             CostCase{"SiblingChainNests", FormatSa2,
                                      [](ModelWriter& w) {
                                        const std::uint32_t model = w.add(Sa2Model{});
                                        const std::uint32_t c = w.add_node(model);
                                        const std::uint32_t b = w.add_node(model, 0, c);
                                        const std::uint32_t a = w.add_node(model, 0, b);
                                        w.set_root(w.add_node(model, a));
                                      },
                                      4, 8},
                             // The leaf s, the child of both a and b, is read once per path: with
                             // its model 8 reads each time. Its model reads 2 vertex entries and
                             // 3 + 1 mesh entries of one shared array; the root's model has a
                             // negative count and a count without an array, which read nothing.
                             CostCase{"SharedLeafReadOncePerPath", FormatSa2b,
                                      [](ModelWriter& w) {
                                        const std::uint32_t data = w.reserve(4);
                                        const std::uint32_t meshes =
                                            w.add_array(std::vector<Sa2bMeshEntry>(3));
                                        Sa2bModel leaf_model{};
                                        leaf_model.vertex_list = w.add_vertex_list({data, data});
                                        leaf_model.meshes_a = meshes;
                                        leaf_model.mesh_count_a = 3;
                                        leaf_model.meshes_b = meshes;
                                        leaf_model.mesh_count_b = 1;
                                        Sa2bModel root_model{};
                                        root_model.meshes_a = meshes;
                                        root_model.mesh_count_a = -1;
                                        root_model.mesh_count_b = 2;
                                        const std::uint32_t s = w.add_node(w.add(leaf_model));
                                        const std::uint32_t b = w.add_node(0, s);
                                        const std::uint32_t a = w.add_node(0, s, b);
                                        w.set_root(w.add_node(w.add(root_model), a));
                                      },
                                      4, 1 + 1 + (1 + 8) + (1 + 8)},
                             // The root's model reads its 3 meshsets, the child's none: its count
                             // names no array.
                             CostCase{
                                 "MeshsetsOfTheModelsCount", FormatSa1,
                                 [](ModelWriter& w) {
                                   Sa1Model with{};
                                   with.meshset_array = w.add_array(std::vector<Sa1Meshset>(3));
                                   with.meshset_count = 3;
                                   Sa1Model without{};
                                   without.meshset_count = 5;
                                   w.set_root(w.add_node(w.add(with), w.add_node(w.add(without))));
                                 },
                                 2, (1 + 1 + 3) + (1 + 1)}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reference that a test changes after the load, in the file's bytes and in
// the loaded block alike: the tree stays sound, but it is no longer the one
// whose cost the reader measured, as if the reader had measured it wrong.
struct Relink {
  std::uint32_t field;
  std::uint32_t target;  // a file offset, 0 for none
};

struct MeasuredOtherTree {
  const char* name;
  // Builds a tree, sets its root and says how to change it once loaded.
  std::function<std::vector<Relink>(ModelWriter&)> build;
  std::vector<std::string> lines;
};
void PrintTo(const MeasuredOtherTree& c, std::ostream* os) {
  *os << c.name;
}

class ReportedCost : public ::testing::TestWithParam<MeasuredOtherTree> {};

TEST_P(ReportedCost, IsComparedWithTheTreeLeft) {
  const MeasuredOtherTree& c = GetParam();
  ModelWriter writer(FormatSa2);
  const std::vector<Relink> relinks = c.build(writer);
  Loaded loaded = load_whole(writer);
  for (const Relink& relink : relinks) {
    std::memcpy(loaded.file.data() + relink.field, &relink.target, 4);
    const std::uint32_t address = relink.target == 0 ? 0 : loaded.address(relink.target);
    std::memcpy(loaded->data_block() + (relink.field - 16), &address, 4);
  }
  EXPECT_EQ(game_view_violations(*loaded.reader, loaded.file), c.lines);
}

// A root, its child a and a's sibling b: 3 deep, 3 reads. Sets `model` to a
// model that no node names.
std::vector<std::uint32_t> root_a_b(ModelWriter& w, std::uint32_t& model) {
  model = w.add(Sa2Model{});
  const std::uint32_t b = w.add_node();
  const std::uint32_t a = w.add_node(0, 0, b);
  const std::uint32_t root = w.add_node(0, a);
  w.set_root(root);
  return {root, a, b};
}

// `count` nodes, each the child of the one before, whose siblings are
// changed to lead to the next as well: the game would draw node i 2^i times.
std::vector<Relink> doubled_chain(ModelWriter& w, std::uint32_t count) {
  std::vector<Relink> relinks;
  std::uint32_t next = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t node = w.add_node(0, next);
    if (next != 0)
      relinks.push_back({node + kSibling, next});
    next = node;
  }
  w.set_root(next);
  return relinks;
}

// `count` nodes, each the child of the one before, whose siblings are
// changed to lead to the node after next: the game would draw the node i
// levels up as often as the (i + 1)th Fibonacci number, past 2^64 for 100
// nodes, where a count that wrapped would not land on the saturated value.
std::vector<Relink> fibonacci_chain(ModelWriter& w, std::uint32_t count) {
  std::vector<std::uint32_t> nodes;  // from the bottom up
  for (std::uint32_t i = 0; i < count; ++i)
    nodes.push_back(w.add_node(0, nodes.empty() ? 0 : nodes.back()));
  w.set_root(nodes.back());
  std::vector<Relink> relinks;
  for (std::uint32_t i = 2; i < count; ++i)
    relinks.push_back({nodes[i] + kSibling, nodes[i - 2]});
  return relinks;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ReportedCost,
    ::testing::Values(
        MeasuredOtherTree{
            "NestingDiffers",
            [](ModelWriter& w) {
              std::uint32_t model;
              const auto n = root_a_b(w, model);
              return std::vector<Relink>{{n[1] + kSibling, 0}, {n[0] + kSibling, n[2]}};
            },
            {"the reader reports a nesting of 3 where the tree nests 2 nodes deep"}},
        MeasuredOtherTree{"ReadsDiffer",
                          [](ModelWriter& w) {
                            std::uint32_t model;
                            const auto n = root_a_b(w, model);
                            return std::vector<Relink>{{n[2] + kModel, model}};
                          },
                          {"the reader reports 3 reads where one drawing reads 4"}},
        // 2^60 - 1 reads, counted whole, then more than 64 bits hold.
        MeasuredOtherTree{
            "SixtyDoubledNodes",
            [](ModelWriter& w) { return doubled_chain(w, 60); },
            {"one drawing reads 1152921504606846975 records and elements, past the limit of "
             "67108864",
             "the reader reports 60 reads where one drawing reads 1152921504606846975"}},
        MeasuredOtherTree{
            "SeventyDoubledNodes",
            [](ModelWriter& w) { return doubled_chain(w, 70); },
            {"one drawing reads 2^64 or more records and elements, past the limit of 67108864",
             "the reader reports 70 reads where one drawing reads 2^64 or more"}},
        MeasuredOtherTree{
            "HundredFibonacciNodes",
            [](ModelWriter& w) { return fibonacci_chain(w, 100); },
            {"one drawing reads 2^64 or more records and elements, past the limit of 67108864",
             "the reader reports 100 reads where one drawing reads 2^64 or more"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace oza::testing
