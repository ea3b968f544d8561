// The relocation walk on well-formed trees of each format.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "load.h"
#include "model_writer.h"

namespace oza {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in `oza`, the
// namespace that encloses `WalkRecord`. In the test namespaces below, a failed matcher would not
// find it. The cast makes `kind` print as a number.
void PrintTo(const WalkRecord::Extent& extent, std::ostream* os) {
  *os << "{kind " << static_cast<int>(extent.kind) << ", offset " << extent.offset << ", size "
      << extent.size << "}";
}
}  // namespace oza

namespace oza::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using Extent = WalkRecord::Extent;

// The tree is root with child a; a has child d and sibling b, and b has sibling c. A node's whole
// child subtree comes before its sibling, which gives root, a, d, b, c.
TEST(Walk, VisitsNodesAndModelsInPreOrder) {
  ModelWriter writer(FormatSa2);
  const std::uint32_t data = writer.reserve(16);
  std::vector<std::uint32_t> models;
  for (int i = 0; i < 5; ++i)
    models.push_back(writer.add(Sa2Model{data, data + 4}));
  // A node can only name offsets that exist already, so the tree is built from its leaves up and
  // the nodes are created in another order than the walk visits them. The model indices follow the
  // expected visit, 0 for the root up to 4 for c, so that `models` itself serves as the expected
  // list.
  const std::uint32_t d = writer.add_node(models[2]);
  const std::uint32_t c = writer.add_node(models[4]);
  const std::uint32_t b = writer.add_node(models[3], 0, c);
  const std::uint32_t a = writer.add_node(models[1], d, b);
  const std::uint32_t root = writer.add_node(models[0], a);
  writer.set_root(root);

  Loaded loaded = load_whole(writer);
  EXPECT_THAT(loaded.walk.nodes, ElementsAre(root, a, d, b, c));
  EXPECT_EQ(loaded.walk.models, models);
  EXPECT_EQ(loaded.field(root + kChild), loaded.address(a));
  EXPECT_EQ(loaded.field(a + kSibling), loaded.address(b));
  EXPECT_EQ(loaded.field(a + kChild), loaded.address(d));
  EXPECT_EQ(loaded.field(b + kSibling), loaded.address(c));
  EXPECT_EQ(loaded.field(c + kSibling), 0u);  // none stays none
  EXPECT_EQ(loaded.field(models[3]), loaded.address(data));
  EXPECT_EQ(loaded.field(models[3] + 4), loaded.address(data + 4));
  // The root pointer is a live pointer to the rewritten tree.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(loaded->root), loaded.address(root));
  EXPECT_EQ(loaded->root->child, loaded.address(a));
}

// Two parents lead to `shared`, and all five nodes name one model. The walk must still rewrite
// each field that refers to them, but enter each target only at the first reference to it.
TEST(Walk, SharedTargetsAreProcessedOnce) {
  ModelWriter writer(FormatSa2);
  const std::uint32_t data = writer.reserve(8);
  const std::uint32_t model = writer.add(Sa2Model{data, data});
  const std::uint32_t grandchild = writer.add_node(model);
  const std::uint32_t shared = writer.add_node(model, grandchild);
  const std::uint32_t second = writer.add_node(model, shared);  // a second parent
  const std::uint32_t first = writer.add_node(model, shared, second);
  const std::uint32_t root = writer.add_node(model, first);
  writer.set_root(root);

  Loaded loaded = load_whole(writer);
  // `shared` and `grandchild` stand where `first` reaches them, ahead of its sibling `second`, and
  // do not come again under `second`.
  EXPECT_THAT(loaded.walk.nodes, ElementsAre(root, first, shared, grandchild, second));
  EXPECT_THAT(loaded.walk.models, ElementsAre(model));
  for (std::uint32_t node : {root, first, second, shared, grandchild}) {
    EXPECT_EQ(loaded.field(node + kModel), loaded.address(model));
  }
  EXPECT_EQ(loaded.field(first + kChild), loaded.address(shared));
  // The target was finished before this reference was met; the field still has to be rewritten, or
  // it would keep a bare file offset.
  EXPECT_EQ(loaded.field(second + kChild), loaded.address(shared));
  // Relocating adds the base to the stored offset, so a second pass over the model would leave
  // `data` plus twice the base here.
  EXPECT_EQ(loaded.field(model), loaded.address(data));  // relocated once, not twice
}

