#pragma once
// Makes one allocation fail, the way exhausted memory would: this test
// program replaces the global operator new (allocation_failure.cpp). What the
// stand-in host allocates while it records an event is left alone: it is not
// the module's.

#include <cstddef>
#include <cstdint>

namespace oza::testing {

// From now on, the `nth` allocation of exactly `size` bytes throws
// std::bad_alloc; `nth` 0 fails none.
void fail_allocation(std::size_t size, int nth);

// From now on, counts the allocations from 0 and makes the `failing`-th
// throw std::bad_alloc; `failing` 0 fails none.
void count_allocations(std::uint32_t failing);
std::uint32_t counted_allocations();

}  // namespace oza::testing
