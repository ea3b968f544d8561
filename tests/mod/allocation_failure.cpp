// The replacement operator new. It allocates as libstdc++'s own does, with
// malloc, which libstdc++'s operator delete releases. A file of its own, so
// that no caller inlines it and sees malloc paired with operator delete.

#include "allocation_failure.h"

#include <cstdlib>
#include <new>

namespace {

constinit std::size_t failing_size = 0;
constinit int allocations_before_failure = 0;

}  // namespace

namespace oza::testing {

void fail_allocation(std::size_t size, int nth) {
  failing_size = size;
  allocations_before_failure = nth;
}

}  // namespace oza::testing

void* operator new(std::size_t size) {
  if (size == failing_size && allocations_before_failure > 0 && --allocations_before_failure == 0)
    throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size))
    return memory;
  throw std::bad_alloc();
}
