#pragma once
// What every fuzz target does with the model file that it makes: load it the
// way the module does and abort, which libFuzzer reports as a finding, when
// the reader breaks an invariant that AddressSanitizer cannot see, or when
// the load costs more than its input's size allows.

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "allocation_failure.h"
#include "hex.h"
#include "reader_checks.h"

namespace oza::fuzz {

// A load's cost as a ratio to its input, with a small allowance for what any
// load takes, so that a short input that amplifies is found too: bytes kept
// after the load (counted by the replacement operator new, the data block's
// mapping aside), allocations made, and fields rewritten.
inline constexpr std::uint64_t kKeptBeyondInput = 4096;
inline constexpr std::uint64_t kAllocationsPerInputByte = 1;
inline constexpr std::uint64_t kAllocationsBeyondInput = 64;

// Checks the cost of a load of `file` that walked `walk`, kept `live` bytes
// more than before it (the reader included) and made `allocations`.
inline void check_cost(std::span<const std::uint8_t> file, const WalkRecord& walk, std::size_t live,
                       std::uint64_t allocations, std::vector<std::string>& broken) {
  const std::uint64_t kept = live - sizeof(ModelFileReader) - walk.nodes.capacity() * 4 -
                             walk.models.capacity() * 4 - walk.references.capacity() * 8;
  if (kept > kKeptPerFileByte * file.size() + kKeptBeyondInput) {
    broken.push_back("the load keeps " + hex(kept) + " bytes for " + hex(file.size()) +
                     " bytes of input");
  }
  if (allocations > kAllocationsPerInputByte * file.size() + kAllocationsBeyondInput) {
    broken.push_back("the load makes " + hex(allocations) + " allocations for " + hex(file.size()) +
                     " bytes of input");
  }
  // Every rewrite is of a field of 4 bytes of the file, never one rewritten
  // before: more rewrites than that means a field was visited again.
  if (walk.references.size() > file.size() / 4)
    broken.push_back("the walk rewrites more fields than the input holds");
}

inline void check_load(std::span<const std::uint8_t> file) {
  WalkRecord walk;
  const std::unique_ptr<ModelFileReader> reader = load_from_memory(file, walk);
  std::vector<std::string> broken = reader_invariant_violations(*reader, walk, file);
  // A second load, while the first still holds its block, lies elsewhere in
  // memory: a message that differs names an address, not a file offset. What
  // it costs is counted.
  WalkRecord again_walk;
  const std::size_t before = testing::live_bytes();
  testing::count_allocations(0);
  const std::unique_ptr<ModelFileReader> again = load_from_memory(file, again_walk);
  check_cost(file, again_walk, testing::live_bytes() - before, testing::counted_allocations(),
             broken);
  if (again->problem != reader->problem) {
    const auto told = [](const ModelFileReader& loaded) {
      return loaded.problem ? loaded.problem->message : std::string("no problem");
    };
    broken.push_back("a second load of the same bytes tells another problem: \"" + told(*reader) +
                     "\", then \"" + told(*again) + "\"");
  }
  if (broken.empty())
    return;
  for (const std::string& line : broken)
    std::fprintf(stderr, "invariant broken: %s\n", line.c_str());
  std::abort();
}

}  // namespace oza::fuzz
