#include "data_block.h"

#include <cstddef>
#include <new>

#if defined(__linux__) && defined(__x86_64__)
#include <sys/mman.h>
#endif

namespace oza {

#if defined(__linux__) && defined(__x86_64__)

// 64-bit Linux: MAP_32BIT places the mapping in the low 2 GiB.
std::shared_ptr<std::uint8_t[]> allocate_data_block(std::uint32_t size) noexcept {
  const std::size_t length = size == 0 ? 1 : size;
  void* memory =
      mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (memory == MAP_FAILED)
    return nullptr;
  try {
    return std::shared_ptr<std::uint8_t[]>(
        static_cast<std::uint8_t*>(memory),
        [length](std::uint8_t* bytes) { munmap(bytes, length); });
  } catch (const std::bad_alloc&) {
    return nullptr;  // the handle's constructor has released the memory
  }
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

#endif

}  // namespace oza
