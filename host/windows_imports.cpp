#include "windows_imports.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "windows_stand_in.h"

namespace oza::host::windows {

namespace {

// Windows matches DLL names without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
  });
}

}  // namespace

const void* stand_in_import(std::string_view dll, std::string_view name) {
  std::span<const Import> imports;
  if (same_name(dll, "KERNEL32.dll"))
    imports = kernel32_imports();
  else if (same_name(dll, "msvcrt.dll"))
    imports = msvcrt_imports();
  const auto found = std::find_if(imports.begin(), imports.end(),
                                  [&](const Import& import) { return import.name == name; });
  return found == imports.end() ? nullptr : found->address;
}

AllocationCounter& allocation_counter() {
  static constinit AllocationCounter counter;
  return counter;
}

void trap(std::string_view import, std::string_view why) {
  std::fprintf(stderr, "stand-in Windows: %.*s %.*s\n", static_cast<int>(import.size()),
               import.data(), static_cast<int>(why.size()), why.data());
  std::abort();
}

}  // namespace oza::host::windows
