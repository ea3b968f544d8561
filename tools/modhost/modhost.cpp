// modhost: runs the mod as the game and the chao extension "CWE" would, in a
// stand-in for both, and shows what the game keeps quiet about.
//
//   modhost run [FOLDER] [--json] [--deferred] [--no-extension | --no-export]
//               [--dll[=PATH] [--time-limit=SECONDS]]
//       every call into "CWE", then the module's model readers (for the DLL,
//       its model files)
//   modhost evolve [FOLDER] KEY=VALUE ... [--json] [--null-link 34|5c]
//                  [--dll[=PATH] [--time-limit=SECONDS]]
//       what both evolution checks answer about one chao
//
// FOLDER defaults to the sample mod folder that the build writes; with
// --dll, the module is the Windows DLL at PATH (the win32 build's by
// default), run in a child process, rather than the 32-bit Linux build
// linked in. Exit status: see kStatuses.

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "checked_stdout.h"
#include "command_line.h"
#include "evolve.h"
#include "mod_run.h"

namespace {

using namespace oza::modhost;

constexpr int kFailed = 1;

constexpr const char* kStatuses =
    "Exit status: 0 done; 1 the tool failed (its output could not be written, say, or no "
    "temporary folder could be made) or the DLL did not run through (it could not be loaded, "
    "faulted, made a Linux system call, ended its process, was killed, sent modhost a signal or "
    "ran past --time-limit; one line says which, and where); 2 bad arguments. Stopped by SIGINT, "
    "SIGTERM or SIGHUP, modhost removes its "
    "temporary folder and ends by the same signal.";

// CLI11 shows the value that a flag takes when given alone in braces after
// its name ("--dll{PATH}"); the option's help says it in words instead.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    std::string name = CLI::Formatter::make_option_name(option, positional);
    for (std::size_t open = name.find('{'); open != name.npos; open = name.find('{', open)) {
      const std::size_t close = name.find('}', open);
      name.erase(open, close == name.npos ? close : close + 1 - open);
    }
    return name;
  }
};

int modhost(int argc, char** argv) {
  CLI::App app{
      "Runs the mod in a stand-in for the game and the chao extension \"CWE\", and shows what it "
      "does there.",
      "modhost"};
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", "modhost " OZA_VERSION);
  // Set before the commands are added, which take them over.
  app.formatter(std::make_shared<HelpFormatter>());
  app.footer(kStatuses);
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
    // Only a DLL that did not run through, the stand-in host's set-up, the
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
