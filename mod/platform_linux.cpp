// The platform layer of the 32-bit Linux build: look-ups in the stand-in
// table of loaded modules.

#include <algorithm>
#include <string_view>
#include <vector>

#include "loaded_modules.h"

namespace oza::platform {

namespace {

constinit std::vector<const LoadedModule*> loaded_modules;
constinit LookupObserver* lookup_observer = nullptr;

// Module names as Windows compares them: letters in either case alike, and
// ".dll" implied by a name without an extension. Beyond ASCII, letters are
// compared as they are. Allocates nothing, as a look-up must not.
constexpr std::wstring_view kImpliedExtension = L".dll";

std::size_t key_length(std::wstring_view name) {
  return name.size() + (name.find(L'.') == name.npos ? kImpliedExtension.size() : 0);
}

wchar_t key_letter(std::wstring_view name, std::size_t at) {
  const wchar_t letter = at < name.size() ? name[at] : kImpliedExtension[at - name.size()];
  return letter >= L'A' && letter <= L'Z' ? static_cast<wchar_t>(letter + 32) : letter;
}

bool same_module(std::wstring_view a, std::wstring_view b) {
  if (key_length(a) != key_length(b))
    return false;
  for (std::size_t at = 0; at < key_length(a); ++at) {
    if (key_letter(a, at) != key_letter(b, at))
      return false;
  }
  return true;
}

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
  const auto found =
      std::find_if(loaded_modules.begin(), loaded_modules.end(),
                   [&](const LoadedModule* module) { return same_module(module->name, name); });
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
