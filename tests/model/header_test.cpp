// The header, the data block and what a reader holds after a load.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "load.h"
#include "model_writer.h"

namespace oza::testing {
namespace {

// A valid file whose tree is a single node with no model. That lets the same data block load under
// any of the three formats, which the header table needs when it swaps the magic and leaves the
// rest alone.
std::vector<std::uint8_t> minimal_file(ModelFormat format) {
  ModelWriter writer(format);
  writer.set_root(writer.add_node());
  return writer.bytes();
}

// A row puts its bytes over the start of a valid file and says what the reader must make of them.
// Each row gives eight bytes, so the root and chunk list offsets that follow at 8 and 12 stay
// valid and cannot cause the problem reported.
struct HeaderCase {
  const char* name;
  std::vector<std::uint8_t> header;  // replaces the first bytes of a valid SA2 file
  ModelFormat format;
  // "none" where the load is to succeed.
  const char* problem;
  // The empty default is found in every message, so rows without a text check only the kind.
  const char* message = "";  // a part of the problem's message
};
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.name;
}

class HeaderTable : public ::testing::TestWithParam<HeaderCase> {};

// Ties the root to the format: a recognized header must yield a tree, and a refused one must leave
// neither tree, blocks nor labels.
TEST_P(HeaderTable, SelectsFormatOrLeavesReaderEmpty) {
  const HeaderCase& c = GetParam();
  std::vector<std::uint8_t> file = minimal_file(FormatSa2);
  std::copy(c.header.begin(), c.header.end(), file.begin());
  Loaded loaded = load(file);
  EXPECT_EQ(loaded->format, c.format);
  EXPECT_EQ(problem_kind(*loaded.reader), c.problem);
  // Rows that load have no problem, so there is no message to look at.
  if (loaded->problem) {
    EXPECT_THAT(loaded->problem->message, ::testing::HasSubstr(c.message));
  }
  EXPECT_EQ(loaded->root != nullptr, c.format != FormatNone);
  if (c.format == FormatNone) {
    EXPECT_TRUE(loaded->owned_blocks.empty());
    EXPECT_TRUE(loaded->labels_by_address.empty());
  }
}

// Byte 7 is the version and must be 3 in each format. The SA1 and SA2 magics take six bytes and
// need a zero in byte 6, while the SA2B magic fills all seven, so a zero there spoils it.
INSTANTIATE_TEST_SUITE_P(
    Magics, HeaderTable,
    ::testing::Values(
        HeaderCase{"Sa1", {0x53, 0x41, 0x31, 0x4D, 0x44, 0x4C, 0x00, 0x03}, FormatSa1, "none"},
        HeaderCase{"Sa2", {0x53, 0x41, 0x32, 0x4D, 0x44, 0x4C, 0x00, 0x03}, FormatSa2, "none"},
        HeaderCase{"Sa2b", {0x53, 0x41, 0x32, 0x42, 0x4D, 0x44, 0x4C, 0x03}, FormatSa2b, "none"},
        HeaderCase{"Sa1Version2",
                   {'S', 'A', '1', 'M', 'D', 'L', 0, 2},
                   FormatNone,
                   "bad-version",
                   "version 0x2 is not 0x3"},
        HeaderCase{"Sa2Version4",
                   {'S', 'A', '2', 'M', 'D', 'L', 0, 4},
                   FormatNone,
                   "bad-version",
                   "version 0x4 is not 0x3"},
        HeaderCase{
            "Sa2bVersion2", {'S', 'A', '2', 'B', 'M', 'D', 'L', 2}, FormatNone, "bad-version"},
        HeaderCase{
            "Sa2bVersion4", {'S', 'A', '2', 'B', 'M', 'D', 'L', 4}, FormatNone, "bad-version"},
        HeaderCase{
            "Sa1NonZeroByte6",
            {'S', 'A', '1', 'M', 'D', 'L', 'X', 3},
            FormatNone,
            "bad-magic",
            "the file is not a model file: it starts with no SA1MDL, SA2MDL or SA2BMDL magic"},
        HeaderCase{
            "Sa2NonZeroByte6", {'S', 'A', '2', 'M', 'D', 'L', ' ', 3}, FormatNone, "bad-magic"},
        HeaderCase{
            "Sa2bWithZeroByte", {'S', 'A', '2', 'B', 'M', 'D', 0, 3}, FormatNone, "bad-magic"},
        HeaderCase{"LowerCase", {'s', 'a', '2', 'm', 'd', 'l', 0, 3}, FormatNone, "bad-magic"},
        // The version is tested before the magic; a file with neither is no
        // model file at all.
        HeaderCase{"BadMagicAndVersion",
                   {'X', 'X', 'X', 'X', 'X', 'X', 0, 9},
                   FormatNone,
                   "bad-version",
                   "the file is not a model file"},
        HeaderCase{"Png",
                   {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
                   FormatNone,
                   "bad-version",
                   "the file is not a model file"}),
    [](const auto& info) { return info.param.name; });

// Two stages of a cut header. Below 8 bytes the magic and version are not whole, so no format is
// known; from 8 to 15 they are, but the offsets are not. At 12 bytes, for example, the root offset
// is complete and the chunk list offset is missing, which is still a truncated header.
TEST(Header, FilesShorterThanTheHeaderLeaveTheReaderEmpty) {
  const std::vector<std::uint8_t> valid = minimal_file(FormatSa1);
  for (std::size_t length = 0; length < 8; ++length) {
    // The braces build a vector from the iterator pair: the first `length` bytes of the valid
    // file, and an empty one for 0.
    Loaded loaded = load({valid.begin(), valid.begin() + length});
    EXPECT_EQ(loaded->format, FormatNone) << length;
    EXPECT_EQ(problem_kind(*loaded.reader), "short-header") << length;
  }
  for (std::size_t length = 8; length < 16; ++length) {
    Loaded loaded = load({valid.begin(), valid.begin() + length});
    EXPECT_EQ(loaded->format, FormatSa1) << length;  // the format as read is kept
    EXPECT_EQ(loaded->root, nullptr) << length;
    EXPECT_EQ(problem_kind(*loaded.reader), "truncated-header") << length;
  }
}

// A file that cannot be opened is reported through `problem`, not by an exception, and the other
// members stay as empty as in a reader that never loaded.
TEST(Header, MissingFileLeavesAnEmptyReader) {
  ModelFileReader reader(std::string("/nonexistent/gd_PC/OzaTorvikChao.sa2mdl"));
  EXPECT_EQ(reader.format, FormatNone);
  EXPECT_EQ(reader.root, nullptr);
  EXPECT_TRUE(reader.author.empty() && reader.tool.empty() && reader.description.empty());
  EXPECT_TRUE(reader.owned_blocks.empty() && reader.metadata.empty() &&
              reader.labels_by_address.empty() && reader.animations.empty());
  ASSERT_TRUE(reader.problem);
  EXPECT_EQ(reader.problem->kind, ProblemKind::OpenFailed);
}

TEST(Header, LoadsFromAPathAsFromAStream) {
  const std::string path = ::testing::TempDir() + "oza_header_test.sa2mdl";
  const std::vector<std::uint8_t> file = sample_model_file(FormatSa2b, "Path");
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the reader opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  ModelFileReader reader(path);
  // The constructor has done all the reading, so the file can go before the checks, and a failing
  // check leaves nothing behind.
  std::remove(path.c_str());
  EXPECT_EQ(reader.format, FormatSa2b);
  EXPECT_NE(reader.root, nullptr);
  EXPECT_FALSE(reader.problem);
  EXPECT_EQ(reader.description, "Path sample model");
}

// Loads the same two nodes twice with a different root each time. The block must stay the same
// size and be owned once, and only the root pointer moves: the second node, at file offset 0x44,
// must be found 0x34 bytes into the block.
TEST(DataBlock, RootAndBlockFollowTheOffsets) {
  ModelWriter writer(FormatSa2);
  const std::uint32_t first = writer.add_node();
  const std::uint32_t second = writer.add_node();
  for (std::uint32_t root : {first, second}) {
    // Only the root offset changes between rounds; the writer keeps its nodes and produces the
    // bytes anew.
    writer.set_root(root);
    Loaded loaded = load(writer.bytes());
    EXPECT_EQ(loaded->data_block_size(), writer.chunk_list_offset() - 16);
    // An ASSERT, because `front()` on an empty container is undefined.
    ASSERT_EQ(loaded->owned_blocks.size(), 1u);
    EXPECT_EQ(loaded->owned_blocks.front().get(), loaded->data_block());
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(loaded->root), loaded->data_block() + (root - 16));
    EXPECT_TRUE(loaded->relocated.empty());
    EXPECT_FALSE(loaded->problem);
  }
  EXPECT_EQ(first, 16u);  // a root offset of 16 is the block's first byte
}

TEST(DataBlock, AddressesFitThirtyTwoBits) {
  Loaded loaded = load(sample_model_file(FormatSa2, "Low"));
  const auto address = reinterpret_cast<std::uintptr_t>(loaded->root);
  // The cast drops the upper half of a 64-bit address, so equality means that half was zero.
  EXPECT_EQ(address, static_cast<std::uint32_t>(address));
  // References count from the file's start but the block starts at offset 16, so the base lies 16
  // below it. Base plus a reference of 0x44 is then the byte 0x34 into the block.
  EXPECT_EQ(loaded->relocation_base() + 16,
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(loaded->data_block())));
}

