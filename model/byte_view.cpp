// The bounds trap of the asan and fuzz builds; the other builds have none.

#include "byte_view.h"

#ifdef OZA_BOUNDS_TRAP

#include <cstdio>
#include <cstdlib>

#include "hex.h"

namespace oza {

void outside_view(std::uint64_t offset, std::uint64_t length, const ByteView& view) {
  std::fprintf(stderr,
               "bounds trap: an access to %s bytes at file offset %s leaves the view of file "
               "offsets %s to %s; its caller misses a check\n",
               hex(length).c_str(), hex(offset).c_str(), hex(view.first_offset()).c_str(),
               hex(view.end_offset()).c_str());
  std::abort();
}

}  // namespace oza

#endif
