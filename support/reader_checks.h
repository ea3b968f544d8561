#pragma once
// What must hold after any load, whatever the file: the checks that tests and
// fuzz targets run on every reader they make.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model_file_reader.h"
#include "walk_record.h"

namespace oza {

// Loads `file` from memory through the reader's stream constructor, the same
// loading sequence as a file on disk, and records the walk in `walk`.
std::unique_ptr<ModelFileReader> load_from_memory(std::span<const std::uint8_t> file,
                                                  WalkRecord& walk);

// Returns one line per broken invariant; empty when all hold. `file` is the
// whole file that the reader loaded, `walk` what its walk reported.
std::vector<std::string> reader_invariant_violations(const ModelFileReader& reader,
                                                     const WalkRecord& walk,
                                                     std::span<const std::uint8_t> file);

}  // namespace oza
