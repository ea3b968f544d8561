#pragma once
// The loaded tree as the game reads it: a traversal made apart from the
// reader's own bookkeeping and bounds code, from the file's bytes and the
// loaded data block only, so that a fault in the reader cannot hide itself.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model_file_reader.h"
#include "relocation_walk.h"

namespace oza {

// Follows everything the game follows from `reader.root` (each node's model,
// child and sibling; each model's references and arrays with that model's own
// counts; the vertex list up to its ending entry) and returns one line per
// rule broken: a reference that is not 0 where the file holds 0, or not the
// relocated address of what the file names; a target that is not a whole
// record of the kind expected inside the block; a record reached as two
// kinds; two records that overlap partially; a child or sibling reference
// that leads back into a node whose traversal is in progress. Once the tree
// is seen whole, it also measures what one drawing costs the game, as
// relocation_walk.h defines it, and says when the nesting or the reads pass
// `limits`, or differ from the figures that the reader reports. Empty when
// the reader has no root. `file` is the whole file that the reader loaded.
struct CostLimits {
  std::uint32_t nesting = kMaxNesting;
  std::uint32_t reads = kMaxReads;
};
std::vector<std::string> game_view_violations(const ModelFileReader& reader,
                                              std::span<const std::uint8_t> file,
                                              const CostLimits& limits = {});

}  // namespace oza
