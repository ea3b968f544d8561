#pragma once
// Model files of any size for the benchmarks, made with the project's writer.

#include <cstdint>
#include <vector>

#include "model_file_reader.h"

namespace oza::bench {

struct ModelShape {
  ModelFormat format;
  std::uint32_t nodes;
  std::uint32_t labels;
};

// A valid file of the given shape: a bushy tree of `nodes` nodes with a few
// deep chains and a few shared subtrees, without a cycle; one model for about eight nodes, the
// models sharing their arrays in pairs; every record at a shuffled place in the block, so that the
// walk jumps about as it would in a file that was edited many times; `labels` labels and a few
// names and texts. The same shape gives the same bytes.
std::vector<std::uint8_t> generated_model_file(const ModelShape& shape);

}  // namespace oza::bench
