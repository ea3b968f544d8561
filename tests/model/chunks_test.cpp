// The chunk list: what each tag keeps, replacement rules, and files whose
// chunk list is cut short or points outside the file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <sstream>
#include <string>

#include "allocation_failure.h"
#include "load.h"
#include "model_writer.h"

namespace oza::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using namespace std::string_view_literals;

ModelWriter tree_writer() {
  ModelWriter writer(FormatSa2);
  writer.set_root(writer.add_node());
  return writer;
}

std::vector<std::uint8_t> payload(std::initializer_list<std::uint32_t> words,
                                  std::string_view text = {}) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t word : words)
    append_u32(bytes, word);
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

TEST(Chunks, OnlyTheEndMarkerLeavesEverythingEmpty) {
  Loaded loaded = load(tree_writer().bytes());
  EXPECT_FALSE(loaded->problem);
  EXPECT_TRUE(loaded->author.empty() && loaded->tool.empty() && loaded->description.empty());
  EXPECT_TRUE(loaded->labels_by_address.empty() && loaded->labels_by_name.empty());
  EXPECT_TRUE(loaded->animations.empty() && loaded->morphs.empty() && loaded->metadata.empty());
  EXPECT_EQ(loaded->owned_blocks.size(), 1u);
}

// The observer hears of each whole chunk where it lies: the payloads follow
// the data block, each after its 8-byte head.
TEST(Chunks, ObserverHearsWhereEachChunkLies) {
  ModelWriter writer = tree_writer();
  writer.add_text_chunk("AUTH", "Oza");  // "Oza" and its zero byte
  writer.add_chunk("ABCD", payload({1, 2}));
  Loaded loaded = load(writer.bytes());
  EXPECT_FALSE(loaded->problem);
  const std::uint64_t list = 16 + loaded->data_block_size();
  ASSERT_EQ(loaded.walk.chunks.size(), 2u);
  EXPECT_EQ(loaded.walk.chunks[0].tag, chunk_tag("AUTH"));
  EXPECT_EQ(loaded.walk.chunks[0].offset, list);
  EXPECT_EQ(loaded.walk.chunks[0].size, 4u);
  EXPECT_EQ(loaded.walk.chunks[1].tag, chunk_tag("ABCD"));
  EXPECT_EQ(loaded.walk.chunks[1].offset, list + 8 + 4);
  EXPECT_EQ(loaded.walk.chunks[1].size, 8u);
}

TEST(Chunks, TextsAndNamesFollowReplacementRules) {
  ModelWriter writer = tree_writer();
  // Each text chunk sets its own text only: a TOOL or AUTH chunk after the
  // DESC chunk leaves the description (and an AUTH chunk the tool) alone.
  writer.add_text_chunk("TOOL", "first tool");
  writer.add_text_chunk("DESC", "caf\xE9 \x01");  // bytes kept as they are
  writer.add_text_chunk("TOOL", "second tool");
  writer.add_text_chunk("AUTH", "Oza");
  writer.add_name_chunk("ANIM", {"walk", "run", "walk"});
  writer.add_chunk("ANIM", payload({0xFFFFFFFF}));  // adds nothing
  writer.add_name_chunk("ANIM", {"sit"});
  writer.add_name_chunk("MORF", {"blink"});
  Loaded loaded = load(writer.bytes());
  EXPECT_FALSE(loaded->problem);
  EXPECT_EQ(loaded->tool, "second tool");
  EXPECT_EQ(loaded->author, "Oza");
  EXPECT_EQ(loaded->description, "caf\xE9 \x01");
  EXPECT_THAT(loaded->animations, ElementsAre("walk", "run", "walk", "sit"));
  EXPECT_THAT(loaded->morphs, ElementsAre("blink"));
}

TEST(Chunks, LabelsMapBothWays) {
  ModelWriter writer = tree_writer();
  writer.add_label_chunk({{0x20, "a"}, {0x20, "b"}, {0x30, "c"}, {0x40, "c"}});
  // One value of 0xFFFFFFFF is an ordinary label; the address offset 0 gives the base.
  writer.add_chunk("LABL", payload({0xFFFFFFFF, 24, 0, 26, 0xFFFFFFFF, 0xFFFFFFFF}, "m\0z\0"sv));
  Loaded loaded = load(writer.bytes());
  EXPECT_FALSE(loaded->problem);
  const std::uint32_t base = loaded->relocation_base();
  EXPECT_THAT(loaded->labels_by_address,
              UnorderedElementsAre(Pair(base + 0x20, "b"), Pair(base + 0x30, "c"),
                                   Pair(base + 0x40, "c"), Pair(base - 1, "m"), Pair(base, "z")));
  EXPECT_THAT(loaded->labels_by_name,
              UnorderedElementsAre(Pair("a", base + 0x20), Pair("b", base + 0x20),
                                   Pair("c", base + 0x40), Pair("m", base - 1), Pair("z", base)));
}

