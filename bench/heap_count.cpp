/*
 * Replaces the global operator new and delete to keep a running total of malloc's usable block
 * sizes and its peak.
 */
#include "heap_count.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {
std::size_t live = 0;
std::size_t peak = 0;
}  // namespace

void* operator new(std::size_t size) {
  // malloc(0) may return null, which the next check would take for exhausted memory.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr)
    throw std::bad_alloc();
  live += malloc_usable_size(memory);
  peak = std::max(peak, live);
  return memory;
}

void operator delete(void* memory) noexcept {
  if (memory == nullptr)
    return;
  // Must precede free, after which the block's size can't be asked.
  live -= malloc_usable_size(memory);
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  operator delete(memory);
}

namespace oza::bench {

std::size_t heap_live() {
  return live;
}

std::size_t heap_peak() {
  return peak;
}

void reset_heap_peak() {
  // Blocks still held count toward the next peak, so it restarts from them, not zero.
  peak = live;
}

}  // namespace oza::bench
