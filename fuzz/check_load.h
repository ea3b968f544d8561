#pragma once
// What every fuzz target does with the model file that it makes: load it the
// way the module does and abort, which libFuzzer reports as a finding, when
// the reader breaks an invariant that AddressSanitizer cannot see.

#include <cstdio>
#include <cstdlib>
#include <span>

#include "reader_checks.h"

namespace oza::fuzz {

inline void check_load(std::span<const std::uint8_t> file) {
  WalkRecord walk;
  const std::unique_ptr<ModelFileReader> reader = load_from_memory(file, walk);
  std::vector<std::string> broken = reader_invariant_violations(*reader, walk, file);
  // A second load, while the first still holds its block, lies elsewhere in
  // memory: a message that differs names an address, not a file offset.
  WalkRecord again_walk;
  const std::unique_ptr<ModelFileReader> again = load_from_memory(file, again_walk);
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
