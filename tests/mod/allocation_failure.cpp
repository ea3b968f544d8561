// The replacement operator new. It allocates as libstdc++'s own does, with
// malloc, which libstdc++'s operator delete releases. A file of its own, so
// that no caller inlines it and sees malloc paired with operator delete.

#include "allocation_failure.h"

#include <cstdlib>
#include <new>

#include "stand_in_host.h"

namespace {

constinit std::size_t failing_size = 0;
constinit int allocations_before_failure = 0;
constinit std::uint32_t counted = 0;
constinit std::uint32_t failing_count = 0;

bool fails(std::size_t size) {
  if (oza::host::host_is_recording())
    return false;
  ++counted;
  if (failing_count != 0 && counted == failing_count)
    return true;
  return size == failing_size && allocations_before_failure > 0 &&
         --allocations_before_failure == 0;
}

}  // namespace

namespace oza::testing {

void fail_allocation(std::size_t size, int nth) {
  failing_size = size;
  allocations_before_failure = nth;
}

void count_allocations(std::uint32_t failing) {
  counted = 0;
  failing_count = failing;
}

std::uint32_t counted_allocations() {
  return counted;
}

}  // namespace oza::testing

void* operator new(std::size_t size) {
  if (fails(size))
    throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size))
    return memory;
  throw std::bad_alloc();
}
