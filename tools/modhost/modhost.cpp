// modhost: runs the mod as the game and the chao extension "CWE" would, in a
// stand-in for both, and shows what the game keeps quiet about.
//
//   modhost run [FOLDER] [--json] [--deferred] [--no-extension | --no-export]
//               [--dll[=PATH]]
//       every call into "CWE", then the module's model readers (for the DLL,
//       its model files)
//   modhost evolve [FOLDER] KEY=VALUE ... [--json] [--null-link 34|5c]
//                  [--dll[=PATH]]
//       what both evolution checks answer about one chao
//
// FOLDER defaults to the sample mod folder that the build writes; with
// --dll, the module is the Windows DLL at PATH (the win32 build's by
// default) rather than the 32-bit Linux build linked in.
// Exit status: 0 done, 1 the tool failed (its output could not be written,
// say, or the DLL could not be loaded), 2 bad arguments.

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <optional>

#include "checked_stdout.h"
#include "command_line.h"
#include "evolve.h"
#include "mod_run.h"

namespace {

using namespace oza::modhost;

constexpr int kFailed = 1;

int modhost(int argc, char** argv) {
  CLI::App app{
      "Runs the mod in a stand-in for the game and the chao extension \"CWE\", and shows what it "
      "does there.",
      "modhost"};
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", "modhost " OZA_VERSION);
  // Set before the commands are added, which take it over.
  app.footer(
      "Exit status: 0 done; 1 the tool failed (its output could not be written, say, or the DLL "
      "could not be loaded); 2 bad arguments.");
  const RunCommand run(app);
  const EvolveCommand evolve(app);

  if (const std::optional<int> status = oza::tools::parse_command_line(app, argc, argv))
    return *status;

  // CLI11 reads "--dll=" as "--dll", the default DLL.
  if (DllOption::empty_path_given(argc, argv))
    return oza::tools::bad_arguments(app, "--dll= names no DLL: write --dll=PATH, or --dll alone");

  try {
    return run.chosen() ? run.run() : evolve.run();
  } catch (const oza::tools::BadArgument& error) {
    return oza::tools::bad_arguments(app, error.what());
  } catch (const std::exception& error) {
    // Only a DLL that cannot be loaded, the stand-in host's set-up, the
    // temporary directory or exhausted memory gets here; nothing in a mod
    // folder does.
    std::cerr << "modhost: " << error.what() << "\n";
    return kFailed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  oza::tools::CheckedStdout output;
  return output.finish("modhost", modhost(argc, argv));
}
