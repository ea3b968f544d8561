// WebAssembly has no cycle counter: the browser's (or Node's) random source,
// which getentropy() reads, and the clock besides, should it ever fail.

#include "hash_seed.h"

#include <emscripten.h>
#include <unistd.h>

#include <cstring>

namespace oza {

std::uint64_t hash_seed() noexcept {
  std::uint64_t seed = 0;
  if (getentropy(&seed, sizeof seed) != 0)
    seed = 0;
  const double now = emscripten_get_now();
  std::uint64_t clock = 0;
  std::memcpy(&clock, &now, sizeof clock);
  return seed ^ clock;
}

}  // namespace oza
