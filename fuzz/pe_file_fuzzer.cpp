// Parses any bytes as a DLL's file, as modhost --dll does before it maps
// anything, and aborts, which libFuzzer reports as a finding, when the parse
// accepts a file that the loader could not map within the image and the
// file, or keeps more than the file's size allows. The seeds are the tiny
// DLL of the loader's tests and, where the win32 build is there, the
// module's own DLL.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "allocation_failure.h"
#include "pe_file.h"
#include "pe_file_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t before = oza::testing::live_bytes();
  std::optional<oza::host::PeFile> dll;
  try {
    dll = oza::host::parse_pe_file({data, size});
  } catch (const oza::host::PeLoadError&) {
    return 0;
  }
  const auto broken =
      oza::pe_file_violations({data, size}, *dll, oza::testing::live_bytes() - before);
  if (broken.empty())
    return 0;
  for (const std::string& line : broken)
    std::fprintf(stderr, "invariant broken: %s\n", line.c_str());
  std::abort();
}
