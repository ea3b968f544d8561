#pragma once
// Model files of any size for the benchmarks, made with the project's writer.

#include <cstdint>
#include <string>
#include <vector>

#include "model_file_reader.h"

namespace oza::bench {

struct ModelShape {
  ModelFormat format;
  std::uint32_t nodes;
  std::uint32_t labels;
};

// A valid file of the given shape, as heavy as real files get: a bushy tree
// of `nodes` nodes, about 1% of them in chains of 800 only children (none in
// a file of less than 40,000 nodes), no path of child and sibling steps past
// the game's nesting limit, and no node shared; about one model for four
// nodes, drawn by the nodes at random; vertex lists (meshset arrays in SA1)
// and mesh arrays each named by about three models, some naming fewer
// elements than others; the elements' references into bulk vertex data; every
// record and piece of bulk data at a shuffled place in the block, so that the
// walk jumps about as it would in a file that was edited many times;
// `labels` labels and a few names and texts. The same shape gives the same
// bytes.
std::vector<std::uint8_t> generated_model_file(const ModelShape& shape);

// The files that the load benchmarks load, by benchmark name: "Chao/" in each
// format, "Large/" at 4, 16 and 64 MiB, "Labels/250k".
struct BenchmarkFile {
  std::string name;
  ModelShape shape;
};
std::vector<BenchmarkFile> benchmark_files();

}  // namespace oza::bench
