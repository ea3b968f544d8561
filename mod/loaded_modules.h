#pragma once
// The 32-bit Linux build's stand-in for the process's table of loaded
// modules, behind platform::GetModuleHandleW and platform::GetProcAddress. A
// module is found only when something has added it here; a look-up never
// loads anything. The stand-in host (host/) adds its fake "CWE" here.

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform.h"

namespace oza::platform {

struct LoadedModule {
  // Matched as Windows matches module names: in any case, and with ".dll"
  // added to a name without an extension ("cwe" finds "CWE").
  std::wstring name;
  std::unordered_map<std::string, Procedure> exports;
};

// Makes `module` findable until it is removed; GetModuleHandleW gives its
// address as its handle. `module` must outlive its place in the table.
void add_loaded_module(const LoadedModule& module);
void remove_loaded_module(const LoadedModule& module);

// Told of every look-up as it happens, found or not.
class LookupObserver {
 public:
  virtual void module_looked_up(std::wstring_view name, bool found) = 0;
  virtual void export_looked_up(const LoadedModule& module, std::string_view name, bool found) = 0;

 protected:
  ~LookupObserver() = default;
};

// At most one observer; null stops the reports.
void set_lookup_observer(LookupObserver* observer);

}  // namespace oza::platform
