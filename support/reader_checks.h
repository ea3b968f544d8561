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

// What a load may keep, whatever the file: 16 bytes for each byte of the
// file, and 64 KiB more. The data block's own memory is not counted.
inline constexpr std::uint64_t kKeptPerFileByte = 16;
inline constexpr std::uint64_t kKeptBeyondFile = 64 * 1024;

// A floor on the bytes that the reader's chunk fields hold, from their sizes
// alone: the text copies, the metadata blocks, and each entry of the lists
// and maps with the links and buckets that hold it.
std::uint64_t bytes_held_by_fields(const ModelFileReader& reader);

// Loads `file` with the relocation walk's first pass (Gathering::Always) and
// without it (Never), and returns one line for each thing that differs
// between the two loads: the data block (a rewritten field as the offset it
// designates), the problem, what the walk told, the tree's costs, and every
// field of the chunk list that the tools show. Empty when they are the same.
// Leaves Gathering::BySize set.
std::vector<std::string> gathering_differences(std::span<const std::uint8_t> file);

// Returns one line per broken invariant, gathering_differences() among them;
// empty when all hold. `file` is the
// whole file that the reader loaded, `walk` what its walk reported.
std::vector<std::string> reader_invariant_violations(const ModelFileReader& reader,
                                                     const WalkRecord& walk,
                                                     std::span<const std::uint8_t> file);

}  // namespace oza
