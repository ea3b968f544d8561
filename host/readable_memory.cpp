#include "readable_memory.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

namespace oza::host {

ReadableMemory::ReadableMemory() {
  std::ifstream lines("/proc/self/maps");
  for (std::string line; std::getline(lines, line);) {
    std::uint64_t start = 0, stop = 0;
    char permissions[5] = {};
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %4s", &start, &stop, permissions) != 3 ||
        permissions[0] != 'r')
      continue;
    // Touching mappings are one range: a read may cross from one to the next.
    if (!ranges_.empty() && ranges_.back().second == start)
      ranges_.back().second = stop;
    else
      ranges_.emplace_back(start, stop);
  }
}

std::uint64_t ReadableMemory::readable_from(const void* start, std::uint64_t limit) const {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(start));
  for (const auto& [begin, end] : ranges_) {
    if (address >= begin && address < end)
      return std::min(limit, end - address);
  }
  return 0;
}

std::string address_text(const void* address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIXPTR, reinterpret_cast<std::uintptr_t>(address));
  return text;
}

}  // namespace oza::host
