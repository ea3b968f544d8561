// Loads any bytes as the chunk list of a file whose header and data block are
// valid, so that every mutation reaches the chunk list.

#include <cstddef>
#include <cstdint>

#include "check_load.h"
#include "model_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  oza::fuzz::check_load(oza::file_with_chunk_list({data, size}));
  return 0;
}
