#include "data_block.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__linux__) && defined(__x86_64__)
#include <sys/mman.h>
#endif

namespace oza {

#if defined(__linux__) && defined(__x86_64__)

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A fresh mapping of at least `length` bytes (more, when `huge`, to start it
// on a huge page boundary, advised for huge pages); false when none.
bool map_zeroed(std::size_t length, int flags, bool huge, void*& mapping, std::size_t& mapped,
                std::uint8_t*& start) {
  mapped = huge ? length + kHugePage : length;
  mapping =
      mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
  if (mapping == MAP_FAILED)
    return false;
  start = static_cast<std::uint8_t*>(mapping);
  if (huge) {
    start += (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
    madvise(mapping, mapped, MADV_HUGEPAGE);
  }
  return true;
}

}  // namespace

// 64-bit Linux: MAP_32BIT places the mapping in the low 2 GiB. A block of a
// huge page or more starts on a huge page boundary, in a mapping advised for
// huge pages: filling fresh memory is mostly page faults, and the walk jumps
// all over a large block, so 2 MiB pages make both the read and the walk
// several times faster. Where huge pages are off, the advice changes nothing.
std::shared_ptr<std::uint8_t[]> allocate_data_block(std::uint32_t size) noexcept {
  const std::size_t length = size == 0 ? 1 : size;
  void* mapping;
  std::size_t mapped;
  std::uint8_t* block;
  if (!map_zeroed(length, MAP_32BIT, length >= kHugePage, mapping, mapped, block))
    return nullptr;
  try {
    return std::shared_ptr<std::uint8_t[]>(
        block, [mapping, mapped](std::uint8_t*) { munmap(mapping, mapped); });
  } catch (const std::bad_alloc&) {
    return nullptr;  // the handle's constructor has released the memory
  }
}

std::string_view data_block_limit() noexcept {
  return "this 64-bit build maps data blocks in the window of about 1 GiB that MAP_32BIT leaves "
         "below 2 GiB, so that every address in them fits 32 bits";
}

#else

static_assert(sizeof(void*) == 4, "a 64-bit build needs a data block placed below 4 GiB");

// 32-bit builds: every address fits, so the block is an ordinary array.
std::shared_ptr<std::uint8_t[]> allocate_data_block(std::uint32_t size) noexcept {
  std::uint8_t* bytes = new (std::nothrow) std::uint8_t[size];
  if (bytes == nullptr)
    return nullptr;
  try {
    return std::shared_ptr<std::uint8_t[]>(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;  // the handle's constructor has released the array
  }
}

std::string_view data_block_limit() noexcept {
  return "the data block must fit in the free memory of this 32-bit process";
}

#endif

// The walk's map of a large block is read as scattered as the block itself:
// in huge pages it takes fewer page faults and TLB misses.
ZeroedBytes allocate_zeroed(std::size_t size) noexcept {
#if defined(__linux__) && defined(__x86_64__)
  if (size >= kZeroedHugeFrom) {
    void* mapping;
    std::size_t mapped;
    std::uint8_t* start;
    if (!map_zeroed(size, 0, true, mapping, mapped, start))
      return nullptr;
    return ZeroedBytes(start, ZeroedRelease{mapping, mapped});
  }
#endif
  return ZeroedBytes(static_cast<std::uint8_t*>(std::calloc(size, 1)), ZeroedRelease{});
}

void ZeroedRelease::operator()(std::uint8_t* bytes) const noexcept {
#if defined(__linux__) && defined(__x86_64__)
  if (mapping != nullptr) {
    munmap(mapping, mapped);
    return;
  }
#endif
  std::free(bytes);
}

}  // namespace oza