// 64-bit builds find data blocks room below 2 GiB only, so that their
// addresses fit the 32-bit fields; a modder should learn that this is the
// limit, not the machine's memory.
TEST(Header, ABlockTooLargeForThisBuildSaysWhere) {
  if (sizeof(void*) != 8)
    GTEST_SKIP() << "a 32-bit process may well have this much memory";
  const std::string path = ::testing::TempDir() + "oza-large-block.sa2mdl";
  std::vector<std::uint8_t> header = minimal_file(FormatSa2);
  // Less the 16 header bytes this asks for 0x5FFFFFF0 bytes, the figure in the expected message,
  // and more than the window of about 1 GiB can hold.
  constexpr std::uint32_t kChunkList = 0x60000000;  // a data block of 1.5 GiB
  std::memcpy(header.data() + 12, &kChunkList, sizeof kChunkList);
  // Keeps the header alone, with its root offset and the chunk list offset just written.
  header.resize(16);
  write_bytes(path, header);
  // The chunk list offset may equal the file's length but not exceed it. Without this growth the
  // load would stop at bad-chunk-list-offset and never try to allocate.
  std::filesystem::resize_file(path, kChunkList);  // sparse: no disk space taken

  const ModelFileReader reader(path);
  // Done ahead of the checks, so that a failed ASSERT cannot leave the huge file in the temporary
  // directory.
  std::filesystem::remove(path);
  EXPECT_EQ(problem_kind(reader), "allocation-failed");
  ASSERT_TRUE(reader.problem);
  EXPECT_THAT(reader.problem->message,
              ::testing::HasSubstr("no memory for a data block of 0x5FFFFFF0 bytes: this 64-bit "
                                   "build maps data blocks in the window of about 1 GiB"));
}