TEST(Chunks, LabelAddressEqualsTheRelocatedReference) {
  ModelWriter writer(FormatSa2);
  const std::uint32_t child = writer.add_node();
  const std::uint32_t root = writer.add_node(0, child);
  writer.set_root(root);
  writer.add_label_chunk({{child, "child"}});
  Loaded loaded = load(writer.bytes());
  EXPECT_EQ(loaded->labels_by_name.find("child")->second, loaded->root->child);
}

TEST(Chunks, OtherTagsBecomeMetadata) {
  ModelWriter writer = tree_writer();
  writer.add_chunk("XTRA", {1, 2, 3});
  writer.add_chunk("XTRA", {4, 5});
  writer.add_chunk("NONE", {});
  writer.add_chunk("auth", payload({}, "lower"));  // tags are compared as 32-bit values
  writer.add_chunk(std::string_view("END\x01", 4), {9});
  Loaded loaded = load(writer.bytes());
  EXPECT_FALSE(loaded->problem);
  EXPECT_TRUE(loaded->author.empty());
  ASSERT_EQ(loaded->metadata.size(), 4u);
  const auto& [size, bytes] = loaded->metadata.at(chunk_tag("XTRA"));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(bytes[0], 4);
  EXPECT_EQ(bytes[1], 5);
  EXPECT_EQ(loaded->metadata.at(chunk_tag("NONE")).first, 0u);
  EXPECT_EQ(loaded->metadata.count(chunk_tag("auth")), 1u);
  EXPECT_EQ(loaded->metadata.count(chunk_tag(std::string_view("END\x01", 4))), 1u);
  // The data block, then one block per chunk, the replaced one included.
  ASSERT_EQ(loaded->owned_blocks.size(), 6u);
  EXPECT_EQ(loaded->owned_blocks[2].get(), bytes);
}

TEST(Chunks, NameOffsetsReachTheWholeFileAsStored) {
  // A name offset may point back before the chunk list: the text is read
  // from the file as stored, not from the relocated block.
  ModelWriter writer(FormatSa2);
  const std::uint32_t text = writer.reserve(8);
  writer.put(text, std::array<char, 8>{'s', 't', 'o', 'r', 'e', 'd', 0, 0});
  writer.set_root(writer.add_node());
  const std::uint32_t payload_start = writer.chunk_list_offset() + 8;
  writer.add_chunk("ANIM", payload({text - payload_start, 0xFFFFFFFF}));
  Loaded loaded = load(writer.bytes());
  EXPECT_FALSE(loaded->problem);
  EXPECT_THAT(loaded->animations, ElementsAre("stored"));
}

TEST(Chunks, LongTextsAreOneNameWhereverTheirBytesStand) {
  // Two copies of a text longer than a few words, named whole and from inside,
  // so that a name's identity comes from its bytes, not from where it lies.
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += static_cast<char>('a' + i * 7 % 26);
  const std::string copies = text + '\0' + text + '\0';
  const std::uint32_t first = 5 * 8;  // after four pairs and the end pair
  const std::uint32_t second = first + 301;
  ModelWriter writer = tree_writer();
  writer.add_chunk("LABL", payload({0x20, first, 0x24, first + 1, 0x28, first + 200, 0x2C,
                                    second + 200, 0xFFFFFFFF, 0xFFFFFFFF},
                                   copies));
  Loaded loaded = load(writer.bytes());
  EXPECT_FALSE(loaded->problem);
  const std::uint32_t base = loaded->relocation_base();
  EXPECT_EQ(loaded->labels_by_name.size(), 3u);
  for (const auto& [name, at] : std::initializer_list<std::pair<std::string, std::uint32_t>>{
           {text, base + 0x20}, {text.substr(1), base + 0x24}, {text.substr(200), base + 0x2C}}) {
    const auto found = loaded->labels_by_name.find(name);
    ASSERT_NE(found, loaded->labels_by_name.end()) << name.size();
    EXPECT_EQ(found->second, at);
  }
}

