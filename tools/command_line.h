#pragma once
// How both tools read their command line: one command of several, --help and
// --version, and bad arguments said in one line on the error stream with exit
// status 2.

#include <optional>
#include <stdexcept>
#include <string>

namespace CLI {
class App;
}

namespace oza::tools {

inline constexpr int kBadArguments = 2;

// An argument that the parser took but the tool cannot; what() is one line
// that says why, for bad_arguments.
struct BadArgument : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Says `message` on the error stream as "TOOL: MESSAGE (see TOOL --help)",
// on one line, TOOL being the app's name, and returns kBadArguments.
int bad_arguments(const CLI::App& app, std::string message);

// Parses the arguments into `app`, which must be given one of its commands.
// Nothing when the tool goes on to run that command; otherwise the tool's exit
// status: 0 once --help or --version is printed, kBadArguments once the
// arguments are refused.
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv);

}  // namespace oza::tools
