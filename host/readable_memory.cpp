#include "readable_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace oza::host {

namespace {

std::string maps_text() {
  std::string text;
  const int descriptor = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return text;
  char bytes[4096];
  // A read of /proc never waits, so no signal interrupts it.
  ssize_t count;
  while ((count = ::read(descriptor, bytes, sizeof bytes)) > 0)
    text.append(bytes, static_cast<std::size_t>(count));
  ::close(descriptor);
  return text;
}

}  // namespace

ReadableMemory::ReadableMemory() {
  const std::string text = maps_text();
  for (std::size_t line = 0; line < text.size();) {
    std::size_t end = text.find('\n', line);
    if (end == std::string::npos)
      end = text.size();
    std::uint64_t start = 0, stop = 0;
    char permissions[5] = {};
    const std::string entry = text.substr(line, end - line);
    if (std::sscanf(entry.c_str(), "%" SCNx64 "-%" SCNx64 " %4s", &start, &stop, permissions) ==
            3 &&
        permissions[0] == 'r') {
      // Touching mappings are one range: a read may cross from one to the next.
      if (!ranges_.empty() && ranges_.back().second == start)
        ranges_.back().second = stop;
      else
        ranges_.emplace_back(start, stop);
    }
    line = end + 1;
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