TEST(Walk, Sa1ModelsAndMeshsets) {
  ModelWriter writer(FormatSa1);
  const std::uint32_t data = writer.reserve(32);
  Sa1Meshset meshset{};
  meshset.ref_a = data;
  meshset.ref_b = data + 4;
  meshset.ref_c = data + 8;
  meshset.ref_d = data + 12;
  meshset.ref_e = data + 16;
  const std::uint32_t meshsets = writer.add_array(std::vector<Sa1Meshset>(3, meshset));

  Sa1Model with_array{};
  with_array.ref_a = data;
  with_array.ref_b = data + 4;
  with_array.ref_c = data + 8;
  with_array.meshset_array = meshsets;
  with_array.meshset_count = 2;
  const std::uint32_t first = writer.add(with_array);
  Sa1Model sharing = with_array;  // the same array, with more elements: the rest relocated
  sharing.meshset_count = 3;
  const std::uint32_t second = writer.add(sharing);
  // The count stays 2 while the array is null: the walk must take no element from it, and the null
  // must stay 0 instead of becoming the base address.
  Sa1Model without_array = with_array;
  without_array.meshset_array = 0;
  const std::uint32_t third = writer.add(without_array);

  // The order of the nodes matters: the root brings the array with two elements, then b with
  // three, so the third element is still untouched when the first two are done. Sizes follow from
  // 24 bytes an element: 48 first, then 24 at offset 48.
  const std::uint32_t c = writer.add_node(third);
  const std::uint32_t b = writer.add_node(second, 0, c);
  const std::uint32_t root = writer.add_node(first, b);
  writer.set_root(root);

  Loaded loaded = load_whole(writer);
  // The array's first two elements, then the third when the second model
  // names it with three.
  EXPECT_THAT(loaded.walk.extents, ElementsAre(Extent{RecordKind::Array, meshsets, 48},
                                               Extent{RecordKind::Array, meshsets + 48, 24}));
  for (std::uint32_t model : {first, second, third}) {
    EXPECT_EQ(loaded.field(model + offsetof(Sa1Model, ref_a)), loaded.address(data));
    EXPECT_EQ(loaded.field(model + offsetof(Sa1Model, ref_b)), loaded.address(data + 4));
    EXPECT_EQ(loaded.field(model + offsetof(Sa1Model, ref_c)), loaded.address(data + 8));
  }
  EXPECT_EQ(loaded.field(second + offsetof(Sa1Model, meshset_array)), loaded.address(meshsets));
  EXPECT_EQ(loaded.field(third + offsetof(Sa1Model, meshset_array)), 0u);
  // The five references of an element start at its byte 4. The last one checked is 24 * 2 + 4 + 4
  // * 4 = 68, the final field of the 72-byte array. Elements 0 and 1, named by two models, must
  // hold the base once only.
  for (std::uint32_t i = 0; i < 3; ++i) {
    for (std::uint32_t ref = 0; ref < 5; ++ref) {
      EXPECT_EQ(loaded.field(meshsets + 24 * i + 4 + 4 * ref), loaded.address(data + 4 * ref));
    }
  }
}

// As a signed 16-bit number 0x8000 would be -32768, and no element would be relocated. Checking
// the first element and the last, index 0x7FFF, shows that the whole array was covered.
TEST(Walk, Sa1MeshsetCountIsUnsigned) {
  ModelWriter writer(FormatSa1);
  const std::uint32_t data = writer.reserve(4);
  Sa1Meshset meshset{};
  meshset.ref_e = data;
  const std::uint32_t meshsets = writer.add_array(std::vector<Sa1Meshset>(0x8000, meshset));
  Sa1Model model{};
  model.meshset_array = meshsets;
  model.meshset_count = 0x8000;
  writer.set_root(writer.add_node(writer.add(model)));

  Loaded loaded = load_whole(writer);
  EXPECT_EQ(loaded.field(meshsets + 0x14), loaded.address(data));
  EXPECT_EQ(loaded.field(meshsets + 24 * 0x7FFF + 0x14), loaded.address(data));
}

