#pragma once
// Memory for a data block. The walk rewrites 32-bit references in place with
// real addresses, so the block must lie below 4 GiB in every build.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace oza {

// Returns a block of `size` bytes placed where every address in it fits 32
// bits, or null when no such memory can be had. Released with its last handle.
std::shared_ptr<std::uint8_t[]> allocate_data_block(std::uint32_t size) noexcept;

// Where this build finds memory for data blocks, for a message that says why a
// block could not be had.
std::string_view data_block_limit() noexcept;

// Releases what allocate_zeroed() took.
struct ZeroedRelease {
  void* mapping;  // null for memory of calloc()
  std::size_t mapped;
  void operator()(std::uint8_t* bytes) const noexcept;
};
using ZeroedBytes = std::unique_ptr<std::uint8_t[], ZeroedRelease>;

// Returns `size` bytes of zeros, one or more, anywhere, or null when no
// memory can be had. On 64-bit Linux, from kZeroedHugeFrom bytes on, they
// start on a huge page boundary in a mapping advised for huge pages.
ZeroedBytes allocate_zeroed(std::size_t size) noexcept;
inline constexpr std::size_t kZeroedHugeFrom = std::size_t{1} << 20;

// Memory for the walk's scratch arrays, as allocate_zeroed()'s from
// kZeroedHugeFrom bytes on (a vector filled in 4 KiB pages would take a page
// fault for each), operator new's below; throws std::bad_alloc when none can
// be had. Released by the size it was asked for.
void* allocate_scratch(std::size_t size);
void release_scratch(void* bytes, std::size_t size) noexcept;

template <typename T>
struct ScratchAllocator {
  using value_type = T;
  ScratchAllocator() = default;
  template <typename U>
  ScratchAllocator(const ScratchAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
      throw std::bad_alloc();
    return static_cast<T*>(allocate_scratch(n * sizeof(T)));
  }
  void deallocate(T* values, std::size_t n) noexcept { release_scratch(values, n * sizeof(T)); }
  friend bool operator==(const ScratchAllocator&, const ScratchAllocator&) { return true; }
};
template <typename T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

}  // namespace oza
