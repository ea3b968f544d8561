#pragma once
// Valid model files whose chunk lists cost a reader most for their size:
// many entries naming one long text, names at successive bytes of one text,
// labels that replace each other, many small chunks. Tests load them against
// the reader's bound, and benchmarks at two sizes against linear time.

#include <cstdint>
#include <string_view>
#include <vector>

namespace oza {

enum class CostlyShape {
  AnimationsShareText,  // name offsets that all point at one text
  MorphsShareText,
  LabelsShareText,      // labels at distinct addresses naming one text
  NamesOverlap,         // name offsets at successive bytes of one text
  LabelsOverlap,        // labels at distinct addresses, names as above
  LabelsReplace,        // pairs naming one address and one text, again and again
  TextBeforeChunkList,  // name offsets pointing back at one text in the data block
  EmptyChunks,          // chunks of a tag that the reader does not know, all empty
};

inline constexpr CostlyShape kCostlyShapes[] = {
    CostlyShape::AnimationsShareText, CostlyShape::MorphsShareText, CostlyShape::LabelsShareText,
    CostlyShape::NamesOverlap,        CostlyShape::LabelsOverlap,   CostlyShape::LabelsReplace,
    CostlyShape::TextBeforeChunkList, CostlyShape::EmptyChunks,
};

std::string_view costly_shape_name(CostlyShape shape);

// A file of `shape` whose size grows linearly with `scale`: 1,000 entries and
// a text of 2 KiB per unit (8,000 chunks per unit for EmptyChunks), so that a
// reader that copies, rehashes or searches a text for every entry costs the
// square of the file's size.
std::vector<std::uint8_t> costly_file(CostlyShape shape, std::uint32_t scale);

}  // namespace oza
