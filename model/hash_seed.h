#pragma once
// Where the keys of text_hash come from: a value that no file can know, read
// once per process. One piece per platform (hash_seed_x86.cpp for the module
// and the Linux builds, hash_seed_web.cpp for WebAssembly); text_hash mixes
// it with addresses of its own.

#include <cstdint>

namespace oza {

std::uint64_t hash_seed() noexcept;

}  // namespace oza
