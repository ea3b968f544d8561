#pragma once
// "The module under test": the module as the game meets it at its border,
// either its 32-bit Linux build linked into this program, or the shipped
// Windows DLL loaded from its path onto the stand-in Windows layer, or, in
// the Windows test program, the same DLL loaded by Windows itself
// (windows/). The border suite runs the same expectations against each;
// what they see is
// only what crosses the border (the stand-in host's log, the records, the
// exports), never the module's state.
//
//   const auto module = load_module(Build::Dll);
//   module->init(folder.text().c_str());

#include <cstdint>
#include <memory>
#include <ostream>

#include "mod_entry.h"

namespace oza::testing {

enum class Build {
  Linux,         // the 32-bit Linux build, linked in
  Dll,           // OzaChao.dll at its preferred base
  DllRelocated,  // OzaChao.dll, its preferred base taken
  Windows,       // OzaChao.dll under Windows' own loader, in the Windows test program
};
inline void PrintTo(Build build, std::ostream* os) {
  switch (build) {
    case Build::Linux:
      *os << "Linux";
      return;
    case Build::Dll:
      *os << "Dll";
      return;
    case Build::DllRelocated:
      *os << "DllRelocated";
      return;
    case Build::Windows:
      *os << "Windows";
      return;
  }
}

class ModuleUnderTest {
 public:
  // Unloading the DLL detaches and unmaps it.
  virtual ~ModuleUnderTest() = default;

  // The export Init, called as the mod loader calls it.
  virtual void init(const char* folder) = 0;
  // The export SA2ModInfo.
  virtual const ModInfo& mod_info() const = 0;
  // True when `address` is code of the module: an export, a callback or a
  // check that it hands over.
  virtual bool is_module_code(const void* address) const = 0;

  // Counts the module's own heap allocations from now on, and makes the
  // `failing`-th of them fail as exhausted memory would (0 for none).
  virtual void count_allocations(std::uint32_t failing) = 0;
  virtual std::uint32_t allocations() const = 0;
};

// Loads the module fresh: nothing of an earlier load or Init remains. At most
// one module at a time: the Linux build's state is this program's, and the
// Windows program patches the one DLL's imports. Throws
// when the DLL is missing or cannot be loaded, with the loader's reason.
std::unique_ptr<ModuleUnderTest> load_module(Build build);

}  // namespace oza::testing
