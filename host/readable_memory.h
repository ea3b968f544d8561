#pragma once
// What this process may read, as the kernel maps it: the stand-in host reads
// what a DLL hands to "CWE" only where a read cannot fault, so that a bad
// pointer is the DLL's fault to name, never a crash of the host's own code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace oza::host {

class ReadableMemory {
 public:
  // The readable mappings now, from /proc/self/maps. Where that cannot be
  // read, nothing counts as readable: a wrong "bad argument" is better than a
  // fault.
  ReadableMemory();

  // How many of the `limit` bytes from `start` on can be read without a
  // gap: 0 for an address that is not readable.
  std::uint64_t readable_from(const void* start, std::uint64_t limit) const;

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;  // [start, end), in order
};

// The address as the lines name one: "0x" and 8 hex digits, "0x00000000".
std::string address_text(const void* address);

}  // namespace oza::host
