/*
 * Resolves a DLL's imports by normalizing the module name and searching that module's table for
 * the exact import name; unanswerable calls end in trap.
 */
#include "windows_imports.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "windows_stand_in.h"

namespace oza::host::windows {

std::string module_key(std::string_view name) {
  std::string key;
  for (char letter : name)
    key += letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter + 32) : letter;
  // A dot anywhere counts as an extension: "KERNEL32" becomes "kernel32.dll", while "a.drv" keeps
  // its form.
  if (key.find('.') == std::string::npos)
    key += ".dll";
  return key;
}

const void* stand_in_import(std::string_view dll, std::string_view name) {
  const std::string key = module_key(dll);
  // Stays empty for an unknown DLL, so the search finds nothing and the result is null.
  std::span<const Import> imports;
  if (key == "kernel32.dll")
    imports = kernel32_imports();
  else if (key == "msvcrt.dll")
    imports = msvcrt_imports();
  const auto found = std::find_if(imports.begin(), imports.end(),
                                  [&](const Import& import) { return import.name == name; });
  return found == imports.end() ? nullptr : found->address;
}

AllocationCounter& allocation_counter() {
  static constinit AllocationCounter counter;
  return counter;
}

namespace {
constinit TrapReporter trap_reporter = nullptr;
}  // namespace

void set_trap_reporter(TrapReporter reporter) {
  trap_reporter = reporter;
}

void trap(std::string_view import, std::string_view why) {
  // If the reporter returns, control falls through to the message and abort, which keeps trap's
  // noreturn promise.
  if (trap_reporter != nullptr)
    trap_reporter(import, why);
  // A string_view need not end in NUL, so the precision bounds each read.
  std::fprintf(stderr, "stand-in Windows: %.*s %.*s\n", static_cast<int>(import.size()),
               import.data(), static_cast<int>(why.size()), why.data());
  std::abort();
}

}  // namespace oza::host::windows
