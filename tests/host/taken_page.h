#pragma once
// Holds one page at a fixed address, so that nothing else can map there:
// a DLL whose preferred base is taken must be relocated.

#include <sys/mman.h>

#include <cstdint>
#include <stdexcept>

#include "hex.h"

namespace oza::testing {

class TakenPage {
 public:
  explicit TakenPage(std::uint32_t address)
      : page_(mmap(reinterpret_cast<void*>(std::uintptr_t{address}), kSize, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0)) {
    if (page_ != reinterpret_cast<void*>(std::uintptr_t{address})) {
      if (page_ != MAP_FAILED)
        munmap(page_, kSize);
      throw std::runtime_error("the page at " + hex(address) + " is not free");
    }
  }
  ~TakenPage() { munmap(page_, kSize); }
  TakenPage(const TakenPage&) = delete;
  TakenPage& operator=(const TakenPage&) = delete;

 private:
  static constexpr std::size_t kSize = 0x1000;
  void* page_;
};

}  // namespace oza::testing
