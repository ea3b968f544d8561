// Files that would make an unchecked walk read or write outside the data
// block: each stops the load with no root and the format as read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "load.h"
#include "model_writer.h"

namespace oza::testing {
namespace {

using ::testing::HasSubstr;

// One way a tree can point outside its data block, and the problem the reader must report for it.
// The test hands `build` an empty writer, takes the file offset it returns as the root, loads the
// finished bytes and compares the outcome with the last three fields. The numbers in those fields
// follow from the exact sizes and order of what `build` adds, so adding a record or moving a call
// in a lambda changes the expected offsets and message too.
struct BadFile {
  // Becomes the test's name through the lambda at the suite's end, so it must be unique in the
  // table and hold only letters, digits and underscores.
  const char* name;
  // Used twice: the writer builds the file in this format, and the load must still report it after
  // refusing the tree.
  ModelFormat format;
  // Builds the file's tree; the root is the returned node.
  std::function<std::uint32_t(ModelWriter&)> build;
  const char* problem;
  // This is the place of the field that holds the bad reference, not the place it points to. A bad
  // root gives 8, because the root offset is a header field at byte 8.
  std::uint32_t offset;  // where the problem is, as a file offset
  const char* message;   // a part of the problem's message, with its numbers
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadFile.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BadFile& c, std::ostream* os) {
  *os << c.name;
}

// Block end: the offset just past the data block, known once the tree is built.
std::uint32_t end_of(const ModelWriter& writer) {
  // The value moves with each record added or reserved, so it matters when a lambda asks. With
  // only an 8-byte model in the block it is 0x18; once a 0x34-byte node follows, it is 0x4C.
  return writer.chunk_list_offset();
}

class Hardening : public ::testing::TestWithParam<BadFile> {};

// Checks the kind, place and wording of the problem separately, so that a load refused for some
// other reason does not pass for the expected refusal.
TEST_P(Hardening, StopsTheLoad) {
  const BadFile& c = GetParam();
  ModelWriter writer(c.format);
  // The tree must be complete before `bytes()` is called below, and the root is known only when
  // `build` returns.
  writer.set_root(c.build(writer));
  Loaded loaded = load(writer.bytes());
  EXPECT_EQ(loaded->root, nullptr);
  EXPECT_EQ(loaded->format, c.format);
  EXPECT_EQ(problem_kind(*loaded.reader), c.problem);
  // An ASSERT, not an EXPECT, because the lines after it dereference the problem.
  ASSERT_TRUE(loaded->problem);
  EXPECT_FALSE(loaded->problem->message.empty());
  EXPECT_EQ(loaded->problem->offset, c.offset);
  EXPECT_THAT(loaded->problem->message, HasSubstr(c.message));
  // Holds even where the bad reference sits behind good ones, as with a mesh entry reached through
  // a valid node, model and array.
  EXPECT_TRUE(loaded->relocated.empty());
  EXPECT_TRUE(loaded->labels_by_address.empty());  // the chunk list is not read
}

// A node whose last bytes would lie past the block.
std::uint32_t node_straddling_end(ModelWriter& w) {
  const std::uint32_t root = w.add_node();
  // Makes the block 8 bytes longer than the root node, so the child can start inside the block and
  // still not fit.
  w.reserve(8);
  // With the block's end at 0x4C the child is placed at 0x4C - 0x34 + 4 = 0x1C. It would run to
  // 0x50, 4 bytes too far, so a check of the start alone would accept it.
  w.set_child(root, end_of(w) - sizeof(ObjectNode) + 4);
  return root;
}

// The other fields stay zero, which leaves the array as the model's one reference under test.
// `count` need not match what was really added at `array`; one case relies on that.
Sa1Model sa1_with_array(std::uint32_t array, std::uint16_t count) {
  Sa1Model model{};
  model.meshset_array = array;
  model.meshset_count = count;
  return model;
}

// The rows go from the root through nodes, models and plain references to arrays, their elements
// and vertex lists. In the expected messages the block begins at 0x10, right after the 16-byte
// header, and a lone node fills it up to 0x44.
INSTANTIATE_TEST_SUITE_P(
    BadFiles, Hardening,
    ::testing::Values(
        BadFile{"RootPastEnd", FormatSa2,
                [](ModelWriter& w) {
                  w.add_node();
                  // The first offset past the block: the node takes 0x10 to 0x44, so the root is
                  // 0x44 with no byte left behind it.
                  return end_of(w);
                },
                "root-outside-block", 8,
                "root offset 0x44 leaves no room for a 0x34-byte node in the data block (file "
                "offsets 0x10 to 0x44)"},
        BadFile{"RootInHeader", FormatSa2,
                [](ModelWriter& w) {
                  w.add_node();
                  // Below 0x10, so it names header bytes. The check needs a lower bound as well as
                  // an upper one.
                  return 4u;
                },
                "root-outside-block", 8,
                "root offset 0x4 leaves no room for a 0x34-byte node in the data block (file "
                "offsets 0x10 to 0x44)"},
        BadFile{"RootNodeCutByEnd", FormatSa2,
                [](ModelWriter& w) {
                  w.add_node();
                  // 0x44 - 0x30 = 0x14 leaves 0x30 bytes for a node of 0x34.
                  return end_of(w) - 0x30;
                },
                "root-outside-block", 8,
                "root offset 0x14 leaves no room for a 0x34-byte node in the data block (file "
                "offsets 0x10 to 0x44)"},
        BadFile{"ChildPastEnd", FormatSa2, [](ModelWriter& w) { return w.add_node(0, 0x7FFFFFF0); },
                "node-outside-block", 0x3C,
                "node reference at 0x3C designates 0x7FFFFFF0, where 0x34 bytes do not fit in the "
                "data block (file offsets 0x10 to 0x44)"},
        BadFile{"ChildStraddlesEnd", FormatSa2, node_straddling_end, "node-outside-block", 0x3C,
                "node reference at 0x3C designates 0x1C, where 0x34 bytes do not fit in the data "
                "block (file offsets 0x10 to 0x4C)"},
        BadFile{"SiblingIntoHeader", FormatSa2, [](ModelWriter& w) { return w.add_node(0, 0, 8); },
                "node-outside-block", 0x40,
                "node reference at 0x40 designates 0x8, where 0x34 bytes do not fit in the data "
                "block (file offsets 0x10 to 0x44)"},
        BadFile{"ModelPastEnd", FormatSa2, [](ModelWriter& w) { return w.add_node(0xFFFFFFF0); },
                "model-outside-block", 0x14,
                "model reference at 0x14 designates 0xFFFFFFF0, where 0x8 bytes do not fit in the "
                "data block (file offsets 0x10 to 0x44)"},
        BadFile{"Sa1ModelCutByEnd", FormatSa1,
                [](ModelWriter& w) {
                  const std::uint32_t root = w.add_node();
                  // Moves the block's end from 0x44 to 0x4C with the size of the smaller SA2
                  // model, 8 bytes.
                  w.reserve(sizeof(Sa2Model));
                  // 0x4C - 0x14 = 0x38 leaves 0x14 bytes, two short. An SA2 model would fit there,
                  // so the case fails to stop the load if the size checked does not depend on the
                  // format. `root + 4` is the node's model reference.
                  w.put_u32(root + 4, end_of(w) - 0x14);  // needs 0x16 bytes
                  return root;
                },
                "model-outside-block", 0x14,
                "model reference at 0x14 designates 0x38, where 0x16 bytes do not fit in the data "
                "block (file offsets 0x10 to 0x4C)"},
        BadFile{"PlainReferencePastEnd", FormatSa2,
                [](ModelWriter& w) {
                  const std::uint32_t model = w.add(Sa2Model{0, 0});
                  // The end is still 0x18 here, giving 0x118. The node added next moves the end to
                  // 0x4C, well short of that.
                  w.put_u32(model + 4, end_of(w) + 0x100);
                  return w.add_node(model);
                },
                "reference-outside-block", 0x14,
                "plain reference at 0x14 designates 0x118, where 0x1 bytes do not fit in the data "
                "block (file offsets 0x10 to 0x4C)"},
        BadFile{"PlainReferenceJustPastEnd", FormatSa2,
                [](ModelWriter& w) {
                  const std::uint32_t model = w.add(Sa2Model{0, 0});
                  const std::uint32_t root = w.add_node(model);
                  // Must come after the node is added. Taken before it, the end would be 0x18,
                  // which the finished block contains, and the reference would be valid.
                  w.put_u32(model, end_of(w));
                  return root;
                },
                "reference-outside-block", 0x10,
                "plain reference at 0x10 designates 0x4C, where 0x1 bytes do not fit in the data "
                "block (file offsets 0x10 to 0x4C)"},
        // An array of no element still names a byte of the block; at its last
        // byte it loads (SharedRecords.AnArrayWithNoElementEntersNothing).
        BadFile{"EmptyArrayJustPastEnd", FormatSa1,
                [](ModelWriter& w) {
                  const std::uint32_t model = w.add(Sa1Model{});
                  const std::uint32_t root = w.add_node(model);
                  // The count stays zero, so the array needs no room for elements, yet one byte is
                  // still asked for at 0x5C. As above, the end is taken once nothing more will be
                  // added.
                  w.put_u32(model + offsetof(Sa1Model, meshset_array), end_of(w));
                  return root;
                },
                "array-outside-block", 0x1C,
                "array reference at 0x1C designates 0x5C, where 0x1 bytes do not fit in the data "
                "block (file offsets 0x10 to 0x5C)"},
        BadFile{"MeshsetArrayLongerThanBlock", FormatSa1,
                [](ModelWriter& w) {
                  const std::uint32_t array = w.add_array(std::vector<Sa1Meshset>(2));
                  // The array starts validly and holds two real elements of 0x18 bytes, but the
                  // count claims 0xFFFF: 0xFFFF * 0x18 = 0x17FFE8 bytes. The product needs more
                  // than 16 bits, so it must not be computed in the count's own width.
                  return w.add_node(w.add(sa1_with_array(array, 0xFFFF)));
                },
                "array-outside-block", 0x4C,
                "array reference at 0x4C designates 0x10, where 0x17FFE8 bytes do not fit in the "
                "data block (file offsets 0x10 to 0x8C)"},
        BadFile{"MeshArrayLongerThanBlock", FormatSa2b,
                [](ModelWriter& w) {
                  const std::uint32_t array = w.add_array(std::vector<Sa2bMeshEntry>(2));
                  Sa2bModel model{};
                  model.meshes_b = array;
                  // Again two real elements, here of 0x10 bytes, against a claimed 0x7FFF: 0x7FFF
                  // * 0x10 = 0x7FFF0 bytes.
                  model.mesh_count_b = 0x7FFF;
                  return w.add_node(w.add(model));
                },
                "array-outside-block", 0x3C,
                "array reference at 0x3C designates 0x10, where 0x7FFF0 bytes do not fit in the "
                "data block (file offsets 0x10 to 0x78)"},
        BadFile{"MeshsetElementReferencePastEnd", FormatSa1,
                [](ModelWriter& w) {
                  Sa1Meshset meshset{};
                  meshset.ref_d = 0x40000000;
                  // The array itself fits, so the load gets as far as its element. The element
                  // starts at 0x10 and its bad field lies 0x10 further on, hence the expected
                  // offset 0x20.
                  const std::uint32_t array = w.add_array(std::vector<Sa1Meshset>{meshset});
                  return w.add_node(w.add(sa1_with_array(array, 1)));
                },
                "reference-outside-block", 0x20,
                "plain reference at 0x20 designates 0x40000000, where 0x1 bytes do not fit in the "
                "data block (file offsets 0x10 to 0x74)"},
        BadFile{"VertexListWithoutEnd", FormatSa2b,
                [](ModelWriter& w) {
                  // The list is last in the block: it runs into its end.
                  const std::uint32_t model = w.add(Sa2bModel{});
                  const std::uint32_t root = w.add_node(model);
                  // Three zeroed entries of 0x10 bytes take 0x58 to 0x88, and none has the ending
                  // kind. Adding them after the model and the node leaves nothing behind them that
                  // could be read as an end.
                  w.put_u32(model, w.add_array(std::vector<Sa2bVertexEntry>(3)));
                  return root;
                },
                "vertex-list-outside-block", 0x10,
                "vertex list reference at 0x10 designates 0x58, a list with no whole entry of "
                "kind 0xFF before the data block's end at 0x88"},
        // Only the ending entry's kind byte lies in the block: 0xFF, but the
        // entry is part of the list and must lie whole in the block.
        BadFile{"VertexListEndCutByBlockEnd", FormatSa2b,
                [](ModelWriter& w) {
                  const std::uint32_t model = w.add(Sa2bModel{});
                  const std::uint32_t root = w.add_node(model);
                  // The 20 bytes run from 0x58 to 0x6C. Starting the list 3 bytes in, at 0x5B,
                  // leaves 17 bytes: one whole entry of 16 and a single byte.
                  const std::uint32_t list = w.reserve(20) + 3;
                  // Falls on 0x6B, the block's last byte, which is where the second entry starts.
                  w.put(list + 16, kVertexListEnd);
                  w.put_u32(model, list);
                  return root;
                },
                "vertex-list-outside-block", 0x10,
                "vertex list reference at 0x10 designates 0x5B, a list with no whole entry of "
                "kind 0xFF before the data block's end at 0x6C"},
        // Both references of an element lie outside: the format relocates
        // ref_b first, so that is the one named.
        BadFile{"MeshEntryReferencesPastEnd", FormatSa2b,
                [](ModelWriter& w) {
                  const std::uint32_t array = w.add_array(
                      std::vector<Sa2bMeshEntry>{Sa2bMeshEntry{0x50000000, 0, 0x60000000, 0}});
                  Sa2bModel model{};
                  // Places the array at 0x10 with its one entry whole, so only the references
                  // within the entry can be refused. The third value of the entry lies 8 bytes in,
                  // which gives the expected 0x18.
                  model.meshes_b = array;
                  model.mesh_count_b = 1;
                  return w.add_node(w.add(model));
                },
                "reference-outside-block", 0x18,
                "plain reference at 0x18 designates 0x60000000, where 0x1 bytes do not fit in the "
                "data block (file offsets 0x10 to 0x68)"},
        BadFile{"VertexEntryReferencePastEnd", FormatSa2b,
                [](ModelWriter& w) {
                  Sa2bModel model{};
                  // The list is ended properly, so the search for its end succeeds and the refusal
                  // comes from the entry's own reference, 8 bytes into the list at 0x10.
                  model.vertex_list = w.add_vertex_list({0x12345678});
                  return w.add_node(w.add(model));
                },
                "reference-outside-block", 0x18,
                "plain reference at 0x18 designates 0x12345678, where 0x1 bytes do not fit in the "
                "data block (file offsets 0x10 to 0x78)"}),
    [](const auto& info) { return info.param.name; });

// A complete sample file whose chunk list offset alone is replaced. Since that offset also sets
// the data block's end, a bad value is refused itself, while a legal but small one can leave the
// root without room.
struct BadOffsets {
  const char* name;
  // Written over the header's; 0xFFFFFFFF stands for one past the file's end.
  std::uint32_t chunk_list_offset;
  const char* problem;
  // 12 when the chunk list offset is refused, 8 when the root offset is.
  std::uint32_t offset;  // where the problem is, as a file offset
  const char* message;   // a part of the problem's message, with its numbers
};
void PrintTo(const BadOffsets& c, std::ostream* os) {
  *os << c.name;
}

class HeaderOffsets : public ::testing::TestWithParam<BadOffsets> {};

// The format must survive here too, since it is read from the header's first bytes, which stay
// untouched.
TEST_P(HeaderOffsets, StopTheLoad) {
  const BadOffsets& c = GetParam();
  std::vector<std::uint8_t> file = sample_model_file(FormatSa2, "Offsets");
  // The file's length is not known when the table is written, so one row uses a marker. It becomes
  // 0x1D2 + 1 = 0x1D3, the smallest offset that is too large.
  const std::uint32_t offset = c.chunk_list_offset == 0xFFFFFFFF
                                   ? static_cast<std::uint32_t>(file.size() + 1)
                                   : c.chunk_list_offset;
  // Bytes 12 to 15 of the header hold the chunk list offset.
  std::memcpy(file.data() + 12, &offset, 4);
  Loaded loaded = load(file);
  EXPECT_EQ(loaded->format, FormatSa2);
  EXPECT_EQ(loaded->root, nullptr);
  EXPECT_EQ(problem_kind(*loaded.reader), c.problem);
  ASSERT_TRUE(loaded->problem);
  EXPECT_EQ(loaded->problem->offset, c.offset);
  EXPECT_THAT(loaded->problem->message, HasSubstr(c.message));
}

// The sample file is 0x1D2 bytes long; its root node is at 0xC0.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderOffsets,
    ::testing::Values(BadOffsets{"BelowSixteen", 15, "bad-chunk-list-offset", 12,
                                 "chunk list offset 0xF lies outside the file (it must be at least "
                                 "0x10 and at most the file's length, 0x1D2)"},
                      BadOffsets{"Twelve", 12, "bad-chunk-list-offset", 12,
                                 "chunk list offset 0xC lies outside the file"},
                      BadOffsets{"PastTheFile", 0xFFFFFFFF, "bad-chunk-list-offset", 12,
                                 "chunk list offset 0x1D3 lies outside the file (it must be at "
                                 "least 0x10 and at most the file's length, 0x1D2)"},
                      BadOffsets{"Huge", 0xFFFFFFF0, "bad-chunk-list-offset", 12,
                                 "chunk list offset 0xFFFFFFF0 lies outside the file"},
                      BadOffsets{"BlockOfZeroBytes", 16, "root-outside-block", 8,
                                 "root offset 0xC0 leaves no room for a 0x34-byte node in the data "
                                 "block (file offsets 0x10 to 0x10)"}),
    [](const auto& info) { return info.param.name; });

// The accepted side of the limit that PastTheFile oversteps by one. It is a plain TEST, so it
// shares only its suite name with the parameterized fixture and takes no row from the table.
TEST(HeaderOffsets, ChunkListOffsetAtTheFilesEndReadsTheWholeBlock) {
  // A file that ends right after its data block: the block loads; the chunk
  // list is missing, which is noted without losing the tree.
  ModelWriter writer(FormatSa2);
  writer.set_root(writer.add_node());
  std::vector<std::uint8_t> file = writer.bytes();
  // Cuts off everything from the chunk list on, which makes the file's length equal to the offset
  // in its header.
  file.resize(writer.chunk_list_offset());
  Loaded loaded = load(file);
  EXPECT_NE(loaded->root, nullptr);
  EXPECT_EQ(problem_kind(*loaded.reader), "chunk-list-unterminated");
}

}  // namespace
}  // namespace oza::testing