// The index finds zero bytes eight at a time: names of every length end at
// their own zero byte at each place of a word and of its eight-byte lanes,
// beside bytes of every high bit, and so does a text in the file's last,
// partial word.
TEST(Chunks, NamesEndAtTheirZeroByteWhereverItLies) {
  constexpr std::string_view kBytes = "\x01\x7F\x80\xFF\x81\xFE\x7E a";
  std::vector<std::string> names;
  for (std::size_t length = 0; length <= 72; ++length) {
    std::string name;
    for (std::size_t i = 0; i < length; ++i)
      name += kBytes[(length + i) % kBytes.size()];
    names.push_back(name);
  }
  for (std::size_t shift = 0; shift < 8; ++shift) {
    SCOPED_TRACE("after a chunk of " + std::to_string(shift) + " bytes");
    ModelWriter writer = tree_writer();
    writer.add_chunk("PADS", std::vector<std::uint8_t>(shift, 0xFF));
    writer.add_name_chunk("ANIM", names);
    writer.add_text_chunk("TOOL", names[20 + shift]);
    Loaded loaded = load_whole(writer);
    EXPECT_EQ(std::vector<std::string>(loaded->animations.begin(), loaded->animations.end()),
              names);
    EXPECT_EQ(loaded->tool, names[20 + shift]);
  }
}

// Names hashed several bytes a step: two names that differ in one byte, at
// any place of a step or of the bytes before the first whole one, are two
// labels, each found by its text.
TEST(Chunks, NamesThatDifferInOneByteAreLabelsOfTheirOwn) {
  std::vector<std::pair<std::uint32_t, std::string>> labels;
  for (std::size_t length = 1; length <= 9; ++length) {
    const std::string name = std::string("abcdefghi").substr(0, length);
    labels.emplace_back(0x100 * length, name);
    for (std::size_t at = 0; at < length; ++at) {
      std::string other = name;
      other[at] = '\xE1';
      labels.emplace_back(0x100 * length + 4 * (at + 1), other);
    }
  }
  ModelWriter writer = tree_writer();
  writer.add_label_chunk(labels);
  Loaded loaded = load_whole(writer);
  const std::uint32_t base = loaded->relocation_base();
  EXPECT_EQ(loaded->labels_by_name.size(), labels.size());
  for (const auto& [at, name] : labels) {
    const auto found = loaded->labels_by_name.find(name);
    ASSERT_NE(found, loaded->labels_by_name.end()) << name;
    EXPECT_EQ(found->second, base + at) << name;
    EXPECT_EQ(loaded->labels_by_address.at(base + at), name);
  }
}

// Where a LABL chunk's end pair lies: its payload holds the pairs that the
// maps grow by at once, and the names may lie inside it or after it.
enum class EndPair {
  LastInPayload,   // names in the next chunk
  BeforeTheNames,  // names in the payload, after the end pair
  PastThePayload,  // the list runs on into the bytes after its chunk
};

const char* end_pair_name(EndPair end) {
  switch (end) {
    case EndPair::LastInPayload:
      return "LastInPayload";
    case EndPair::BeforeTheNames:
      return "BeforeTheNames";
    case EndPair::PastThePayload:
      return "PastThePayload";
  }
  return "";
}
void PrintTo(EndPair end, std::ostream* os) {
  *os << end_pair_name(end);
}

struct LabelChunk {
  std::vector<std::uint8_t> file;
  std::vector<std::string> names;  // at label_offset(0), label_offset(1), ...
};

// The first label's address offset is half an end pair, and so is the
// second's name offset (below).
std::uint32_t label_offset(std::uint32_t i) {
  return i == 0 ? kListEnd : i == 1 ? 0xFF000000 : 4 * i;
}

