#pragma once
// `modhost evolve`: a chao whose record holds the values given as KEY=VALUE
// settings, and the answers of the module's evolution checks about it.

#include <string>
#include <vector>

#include "dll_module.h"

namespace CLI {
class App;
}

namespace oza::modhost {

class EvolveCommand {
 public:
  // Adds "evolve" and its options to `app`.
  explicit EvolveCommand(CLI::App& app);
  EvolveCommand(const EvolveCommand&) = delete;
  EvolveCommand& operator=(const EvolveCommand&) = delete;

  // Whether the arguments that `app` parsed chose this command.
  bool chosen() const;
  // Runs Init, asks both checks and writes their answers. Throws
  // tools::BadArgument, before anything runs, for arguments that the parser
  // cannot judge: more than one folder, a folder that is no directory, or a
  // setting that is not one the checks' record takes.
  int run() const;

 private:
  CLI::App* command_;
  std::vector<std::string> arguments_;  // [FOLDER] KEY=VALUE ..., in any order
  bool json_ = false;
  std::string null_link_;
  DllOption dll_{*command_};  // after command_, which it joins
};

}  // namespace oza::modhost