TEST(Walk, Sa2bVertexListsAndMeshes) {
  ModelWriter writer(FormatSa2b);
  const std::uint32_t data = writer.reserve(16);
  std::vector<Sa2bVertexEntry> entries(4);
  entries[0].ref_a = data;
  entries[1].ref_a = data + 4;
  std::fill(std::begin(entries[1].unused_01), std::end(entries[1].unused_01), 0xFF);
  entries[1].unused_0c = 0xFFFFFFFF;  // 0xFF elsewhere than the kind byte: an ordinary entry
  entries[2].kind = kVertexListEnd;
  entries[2].ref_a = data + 8;  // the ending entry's reference is not touched
  // This entry lies behind the ending one, so the walk must never reach it.
  entries[3].ref_a = data + 12;
  const std::uint32_t list = writer.add_array(entries);

  std::vector<Sa2bMeshEntry> meshes(2, Sa2bMeshEntry{data, 0, data + 4, 0});
  const std::uint32_t meshes_a = writer.add_array(meshes);
  const std::uint32_t meshes_b = writer.add_array(meshes);
  Sa2bModel model{};
  model.vertex_list = list;
  model.meshes_a = meshes_a;
  model.mesh_count_a = 2;
  model.meshes_b = meshes_b;
  model.mesh_count_b = -0x8000;  // 0x8000 as stored: negative, no element
  writer.set_root(writer.add_node(writer.add(model)));

  Loaded loaded = load_whole(writer);
  EXPECT_EQ(loaded.field(list + 8), loaded.address(data));
  EXPECT_EQ(loaded.field(list + 16 + 8), loaded.address(data + 4));
  // Both values are compared with plain offsets, not addresses: the ending entry and the one after
  // it stay as written.
  EXPECT_EQ(loaded.field(list + 32 + 8), data + 8);
  EXPECT_EQ(loaded.field(list + 48 + 8), data + 12);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(loaded.field(meshes_a + 16 * i), loaded.address(data));
    EXPECT_EQ(loaded.field(meshes_a + 16 * i + 8), loaded.address(data + 4));
    EXPECT_EQ(loaded.field(meshes_b + 16 * i), data);
  }
  // The list with its ending entry, then the mesh array of two elements: the
  // one of no element covers nothing.
  EXPECT_THAT(loaded.walk.extents, ElementsAre(Extent{RecordKind::VertexList, list, 48},
                                               Extent{RecordKind::Array, meshes_a, 32}));
  // The model was added inline, so its offset is taken from the walk's record; `at` throws if no
  // model was visited.
  const std::uint32_t model_offset = loaded.walk.models.at(0);
  // The count decides only about the elements: the model's own reference to the array is rewritten
  // even when no element is.
  EXPECT_EQ(loaded.field(model_offset + offsetof(Sa2bModel, meshes_b)), loaded.address(meshes_b));
}

// A load that stops has told its observer the walk up to the reference that
// stopped it: here a sibling that leads back to the root.
TEST(Walk, AStoppedWalkIsSeenAsFarAsItCame) {
  ModelWriter writer(FormatSa2b);
  // A list without entries still holds its ending entry, hence the extent of 16 bytes expected
  // below.
  const std::uint32_t list = writer.add_vertex_list({});
  Sa2bModel model{};
  model.vertex_list = list;
  const std::uint32_t model_offset = writer.add(model);
  const std::uint32_t child = writer.add_node(model_offset);
  const std::uint32_t root = writer.add_node(0, child);
  // The sibling is set afterwards because the root did not exist yet when the child was written.
  writer.set_sibling(child, root);
  writer.set_root(root);

  // `load_whole` would report the expected refusal as a failure, so the plain `load` is used.
  Loaded loaded = load(writer.bytes());
  EXPECT_EQ(problem_kind(*loaded.reader), "node-cycle");
  EXPECT_THAT(loaded.walk.nodes, ElementsAre(root, child));
  EXPECT_THAT(loaded.walk.models, ElementsAre(model_offset));
  EXPECT_THAT(loaded.walk.extents, ElementsAre(Extent{RecordKind::VertexList, list, 16}));
  // Each pair is the offset of a field and the offset it leads to. A node's model, with the
  // references inside it, comes before its sibling, and the refused reference is recorded too, as
  // the last one.
  EXPECT_THAT(loaded.walk.references,
              ElementsAre(Pair(root + kChild, child), Pair(child + kModel, model_offset),
                          Pair(model_offset, list), Pair(child + kSibling, root)));
  EXPECT_TRUE(loaded.walk.chunks.empty());  // no chunk list is read after it
}

}  // namespace
}  // namespace oza::testing