LabelChunk label_chunk(std::uint32_t count, EndPair end) {
  LabelChunk chunk;
  std::vector<std::uint8_t> names;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The second label's name offset, 0xFFFFFFFF, names the byte before the
    // payload: its size's last byte, 0.
    chunk.names.push_back(i == 1 ? "" : "label" + std::to_string(i));
    if (i != 1) {
      names.insert(names.end(), chunk.names.back().begin(), chunk.names.back().end());
      names.push_back(0);
    }
  }
  // Name offsets count from the payload: the names follow the pairs, the end
  // pair and (when in a chunk of their own) its head.
  const std::uint32_t names_at = 8 * (count + 1) + (end == EndPair::LastInPayload ? 8 : 0);
  std::vector<std::uint8_t> pairs;
  std::uint32_t name = names_at;
  for (std::uint32_t i = 0; i < count; ++i) {
    append_u32(pairs, label_offset(i));
    append_u32(pairs, i == 1 ? kListEnd : name);
    if (i != 1)
      name += static_cast<std::uint32_t>(chunk.names[i].size() + 1);
  }
  const std::vector<std::uint8_t> end_pair = payload({kListEnd, kListEnd});
  ModelWriter writer = tree_writer();
  std::vector<std::uint8_t> labl = pairs;
  if (end != EndPair::PastThePayload)
    labl.insert(labl.end(), end_pair.begin(), end_pair.end());
  if (end == EndPair::BeforeTheNames)
    labl.insert(labl.end(), names.begin(), names.end());
  writer.add_chunk("LABL", labl);
  if (end == EndPair::LastInPayload)
    writer.add_chunk("NAME", names);
  chunk.file = writer.bytes();
  if (end == EndPair::PastThePayload) {
    // The end pair, then the names, where the next chunk's head would be.
    chunk.file.insert(chunk.file.end() - 4, end_pair.begin(), end_pair.end());
    chunk.file.insert(chunk.file.end() - 4, names.begin(), names.end());
  }
  return chunk;
}

std::uint32_t allocations_of_a_load(const std::vector<std::uint8_t>& file) {
  std::istringstream stream(std::string(file.begin(), file.end()));
  count_allocations(0);
  const ModelFileReader reader(stream);
  return counted_allocations();
}

class LabelMaps : public ::testing::TestWithParam<EndPair> {};

// Each label costs its two map entries and nothing more: the maps are grown
// once for the labels that the payload holds, through the counts at which a
// map that grew as it filled would rehash, and a list whose end pair lies
// past its payload still ends there.
TEST_P(LabelMaps, GrowOnceForTheLabelsThatThePayloadHolds) {
  std::uint32_t before = 0;
  for (std::uint32_t count = 1; count <= 70; ++count) {
    SCOPED_TRACE(std::to_string(count) + " labels");
    const LabelChunk chunk = label_chunk(count, GetParam());
    Loaded loaded = load(chunk.file);
    ASSERT_NE(loaded->root, nullptr);
    EXPECT_EQ(problem_kind(*loaded.reader),
              GetParam() == EndPair::PastThePayload ? "chunk-cut-short" : "none");
    ASSERT_EQ(loaded->labels_by_name.size(), count);
    for (std::uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(loaded->labels_by_name.find(chunk.names[i])->second,
                loaded.address(label_offset(i)));
      EXPECT_EQ(loaded->labels_by_address.at(loaded.address(label_offset(i))), chunk.names[i]);
    }
    // Sized for the labels, not for the bytes of the names beside them.
    EXPECT_LE(loaded->labels_by_name.bucket_count(), count * 3 / 2 + 16);
    EXPECT_LE(loaded->labels_by_address.bucket_count(), count * 3 / 2 + 16);

    const std::uint32_t allocations = allocations_of_a_load(chunk.file);
    if (count > 1) {
      EXPECT_EQ(allocations, before + 2);
    }
    before = allocations;
  }
}

INSTANTIATE_TEST_SUITE_P(EndPairs, LabelMaps,
                         ::testing::Values(EndPair::LastInPayload, EndPair::BeforeTheNames,
                                           EndPair::PastThePayload),
                         [](const auto& info) { return end_pair_name(info.param); });

