// x86 (the module, the Linux builds): the processor's time-stamp counter.
// No call into the system, so the module imports nothing more.

#include "hash_seed.h"

#include <x86intrin.h>

namespace oza {

std::uint64_t hash_seed() noexcept {
  return __rdtsc();
}

}  // namespace oza
