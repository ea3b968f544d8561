// Loads any bytes as a whole model file: header, data block and walk, chunk
// list. The seeds are valid files, so that mutations get past the header.

#include <cstddef>
#include <cstdint>

#include "check_load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  oza::fuzz::check_load({data, size});
  return 0;
}
