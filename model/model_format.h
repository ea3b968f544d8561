#pragma once
// The fixed values of the model file format: the header, where the data block
// starts, and the chunk list's tags and list ends. The reader checks files
// against them and the writer (support/) makes files with them.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace oza {

static_assert(std::endian::native == std::endian::little,
              "the file format and the game are little-endian");

enum ModelFormat : std::int32_t {
  FormatNone = 0,
  FormatSa1 = 1,
  FormatSa2 = 2,
  FormatSa2b = 3,
};

// The 16 bytes in front of the data block.
struct FileHeader {
  std::array<char, 7> magic;
  std::uint8_t version;
  std::uint32_t root_offset;        // file offset of the root node
  std::uint32_t chunk_list_offset;  // the data block ends and the chunk list begins there
};
static_assert(sizeof(FileHeader) == 16);
static_assert(offsetof(FileHeader, version) == 7);
static_assert(offsetof(FileHeader, root_offset) == 8);
static_assert(offsetof(FileHeader, chunk_list_offset) == 12);

inline constexpr std::uint8_t kVersion = 3;

struct Magic {
  std::array<char, 7> bytes;
  ModelFormat format;
};

// The magics, in the order that the reader tests them.
inline constexpr std::array<Magic, 3> kMagics{{
    {{'S', 'A', '1', 'M', 'D', 'L', '\0'}, FormatSa1},
    {{'S', 'A', '2', 'M', 'D', 'L', '\0'}, FormatSa2},
    {{'S', 'A', '2', 'B', 'M', 'D', 'L'}, FormatSa2b},
}};

// The data block's first byte: references count from the header's first byte.
inline constexpr std::uint32_t kDataBlockOffset = sizeof(FileHeader);

// The 32-bit value of a chunk tag written as its four characters, the first
// in the lowest byte; missing characters count as zero.
constexpr std::uint32_t chunk_tag(std::string_view text) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < text.size(); ++i)
    value |= std::uint32_t{static_cast<std::uint8_t>(text[i])} << (8 * i);
  return value;
}

inline constexpr std::uint32_t kLabelTag = chunk_tag("LABL");
inline constexpr std::uint32_t kAnimationTag = chunk_tag("ANIM");
inline constexpr std::uint32_t kMorphTag = chunk_tag("MORF");
inline constexpr std::uint32_t kAuthorTag = chunk_tag("AUTH");
inline constexpr std::uint32_t kToolTag = chunk_tag("TOOL");
inline constexpr std::uint32_t kDescriptionTag = chunk_tag("DESC");
// Stands in place of a tag after the last chunk: "END" and a zero byte.
inline constexpr std::uint32_t kEndTag = chunk_tag("END");

// Ends a name list; a pair of them ends a label list.
inline constexpr std::uint32_t kListEnd = 0xFFFFFFFF;

}  // namespace oza
