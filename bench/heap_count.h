#pragma once
// Counts the program's heap: this program's operator new and delete keep the
// bytes that malloc gives for each allocation.

#include <cstddef>

namespace oza::bench {

std::size_t heap_live();
// The most bytes live at once since the last reset.
std::size_t heap_peak();
void reset_heap_peak();

}  // namespace oza::bench
