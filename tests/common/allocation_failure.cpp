// The replacement operator new and delete. They allocate with malloc, behind a
// header that keeps the size asked for, so that live_bytes() can count by
// requested size. A file of its own, so that no caller inlines them.

#include "allocation_failure.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Keeps the memory handed out aligned as malloc's own.
constexpr std::size_t kHeader = alignof(std::max_align_t);

constinit std::size_t failing_size = 0;
constinit int allocations_before_failure = 0;
constinit std::uint32_t counted = 0;
constinit std::uint32_t failing_count = 0;
constinit oza::testing::Failing failing_mode = oza::testing::Failing::One;
constinit std::size_t live = 0;
constinit std::size_t peak = 0;
using Exemption = bool (*)();
constinit Exemption exempt_now = nullptr;

bool fails(std::size_t size) {
  if (exempt_now != nullptr && exempt_now())
    return false;
  ++counted;
  if (failing_count != 0 &&
      (counted == failing_count ||
       (failing_mode == oza::testing::Failing::FromThenOn && counted > failing_count))) {
    return true;
  }
  return size == failing_size && allocations_before_failure > 0 &&
         --allocations_before_failure == 0;
}

void* allocate(std::size_t size) {
  if (fails(size) || size > static_cast<std::size_t>(-1) - kHeader)
    throw std::bad_alloc();
  auto* memory = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (memory == nullptr)
    throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(memory) = size;
  live += size;
  peak = std::max(peak, live);
  return memory + kHeader;
}

void release(void* pointer) noexcept {
  if (pointer == nullptr)
    return;
  auto* memory = static_cast<unsigned char*>(pointer) - kHeader;
  live -= *reinterpret_cast<std::size_t*>(memory);
  std::free(memory);
}

}  // namespace

namespace oza::testing {

void fail_allocation(std::size_t size, int nth) {
  failing_size = size;
  allocations_before_failure = nth;
}

void count_allocations(std::uint32_t failing, Failing mode) {
  counted = 0;
  failing_count = failing;
  failing_mode = mode;
}

std::uint32_t counted_allocations() {
  return counted;
}

std::size_t live_bytes() {
  return live;
}

std::size_t peak_live_bytes() {
  return peak;
}

void reset_peak_live_bytes() {
  peak = live;
}

void exempt_allocations_while(bool (*exempt)()) {
  exempt_now = exempt;
}

}  // namespace oza::testing

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* pointer) noexcept {
  release(pointer);
}
void operator delete[](void* pointer) noexcept {
  release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  release(pointer);
}
// The nothrow forms too: a sanitizer's runtime would otherwise pair its own
// with the operator delete above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, nothrow);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  release(pointer);
}
