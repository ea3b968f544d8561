#pragma once
// --dll: the module's Windows DLL, loaded from its file onto the stand-in
// Windows layer, in place of the 32-bit Linux build linked into modhost. Its
// state lives inside the DLL, so what a report would read there is found by
// what crosses its border instead.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "content.h"
#include "dll_fault.h"
#include "pe_image.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace oza::modhost {

// The option --dll[=PATH] of a command, and --time-limit=SECONDS, which
// bounds the DLL's run. A flag rather than an option that takes the next
// argument, which would swallow a FOLDER or a setting.
class DllOption {
 public:
  explicit DllOption(CLI::App& command);
  // The path to load, or nothing for the Linux build. Throws
  // tools::BadArgument when --dll is given more than once.
  std::optional<std::string> path() const;
  // Whole seconds of wall clock for the DLL's stages, 0 for no bound.
  unsigned time_limit() const { return time_limit_; }

  // Whether the command line gives "--dll=", with no PATH, which the parser
  // takes for "--dll" alone. Arguments after "--" are no options.
  static bool empty_path_given(int argc, char** argv);

 private:
  CLI::Option* option_;
  std::string path_;
  unsigned time_limit_ = 10;
};

// The largest DLL file that modhost reads, in bytes: far more than a mod's
// DLL, and little of the 32-bit child's memory.
inline constexpr std::uintmax_t kDllFileCap = 64 << 20;

// The DLL, loaded, in its child process (dll_child.h), which it tells the
// stages of loading, the entry point and detach. Its code runs in a
// DllCodeRuns scope: a fault in it ends the run with one line (dll_fault.h).
class LoadedDll {
 public:
  // Loads the DLL at `path` and runs its entry point. Throws
  // std::runtime_error naming `path` (escaped, tools::printable_name) and the
  // reason when the file cannot be read, is larger than kDllFileCap, cannot
  // be loaded or exports no Init.
  explicit LoadedDll(const std::string& path);
  // Detaches and unloads the DLL.
  ~LoadedDll();
  LoadedDll(const LoadedDll&) = delete;
  LoadedDll& operator=(const LoadedDll&) = delete;

  // What a scope in which the DLL's code runs reports a fault in.
  const FaultingDll& faulting() const { return faulting_; }

  // The export Init.
  void (*init() const)(const char* folder) { return init_; }

  // What a report calls the check that `record` carries: for an address in
  // the DLL's code, "Check" + the record's type name + "Evolution", for any
  // other "other". The DLL is stripped, so this names no routine: it says
  // only that the check is the DLL's code and which type's record holds it.
  std::string check_name_after_type(const ChaoTypeRecord& record) const;

 private:
  // Detaches and unmaps the image, if one is loaded.
  void unload();

  FaultingDll faulting_;
  std::unique_ptr<host::PeImage> image_;
  void (*init_)(const char* folder) = nullptr;
};

}  // namespace oza::modhost
