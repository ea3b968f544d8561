#pragma once
// The bytes of a model file as a picture: the header, the data block and the
// chunk list as bands; in the block each record that the walk reached, at its
// offset and size and coloured by kind, and the bytes that no record covers
// in grey; each chunk with its tag; the problem's offset marked; a legend.
//
// Each band is drawn in rows of pixels, at most a fixed number of them, so
// that the picture's size is bounded whatever the file's: where a pixel
// stands for more than one byte, its colour is the mix of what lies in those
// bytes, weighted by how many each covers. Drawing takes one pass over the
// walk's records and one over the pixels.

#include <cstddef>
#include <ostream>

#include "loaded_model.h"

namespace oza::tools {

inline constexpr std::size_t kMapWidth = 768;     // pixels in a row
inline constexpr std::size_t kMapBlockRows = 24;  // at most, for the data block
inline constexpr std::size_t kMapChunkRows = 4;   // at most, for the chunk list

void write_map_svg(std::ostream& out, const LoadedModel& model);

}  // namespace oza::tools
