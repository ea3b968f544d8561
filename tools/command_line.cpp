#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <vector>

namespace oza::tools {

namespace {

// "inspect, check or tree": the app's commands, in the order they were added.
std::string command_names(CLI::App& app) {
  const std::vector<CLI::App*> commands = app.get_subcommands([](CLI::App*) { return true; });
  std::string names;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i > 0)
      names += i + 1 == commands.size() ? " or " : ", ";
    names += commands[i]->get_name();
  }
  return names;
}

}  // namespace

int bad_arguments(const CLI::App& app, std::string message) {
  std::replace(message.begin(), message.end(), '\n', ' ');
  std::cerr << app.get_name() << ": " << message << " (see " << app.get_name() << " --help)\n";
  return kBadArguments;
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
    // Checked here rather than by CLI11, which would also say so for an
    // unknown command.
    if (app.get_subcommands().empty())
      throw CLI::RequiredError("a command (" + command_names(app) + ")");
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0)
      return app.exit(error);  // --help, --version
    return bad_arguments(app, error.what());
  }
  return std::nullopt;
}

}  // namespace oza::tools