// `bytes`, then nothing up to `length` bytes: a sparse file in the scratch
// folder, or "" where the file system holds none that long (WebAssembly's
// in-memory one).
std::string long_file(const std::string& name, const std::vector<std::uint8_t>& bytes,
                      std::uint64_t length) {
  const std::string path = ::testing::TempDir() + name;
  write_bytes(path, bytes);
  std::error_code error;
  std::filesystem::resize_file(path, length, error);
  if (error || std::filesystem::file_size(path, error) != length) {
    std::filesystem::remove(path, error);
    return "";
  }
  return path;
}

// The format's offsets are 32-bit: a longer file is refused at once, in every
// build, before a 32-bit build's lengths can wrap (a valid tree and an AUTH
// chunk behind 4 GiB of nothing).
TEST(Header, AFileOf4GiBOrMoreIsRefusedAtOnce) {
  ModelWriter writer(FormatSa2);
  writer.set_root(writer.add_node());
  writer.add_text_chunk("AUTH", "me");
  const std::string path =
      long_file("oza-4gib.sa2mdl", writer.bytes(), (std::uint64_t{1} << 32) + 84);
  if (path.empty())
    GTEST_SKIP() << "this file system cannot hold a file of 4 GiB";

  const ModelFileReader reader(path);
  std::filesystem::remove(path);
  EXPECT_EQ(problem_kind(reader), "file-too-large");
  ASSERT_TRUE(reader.problem);
  EXPECT_EQ(reader.problem->offset, std::nullopt);
  EXPECT_EQ(reader.problem->message,
            "the file's length, 0x100000054 bytes, is 4 GiB or more, past what the format's "
            "32-bit offsets reach");
  EXPECT_EQ(reader.root, nullptr);
}

// The length cap at its value and one below, on a header whose chunk list
// offset lies inside it: the longest file that the offsets reach passes the
// cap, and the next check names its length; one byte more is refused. (A
// whole load of 4 GiB less one would read all of it.)
struct LengthAtTheCap {
  const char* name;
  std::uint64_t length;
  const char* problem;
  const char* message;
};
void PrintTo(const LengthAtTheCap& c, std::ostream* os) {
  *os << c.name;
}

class LengthCap : public ::testing::TestWithParam<LengthAtTheCap> {};

TEST_P(LengthCap, DecidesByTheWholeLength) {
  const LengthAtTheCap& c = GetParam();
  std::vector<std::uint8_t> header = minimal_file(FormatSa2);
  constexpr std::uint32_t kInsideTheHeader = 4;
  std::memcpy(header.data() + offsetof(FileHeader, chunk_list_offset), &kInsideTheHeader,
              sizeof kInsideTheHeader);
  header.resize(kDataBlockOffset);
  const std::string path =
      long_file(std::string("oza-cap-") + c.name + ".sa2mdl", header, c.length);
  if (path.empty())
    GTEST_SKIP() << "this file system cannot hold a file of 4 GiB";

  const ModelFileReader reader(path);
  std::filesystem::remove(path);
  EXPECT_EQ(problem_kind(reader), c.problem);
  ASSERT_TRUE(reader.problem);
  EXPECT_EQ(reader.problem->message, c.message);
  EXPECT_EQ(reader.root, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, LengthCap,
    ::testing::Values(LengthAtTheCap{"FourGiBLessOne", 0xFFFFFFFF, "bad-chunk-list-offset",
                                     "chunk list offset 0x4 lies outside the file (it must be at "
                                     "least 0x10 and at most the file's length, 0xFFFFFFFF)"},
                      LengthAtTheCap{"FourGiB", std::uint64_t{1} << 32, "file-too-large",
                                     "the file's length, 0x100000000 bytes, is 4 GiB or more, "
                                     "past what the format's 32-bit offsets reach"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace oza::testing
