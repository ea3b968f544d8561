#pragma once
// Memory for a data block. The walk rewrites 32-bit references in place with
// real addresses, so the block must lie below 4 GiB in every build.

#include <cstdint>
#include <memory>
#include <string_view>

namespace oza {

// Returns a block of `size` bytes placed where every address in it fits 32
// bits, or null when no such memory can be had. Released with its last handle.
std::shared_ptr<std::uint8_t[]> allocate_data_block(std::uint32_t size) noexcept;

// Where this build finds memory for data blocks, for a message that says why a
// block could not be had.
std::string_view data_block_limit() noexcept;

}  // namespace oza
