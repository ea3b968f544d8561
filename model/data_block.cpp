#include "data_block.h"

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__linux__) && defined(__x86_64__)
#include <sys/mman.h>
#endif

namespace oza {

#if defined(__linux__) && defined(__x86_64__)

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// What a mapping for `length` bytes takes: whole huge pages when `huge`.
std::size_t mapped_length(std::size_t length, bool huge) {
  return huge ? (length + kHugePage - 1) / kHugePage * kHugePage : length;
}

// A fresh mapping of mapped_length(length, huge) bytes, or null when none.
// When `huge`, it starts on a huge page boundary and is advised for huge
// pages: mapped a huge page longer, then cut to that, so that its release
// needs only its start and length.
std::uint8_t* map_zeroed(std::size_t length, int flags, bool huge) {
  if (length > std::numeric_limits<std::size_t>::max() - 2 * kHugePage)
    return nullptr;
  const std::size_t mapped = mapped_length(length, huge);
  const std::size_t asked = huge ? mapped + kHugePage : mapped;
  void* const mapping =
      mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
  if (mapping == MAP_FAILED)
    return nullptr;
  auto* start = static_cast<std::uint8_t*>(mapping);
  if (huge) {
    const std::size_t head =
        (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
    if (head != 0)
      munmap(start, head);
    start += head;
    if (asked - head != mapped)
      munmap(start + mapped, asked - head - mapped);
    madvise(start, mapped, MADV_HUGEPAGE);
  }
  return start;
}

}  // namespace

// 64-bit Linux: MAP_32BIT places the mapping in the low 2 GiB. A block of a
// huge page or more starts on a huge page boundary, in a mapping advised for
// huge pages: filling fresh memory is mostly page faults, and the walk jumps
// all over a large block, so 2 MiB pages make both the read and the walk
// several times faster. Where huge pages are off, the advice changes nothing.
std::shared_ptr<std::uint8_t[]> allocate_data_block(std::uint32_t size) noexcept {
  const std::size_t length = size == 0 ? 1 : size;
  const bool huge = length >= kHugePage;
  std::uint8_t* const block = map_zeroed(length, MAP_32BIT, huge);
  if (block == nullptr)
    return nullptr;
  try {
    return std::shared_ptr<std::uint8_t[]>(
        block,
        [mapped = mapped_length(length, huge)](std::uint8_t* bytes) { munmap(bytes, mapped); });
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
    std::uint8_t* const start = map_zeroed(size, 0, true);
    return ZeroedBytes(start, ZeroedRelease{start, mapped_length(size, true)});
  }
#endif
  return ZeroedBytes(static_cast<std::uint8_t*>(std::calloc(size, 1)), ZeroedRelease{});
}

void* allocate_scratch(std::size_t size) {
#if defined(__linux__) && defined(__x86_64__)
  if (size >= kZeroedHugeFrom) {
    if (std::uint8_t* const start = map_zeroed(size, 0, true))
      return start;
    throw std::bad_alloc();
  }
#endif
  return ::operator new(size);
}

void release_scratch(void* bytes, std::size_t size) noexcept {
#if defined(__linux__) && defined(__x86_64__)
  if (size >= kZeroedHugeFrom) {
    munmap(bytes, mapped_length(size, true));
    return;
  }
#endif
  ::operator delete(bytes);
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
