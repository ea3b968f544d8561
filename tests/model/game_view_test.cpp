// Trees that the walk could relocate but the game could not read safely: a
// record reached as two kinds, records that overlap, a cycle. Each stops the
// load with the field whose reference breaks the rule. And the shared records
// that stay safe: they load, with everything the game reads relocated.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "hex.h"
#include "load.h"
#include "model_writer.h"

namespace oza::testing {
namespace {

using ::testing::HasSubstr;

// What a refused file's problem must say: the field, and the offsets that its
// message names.
struct Refusal {
  // File offset of the reference that the walk must blame. It is checked against the problem's own
  // offset, so a refusal for the right reason but at another field still fails the case.
  std::uint32_t field;
  // Holds offsets known only once the tree is laid out, which is why each builder composes it
  // instead of the table giving a fixed string.
  std::string message;  // a part of the message
};

// One refused tree. The builder runs inside the test on a fresh writer of the given format, and
// returns the expected field and message together with the layout they depend on.
struct UnsafeTree {
  const char* name;
  ModelFormat format;
  // Builds the tree, sets its root and says what the refusal must hold.
  std::function<Refusal(ModelWriter&)> build;
  // The problem's kind, compared as text. It is kept apart from the message so that the two kinds
  // of clash, bytes that overlap and one start used as two kinds, cannot be mistaken for each
  // other.
  const char* problem;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name when it fails,
// instead of a dump of the parameter's bytes.
void PrintTo(const UnsafeTree& c, std::ostream* os) {
  *os << c.name;
}

class Unsafe : public ::testing::TestWithParam<UnsafeTree> {};

// Expects a refusal to leave no root and no relocated reference, while the format stays reported.
// The kind, the offset and the message are then compared one by one, so a tree refused by some
// other check does not pass.
TEST_P(Unsafe, StopsTheLoad) {
  const UnsafeTree& c = GetParam();
  ModelWriter writer(c.format);
  const Refusal expected = c.build(writer);
  Loaded loaded = load(writer.bytes());
  EXPECT_EQ(loaded->root, nullptr);
  EXPECT_EQ(loaded->format, c.format);
  EXPECT_EQ(problem_kind(*loaded.reader), c.problem);
  // Stops here if no problem was recorded, because the lines below dereference it.
  ASSERT_TRUE(loaded->problem);
  EXPECT_EQ(loaded->problem->offset, expected.field);
  EXPECT_THAT(loaded->problem->message, HasSubstr(expected.message));
  // A reference accepted earlier in the walk must not stay listed once a later one stops the load.
  EXPECT_TRUE(loaded->relocated.empty());
}

// Fills in the two array references and their counts, and leaves the rest of the model zero, so
// that the arrays are the only records it leads to. The counts are signed, which lets a test pass
// a negative one.
Sa2bModel sa2b_meshes(std::uint32_t meshes_a, std::int16_t count_a, std::uint32_t meshes_b = 0,
                      std::int16_t count_b = 0) {
  Sa2bModel model{};
  model.meshes_a = meshes_a;
  model.mesh_count_a = count_a;
  model.meshes_b = meshes_b;
  model.mesh_count_b = count_b;
  return model;
}

// A model that leads to its meshset array alone, its other fields being zero. The count is
// unsigned here, so 0 is the one count that names no element.
Sa1Model sa1_meshsets(std::uint32_t array, std::uint16_t count) {
  Sa1Model model{};
  model.meshset_array = array;
  model.meshset_count = count;
  return model;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, Unsafe,
    ::testing::Values(
        // The node is entered first; the model's first reference would be
        // rewritten over three bytes of the node's child field after the walk
        // read it.
        UnsafeTree{"ModelOverlapsItsNodesChildField", FormatSa2,
                   [](ModelWriter& w) {
                     const std::uint32_t root = w.add_node();
                     w.reserve(8);
                     w.put_u32(root + kModel, root + kChild - 1);
                     w.set_root(root);
                     return Refusal{root + kModel, "reference at " + hex(root + kModel) +
                                                       " designates " + hex(root + kChild - 1) +
                                                       ", whose bytes from " +
                                                       hex(root + kChild - 1) +
                                                       " overlap the node at " + hex(root)};
                   },
                   "records-overlap"},
        // The model is entered first; a node reached later covers it.
        UnsafeTree{"NodeOverlapsAModelWalkedBefore", FormatSa2,
                   [](ModelWriter& w) {
                     const std::uint32_t second = w.add_node();
                     w.reserve(8);
                     const std::uint32_t model = second + 0x20;
                     const std::uint32_t first = w.add_node(model, 0, second);
                     const std::uint32_t root = w.add_node(0, first);
                     w.set_root(root);
                     return Refusal{first + kSibling, "node reference at " + hex(first + kSibling) +
                                                          " designates " + hex(second) +
                                                          ", whose bytes from " + hex(second) +
                                                          " overlap the model at " + hex(model)};
                   },
                   "records-overlap"},
        UnsafeTree{"ArrayStartsInsideAnother", FormatSa1,
                   [](ModelWriter& w) {
                     const std::uint32_t array = w.add_array(std::vector<Sa1Meshset>(3));
                     const std::uint32_t first = w.add(sa1_meshsets(array, 2));
                     const std::uint32_t second = w.add(sa1_meshsets(array + 24, 2));
                     const std::uint32_t root = w.add_node(first, w.add_node(second));
                     w.set_root(root);
                     const std::uint32_t field = second + offsetof(Sa1Model, meshset_array);
                     return Refusal{field, "array reference at " + hex(field) + " designates " +
                                               hex(array + 24) + ", whose bytes from " +
                                               hex(array + 24) + " overlap the array at " +
                                               hex(array)};
                   },
                   "records-overlap"},
        // Named again with more elements, the array's rest would be the model.
        UnsafeTree{"ArrayGrowsIntoAModel", FormatSa2b,
                   [](ModelWriter& w) {
                     const std::uint32_t array = w.add_array(std::vector<Sa2bMeshEntry>(1));
                     const std::uint32_t model = w.add(sa2b_meshes(array, 1, array, 2));
                     w.set_root(w.add_node(model));
                     const std::uint32_t field = model + offsetof(Sa2bModel, meshes_b);
                     return Refusal{field, "array reference at " + hex(field) + " designates " +
                                               hex(array) + ", whose bytes from " +
                                               hex(array + 16) + " overlap the model at " +
                                               hex(model)};
                   },
                   "records-overlap"},
        // The list has no ending entry before the model: its second entry
        // would be read where the model's relocated address lies, so where
        // the list ended would depend on where the block is.
        UnsafeTree{"VertexListRunsIntoAModelWalkedBefore", FormatSa2b,
                   [](ModelWriter& w) {
                     const std::uint32_t list = w.add_array(std::vector<Sa2bVertexEntry>(1));
                     Sa2bModel first{};
                     const std::uint32_t model = w.add(first);
                     w.put_u32(model + offsetof(Sa2bModel, vertex_list), w.add_vertex_list({}));
                     Sa2bModel second{};
                     second.vertex_list = list;
                     const std::uint32_t other = w.add(second);
                     w.set_root(w.add_node(model, w.add_node(other)));
                     return Refusal{other, "vertex list reference at " + hex(other) +
                                               " designates " + hex(list) + ", whose bytes from " +
                                               hex(list + 16) + " overlap the model at " +
                                               hex(model)};
                   },
                   "records-overlap"},
        UnsafeTree{"ModelNamesANodeWalkedBefore", FormatSa2,
                   [](ModelWriter& w) {
                     const std::uint32_t second = w.add_node();
                     const std::uint32_t first = w.add_node(0, 0, second);
                     w.put_u32(second + kModel, first);
                     w.set_root(w.add_node(0, first));
                     return Refusal{second + kModel, "model reference at " + hex(second + kModel) +
                                                         " designates " + hex(first) +
                                                         ", which the tree already uses as a node"};
                   },
                   "shared-record-kind"},
        UnsafeTree{"ChildNamesAModel", FormatSa2,
                   [](ModelWriter& w) {
                     const std::uint32_t other = w.add_node();
                     const std::uint32_t root = w.add_node(other, other);
                     w.set_root(root);
                     return Refusal{root + kChild, "node reference at " + hex(root + kChild) +
                                                       " designates " + hex(other) +
                                                       ", which the tree already uses as a model"};
                   },
                   "shared-record-kind"},
        UnsafeTree{"ModelNamesTheRoot", FormatSa2b,
                   [](ModelWriter& w) {
                     const std::uint32_t root = w.add_node();
                     w.put_u32(root + kModel, root);
                     w.set_root(root);
                     return Refusal{root + kModel, "model reference at " + hex(root + kModel) +
                                                       " designates " + hex(root) +
                                                       ", which the tree already uses as a node"};
                   },
                   "shared-record-kind"},
        // A finished node's cost of 17 reads is kept in the start bytes of
        // its inner granules, where the first reads as a model starting
        // there: a model inside the node still overlaps the node.
        UnsafeTree{"ModelInsideAFinishedNode", FormatSa1,
                   [](ModelWriter& w) {
                     const std::uint32_t model = w.add(sa1_meshsets(
                         w.add_array(std::vector<Sa1Meshset>(15)), 15));  // 1 + 1 + 15 reads
                     if ((w.block_size() + 3) / 4 % 2 != 0)
                       w.reserve(4);  // the node at a granule's first byte
                     const std::uint32_t finished = w.add_node(model);
                     const std::uint32_t sibling = w.add_node(finished + 8);
                     w.set_root(w.add_node(0, finished, sibling));
                     return Refusal{sibling + kModel,
                                    "model reference at " + hex(sibling + kModel) + " designates " +
                                        hex(finished + 8) + ", whose bytes from " +
                                        hex(finished + 8) + " overlap the node at " +
                                        hex(finished)};
                   },
                   "records-overlap"},
        // Overlaps where the map tests or fills a record's granules a word
        // at a time: the 80-byte array covers 10 granules, the node at a
        // granule's first byte 7, the last of them in part, and the node at
        // its fifth byte 7 to the last one's end.
        // The array's last granule is the root's first.
        UnsafeTree{"MeshArrayOfFiveEntriesOverTheRoot", FormatSa2b,
                   [](ModelWriter& w) {
                     const std::uint32_t array = w.reserve(9 * 8);
                     const std::uint32_t root = w.add_node();
                     const std::uint32_t model = w.add(sa2b_meshes(array, 5));
                     w.put_u32(root + kModel, model);
                     w.set_root(root);
                     const std::uint32_t field = model + offsetof(Sa2bModel, meshes_a);
                     return Refusal{field, "array reference at " + hex(field) + " designates " +
                                               hex(array) + ", whose bytes from " + hex(array) +
                                               " overlap the node at " + hex(root)};
                   },
                   "records-overlap"},
        // The array is entered first; the child starts in its tenth granule.
        UnsafeTree{"ChildNodeOverAMeshArraysTenthGranule", FormatSa2b,
                   [](ModelWriter& w) {
                     const std::uint32_t array = w.add_array(std::vector<Sa2bMeshEntry>(5));
                     w.reserve(sizeof(ObjectNode));  // nothing after the array
                     const std::uint32_t child = array + 9 * 8;
                     const std::uint32_t root = w.add_node(w.add(sa2b_meshes(array, 5)), child);
                     w.set_root(root);
                     return Refusal{root + kChild, "node reference at " + hex(root + kChild) +
                                                       " designates " + hex(child) +
                                                       ", whose bytes from " + hex(child) +
                                                       " overlap the array at " + hex(array)};
                   },
                   "records-overlap"},
        UnsafeTree{"Sa2ModelInsideItsNodesSixthGranule", FormatSa2,
                   [](ModelWriter& w) {
                     const std::uint32_t root = w.add_node();
                     const std::uint32_t model = root + 5 * 8;
                     w.put_u32(root + kModel, model);
                     w.set_root(root);
                     return Refusal{root + kModel, "model reference at " + hex(root + kModel) +
                                                       " designates " + hex(model) +
                                                       ", whose bytes from " + hex(model) +
                                                       " overlap the node at " + hex(root)};
                   },
                   "records-overlap"},
        // The model is entered first, in the last granule of the child's run,
        // which ends at that granule's end.
        UnsafeTree{"ChildNodeEndingOnAGranulesEndOverAModel", FormatSa2,
                   [](ModelWriter& w) {
                     w.reserve(4);
                     const std::uint32_t child = w.reserve(44);
                     const std::uint32_t model = w.add(Sa2Model{});
                     const std::uint32_t root = w.add_node(model, child);
                     w.set_root(root);
                     return Refusal{root + kChild, "node reference at " + hex(root + kChild) +
                                                       " designates " + hex(child) +
                                                       ", whose bytes from " + hex(child) +
                                                       " overlap the model at " + hex(model)};
                   },
                   "records-overlap"},
        // A list has no size of its own to overlap with: naming a record's
        // first byte, it is that record read as a list.
        UnsafeTree{"VertexListNamesItsOwnModel", FormatSa2b,
                   [](ModelWriter& w) {
                     const std::uint32_t model = w.add(Sa2bModel{});
                     w.put_u32(model + offsetof(Sa2bModel, vertex_list), model);
                     w.set_root(w.add_node(model));
                     return Refusal{model, "vertex list reference at " + hex(model) +
                                               " designates " + hex(model) +
                                               ", which the tree already uses as a model"};
                   },
                   "shared-record-kind"},
        UnsafeTree{"EmptyVertexListNamedAsMeshArray", FormatSa2b,
                   [](ModelWriter& w) {
                     const std::uint32_t list = w.add_vertex_list({});
                     Sa2bModel record = sa2b_meshes(list, 1);
                     record.vertex_list = list;
                     const std::uint32_t model = w.add(record);
                     w.set_root(w.add_node(model));
                     const std::uint32_t field = model + offsetof(Sa2bModel, meshes_a);
                     return Refusal{field, "array reference at " + hex(field) + " designates " +
                                               hex(list) +
                                               ", which the tree already uses as a vertex list"};
                   },
                   "shared-record-kind"},
        UnsafeTree{"SiblingBackToTheChainsFirstNode", FormatSa2,
                   [](ModelWriter& w) {
                     const std::uint32_t third = w.add_node();
                     const std::uint32_t second = w.add_node(0, 0, third);
                     const std::uint32_t first = w.add_node(0, 0, second);
                     w.set_sibling(third, first);
                     w.set_root(w.add_node(0, first));
                     return Refusal{third + kSibling,
                                    "sibling reference at " + hex(third + kSibling) +
                                        " leads back to the node at " + hex(first)};
                   },
                   "node-cycle"},
        UnsafeTree{"ChildBackToTheRoot", FormatSa2,
                   [](ModelWriter& w) {
                     const std::uint32_t leaf = w.add_node();
                     const std::uint32_t root = w.add_node(0, leaf);
                     w.set_child(leaf, root);
                     w.set_root(root);
                     return Refusal{leaf + kChild, "child reference at " + hex(leaf + kChild) +
                                                       " leads back to the node at " + hex(root)};
                   },
                   "node-cycle"},
        UnsafeTree{"RootIsItsOwnSibling", FormatSa1,
                   [](ModelWriter& w) {
                     const std::uint32_t root = w.add_node();
                     w.set_sibling(root, root);
                     w.set_root(root);
                     return Refusal{root + kSibling, "leads back to the node at " + hex(root)};
                   },
                   "node-cycle"},
        // b's child comes back to a, which comes before b in its chain: the
        // game would draw a, b, c, a, b, c... for ever.
        UnsafeTree{"SiblingBackToAnAncestorsEarlierSibling", FormatSa2,
                   [](ModelWriter& w) {
                     const std::uint32_t c = w.add_node();
                     const std::uint32_t b = w.add_node(0, c);
                     const std::uint32_t a = w.add_node(0, 0, b);
                     w.set_sibling(c, a);
                     w.set_root(w.add_node(0, a));
                     return Refusal{c + kSibling, "leads back to the node at " + hex(a)};
                   },
                   "node-cycle"}),
    [](const auto& info) { return info.param.name; });

TEST(SharedRecords, ArrayNamedAgainWithMoreElementsHasTheRestRelocated) {
  ModelWriter writer(FormatSa1);
  const std::uint32_t data = writer.reserve(4);
  Sa1Meshset meshset{};
  meshset.ref_b = data;
  // Every element refers to the same data, so each should end up with the same address. An element
  // left out would keep its file offset, and one relocated twice would hold a different value.
  const std::uint32_t array = writer.add_array(std::vector<Sa1Meshset>(3, meshset));
  const std::uint32_t small = writer.add(sa1_meshsets(array, 1));
  const std::uint32_t large = writer.add(sa1_meshsets(array, 3));
  const std::uint32_t again = writer.add(sa1_meshsets(array, 2));
  // The counts arrive in the order 1, 3, 2. The first reference enters element 0, the second adds
  // elements 1 and 2, and the third lies within what is already entered and must change nothing.
  writer.set_root(writer.add_node(small, writer.add_node(large, writer.add_node(again))));

  Loaded loaded = load_whole(writer);
  for (std::uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(loaded.field(array + 24 * i + 8), loaded.address(data)) << "element " << i;
}

TEST(SharedRecords, MeshArraySharedByBothCountsOfTwoModels) {
  ModelWriter writer(FormatSa2b);
  const std::uint32_t data = writer.reserve(4);
  const std::uint32_t array =
      writer.add_array(std::vector<Sa2bMeshEntry>(3, Sa2bMeshEntry{data, 0, data, 0}));
  // Within this model the first count enters element 0 and the second adds element 1. The other
  // model's count of 3 then adds element 2, so growth is tested both inside one model and between
  // two.
  const std::uint32_t first = writer.add(sa2b_meshes(array, 1, array, 2));
  const std::uint32_t second = writer.add(sa2b_meshes(array, 3));
  writer.set_root(writer.add_node(first, writer.add_node(second)));

  Loaded loaded = load_whole(writer);
  for (std::uint32_t i = 0; i < 3; ++i) {
    // Each entry is 16 bytes with references at 0 and 8, and both must be relocated in each of the
    // three elements.
    EXPECT_EQ(loaded.field(array + 16 * i), loaded.address(data)) << "element " << i;
    EXPECT_EQ(loaded.field(array + 16 * i + 8), loaded.address(data)) << "element " << i;
  }
}

// The game reads no element of an empty array, so what lies at its address
// does not matter, and a later reference with elements comes first. Its
// address must still be a byte of the block: the last one will do.
TEST(SharedRecords, AnArrayWithNoElementEntersNothing) {
  ModelWriter writer(FormatSa1);
  const std::uint32_t data = writer.reserve(4);
  Sa1Meshset meshset{};
  meshset.ref_a = data;
  const std::uint32_t array = writer.add_array(std::vector<Sa1Meshset>(2, meshset));
  const std::uint32_t leaf = writer.add_node();
  const std::uint32_t empty = writer.add(sa1_meshsets(array, 0));
  // Names a node as an empty array. If this entered the address as an array, the child reference
  // to the same node would later be refused as a second kind.
  const std::uint32_t on_a_node = writer.add(sa1_meshsets(leaf, 0));
  const std::uint32_t full = writer.add(sa1_meshsets(array, 2));
  const std::uint32_t at_the_end = writer.add(sa1_meshsets(0, 0));
  // The model is followed before the child, so the empty array naming the leaf is met before the
  // leaf is entered as a node. The full array comes later still, through this node's sibling.
  const std::uint32_t middle = writer.add_node(on_a_node, leaf, writer.add_node(full));
  writer.set_root(writer.add_node(empty, middle, writer.add_node(at_the_end)));
  // Taken after the last record is added, because the block's last byte moves with each addition.
  // The model was added with a zero reference and is patched here.
  const std::uint32_t last_byte = writer.chunk_list_offset() - 1;
  writer.put_u32(at_the_end + offsetof(Sa1Model, meshset_array), last_byte);

  Loaded loaded = load_whole(writer);
  // An empty array's own reference is still relocated, though no element behind it is entered.
  EXPECT_EQ(loaded.field(empty + offsetof(Sa1Model, meshset_array)), loaded.address(array));
  EXPECT_EQ(loaded.field(on_a_node + offsetof(Sa1Model, meshset_array)), loaded.address(leaf));
  EXPECT_EQ(loaded.field(at_the_end + offsetof(Sa1Model, meshset_array)),
            loaded.address(last_byte));
  // The full model's elements must be relocated even though an empty reference named the same
  // array first. The two offsets are the same field in elements 0 and 1, which are 24 bytes apart.
  EXPECT_EQ(loaded.field(array + 4), loaded.address(data));
  EXPECT_EQ(loaded.field(array + 24 + 4), loaded.address(data));
}

TEST(SharedRecords, NegativeMeshCountEntersNothing) {
  ModelWriter writer(FormatSa2b);
  const std::uint32_t data = writer.reserve(4);
  const std::uint32_t array =
      writer.add_array(std::vector<Sa2bMeshEntry>(2, Sa2bMeshEntry{data, 0, 0, 0}));
  // One count is negative and the other zero, and both count as no elements. Read as an unsigned
  // 16-bit value, -1 would be 65535 entries, far past the end of this small block.
  const std::uint32_t empty = writer.add(sa2b_meshes(array, -1, array, 0));
  // The first array reference is absent here, so the elements are entered through the second one
  // alone, after the empty model has named the same address.
  const std::uint32_t full = writer.add(sa2b_meshes(0, 0, array, 2));
  writer.set_root(writer.add_node(empty, writer.add_node(full)));

  Loaded loaded = load_whole(writer);
  // Both elements must be relocated once, by the second model. The entries are 16 bytes apart.
  EXPECT_EQ(loaded.field(array), loaded.address(data));
  EXPECT_EQ(loaded.field(array + 16), loaded.address(data));
}

}  // namespace
}  // namespace oza::testing
