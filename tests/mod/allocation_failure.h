#pragma once
// Makes one allocation fail, the way exhausted memory would: this test
// program replaces the global operator new (allocation_failure.cpp).

#include <cstddef>

namespace oza::testing {

// From now on, the `nth` allocation of exactly `size` bytes throws
// std::bad_alloc; `nth` 0 fails none.
void fail_allocation(std::size_t size, int nth);

}  // namespace oza::testing
