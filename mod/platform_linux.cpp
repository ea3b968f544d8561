// The platform layer of the 32-bit Linux build: look-ups in the stand-in
// table of loaded modules.

#include <algorithm>
#include <vector>

#include "loaded_modules.h"

namespace oza::platform {

namespace {

constinit std::vector<const LoadedModule*> loaded_modules;
constinit LookupObserver* lookup_observer = nullptr;

}  // namespace

void add_loaded_module(const LoadedModule& module) {
  loaded_modules.push_back(&module);
}

void remove_loaded_module(const LoadedModule& module) {
  std::erase(loaded_modules, &module);
}

void set_lookup_observer(LookupObserver* observer) {
  lookup_observer = observer;
}

ModuleHandle GetModuleHandleW(const wchar_t* name) {
  const auto found = std::find_if(loaded_modules.begin(), loaded_modules.end(),
                                  [&](const LoadedModule* module) { return module->name == name; });
  const LoadedModule* module = found == loaded_modules.end() ? nullptr : *found;
  if (lookup_observer != nullptr)
    lookup_observer->module_looked_up(name, module != nullptr);
  return const_cast<LoadedModule*>(module);
}

Procedure GetProcAddress(ModuleHandle module, const char* name) {
  const auto& loaded = *static_cast<const LoadedModule*>(module);
  const auto found = loaded.exports.find(name);
  const Procedure procedure = found == loaded.exports.end() ? nullptr : found->second;
  if (lookup_observer != nullptr)
    lookup_observer->export_looked_up(loaded, name, procedure != nullptr);
  return procedure;
}

}  // namespace oza::platform
