#pragma once
// Makes allocations fail, the way exhausted memory would, and counts what is
// allocated: a test program that links this replaces the global operator new
// and delete (allocation_failure.cpp).

#include <cstddef>
#include <cstdint>

namespace oza::testing {

// From now on, the `nth` allocation of exactly `size` bytes throws
// std::bad_alloc; `nth` 0 fails none.
void fail_allocation(std::size_t size, int nth);

// Whether only the counted allocation fails, or it and every one after it, as
// when memory is gone for good.
enum class Failing { One, FromThenOn };

// From now on, counts the allocations from 0 and makes the `failing`-th (and
// with Failing::FromThenOn every later one) throw std::bad_alloc; `failing` 0
// fails none.
void count_allocations(std::uint32_t failing, Failing mode = Failing::One);
std::uint32_t counted_allocations();

// The bytes that operator new has handed out and operator delete has not
// taken back, counted by the sizes asked for.
std::size_t live_bytes();
// The most live_bytes() has been since reset_peak_live_bytes(): what a step
// took at its peak, what it released before it returned included.
std::size_t peak_live_bytes();
void reset_peak_live_bytes();

// While `exempt` answers true, allocations are neither counted nor failed:
// the stand-in host's own, for one, are not the module's.
void exempt_allocations_while(bool (*exempt)());

}  // namespace oza::testing