// Long names take their hashes from the rest of their run, kept at word
// boundaries: names that start at every place of a word, on both sides of the
// length below which names are hashed whole, in two copies of one text at
// alignments that move both its start and its zero byte, are one label each,
// found by their bytes.
TEST(Chunks, LongNamesAreTheirBytesFromEveryPlaceInAWord) {
  std::string text;
  for (int i = 0; i < 330; ++i)
    text += static_cast<char>(1 + i * 73 % 255);
  const std::uint32_t starts = static_cast<std::uint32_t>(text.size()) - 120;
  for (std::uint32_t pad = 0; pad < 64; ++pad) {
    SCOPED_TRACE("with " + std::to_string(pad) + " bytes before the copies");
    const std::uint32_t first = 8 * (2 * starts + 1) + pad;
    const std::uint32_t second = first + static_cast<std::uint32_t>(text.size()) + 1 + pad;
    std::vector<std::uint32_t> words;
    for (std::uint32_t copy : {first, second}) {
      for (std::uint32_t start = 0; start < starts; ++start) {
        words.push_back(copy == first ? 4 * start : 0x10000 + 4 * start);
        words.push_back(copy + start);
      }
    }
    words.push_back(kListEnd);
    words.push_back(kListEnd);
    std::vector<std::uint8_t> labl = payload({});
    for (std::uint32_t word : words)
      append_u32(labl, word);
    labl.insert(labl.end(), pad, 0);
    labl.insert(labl.end(), text.begin(), text.end());
    labl.insert(labl.end(), pad + 1, 0);
    labl.insert(labl.end(), text.begin(), text.end());
    labl.push_back(0);
    ModelWriter writer = tree_writer();
    writer.add_chunk("LABL", labl);
    Loaded loaded = load_whole(writer);
    EXPECT_EQ(loaded->labels_by_name.size(), starts);
    for (std::uint32_t start = 0; start < starts; ++start) {
      const std::string name = text.substr(start);
      const auto found = loaded->labels_by_name.find(name);
      ASSERT_NE(found, loaded->labels_by_name.end()) << name.size() << " bytes";
      EXPECT_EQ(found->second, loaded.address(0x10000 + 4 * start)) << name.size() << " bytes";
      EXPECT_EQ(loaded->labels_by_address.at(loaded.address(4 * start)), name);
    }
  }
}

struct CutCase {
  const char* name;
  std::function<void(ModelWriter&)> chunks;  // written after a good AUTH chunk
  std::size_t cut;                           // bytes cut from the end, END marker included
  const char* problem;
  std::uint32_t offset;                 // where the problem is, as a file offset
  const char* message;                  // a part of the problem's message, with its numbers
  std::vector<std::string> animations;  // kept from before the cut
};
void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class CutShort : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutShort, KeepsWhatCameBefore) {
  const CutCase& c = GetParam();
  ModelWriter writer = tree_writer();
  writer.add_text_chunk("AUTH", "before");
  c.chunks(writer);
  std::vector<std::uint8_t> file = writer.bytes();
  file.resize(file.size() - c.cut);
  const std::size_t blocks_before = 1;
  Loaded loaded = load(file);
  EXPECT_NE(loaded->root, nullptr);
  EXPECT_EQ(loaded->author, "before");
  EXPECT_EQ(problem_kind(*loaded.reader), c.problem);
  ASSERT_TRUE(loaded->problem);
  EXPECT_EQ(loaded->problem->offset, c.offset);
  EXPECT_THAT(loaded->problem->message, HasSubstr(c.message));
  EXPECT_EQ(std::vector<std::string>(loaded->animations.begin(), loaded->animations.end()),
            c.animations);
  EXPECT_TRUE(loaded->tool.empty());  // nothing after the cut is read
  EXPECT_EQ(loaded->owned_blocks.size(), blocks_before);
}

// The AUTH chunk lies at 0x44 to 0x53 (the block holds one node), so the
// chunks of each case start at 0x53, their payload at 0x5B.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutShort,
    ::testing::Values(
        CutCase{"NoEndMarker",
                [](ModelWriter&) {},
                4,
                "chunk-list-unterminated",
                0x53,
                "the chunk list reaches the end of the file at 0x53 without an END marker",
                {}},
        CutCase{"TagCut",
                [](ModelWriter&) {},
                2,
                "chunk-list-unterminated",
                0x53,
                "the chunk list reaches the end of the file at 0x55 without an END marker",
                {}},
        CutCase{"SizeCut",
                [](ModelWriter& w) { w.add_chunk("TOOL", payload({}, "x")); },
                4 + 4,
                "chunk-cut-short",
                0x53,
                "chunk 'TOOL' at 0x53 is cut short by the end of the file at 0x58",
                {}},
        CutCase{"TextWithoutZero",
                [](ModelWriter& w) { w.add_chunk("TOOL", payload({}, "no zero")); },
                4,
                "text-cut-short",
                0x5B,
                "text at 0x5B runs to the end of the file at 0x62 without a zero byte",
                {}},
        CutCase{"PayloadPastEnd",
                [](ModelWriter& w) {
                  w.add_chunk("TOOL", payload({}, std::string_view("x\0", 2)));
                  w.end_chunk_list();
                },
                4 + 1,
                "chunk-cut-short",
                0x53,
                "chunk 'TOOL' at 0x53 of size 0x2 is cut short by the end of the file at 0x5C",
                {}},
        CutCase{"OtherChunkLargerThanFile",
                [](ModelWriter& w) {
                  w.add_chunk("BIG!", payload({}, "abc"));
                  w.end_chunk_list();
                },
                4 + 1,
                "chunk-cut-short",
                0x53,
                "chunk 'BIG!' at 0x53 of size 0x3 is cut short by the end of the file at 0x5D",
                {}},
        CutCase{"NameListWithoutEnd",
                [](ModelWriter& w) {
                  w.add_chunk("ANIM", payload({12, 16, 0}, "one\0two"sv));
                },
                4,
                "text-cut-short",
                0x6B,
                "text at 0x6B runs to the end of the file at 0x6E without a zero byte",
                {"one"}},
        // The list runs on past its payload, into the file's last bytes.
        CutCase{"NameOffsetsWithoutEnd",
                [](ModelWriter& w) { w.add_chunk("ANIM", payload({4}, "ab\0"sv)); },
                4,
                "list-cut-short",
                0x5F,
                "the name list at 0x5B reaches the end of the file without 0xFFFFFFFF",
                {"ab"}},
        CutCase{"LabelPairsWithoutEnd",
                [](ModelWriter& w) {
                  w.add_chunk("LABL", payload({16, 8}, "ab\0"sv));
                },
                4,
                "list-cut-short",
                0x63,
                "the label list at 0x5B reaches the end of the file without a pair of two "
                "0xFFFFFFFF values",
                {}},
        // The first problem is the one kept: the missing END marker comes later.
        CutCase{"NameOutsideTheFileThenNoEndMarker",
                [](ModelWriter& w) {
                  w.add_chunk("ANIM", payload({0x7FFFFFFF, 0xFFFFFFFF}));
                },
                4,
                "name-outside-file",
                0x5B,
                "name offset 0x7FFFFFFF at 0x5B points to 0x8000005A, past the end of the file at "
                "0x63; the list ends there",
                {}}),
    [](const auto& info) { return info.param.name; });

TEST(Chunks, NameOffsetOutsideTheFileEndsThatListOnly) {
  ModelWriter writer = tree_writer();
  // Their name offsets, set below, point exactly at the file's end.
  writer.add_chunk("MORF", payload({0, 0xFFFFFFFF}));                  // payload at 0x4C
  writer.add_chunk("LABL", payload({16, 0, 0xFFFFFFFF, 0xFFFFFFFF}));  // payload at 0x5C
  writer.add_chunk("ANIM", payload({12, 0x7FFFFFFF, 0xFFFFFFFF}, std::string_view("one\0", 4)));
  writer.add_chunk("LABL", payload({16, 0x10000, 0xFFFFFFFF, 0xFFFFFFFF}));
  writer.add_text_chunk("TOOL", "after");
  std::vector<std::uint8_t> file = writer.bytes();
  const auto name_at_the_end = [&](std::uint32_t field, std::uint32_t payload_start) {
    const auto offset = static_cast<std::uint32_t>(file.size() - payload_start);
    std::memcpy(file.data() + field, &offset, sizeof offset);
  };
  name_at_the_end(0x4C, 0x4C);
  name_at_the_end(0x60, 0x5C);

  Loaded loaded = load(file);
  EXPECT_NE(loaded->root, nullptr);
  EXPECT_EQ(problem_kind(*loaded.reader), "name-outside-file");
  ASSERT_TRUE(loaded->problem);
  EXPECT_EQ(loaded->problem->offset, 0x4Cu);
  EXPECT_EQ(loaded->problem->message,
            "name offset 0x62 at 0x4C points to 0xAE, past the end of the file at 0xAE; the list "
            "ends there");
  EXPECT_TRUE(loaded->morphs.empty());
  EXPECT_THAT(loaded->animations, ElementsAre("one"));
  EXPECT_TRUE(loaded->labels_by_address.empty());
  EXPECT_EQ(loaded->tool, "after");
}

}  // namespace
}  // namespace oza::testing
