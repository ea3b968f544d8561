// modhost: runs the mod as the game and the chao extension "CWE" would, in a
// stand-in for both, and shows what the game keeps quiet about.
//
//   modhost run [FOLDER] [--json] [--deferred] [--no-extension | --no-export]
//       every call into "CWE", then the module's model readers
//   modhost evolve [FOLDER] KEY=VALUE ... [--json] [--null-link 34|5c]
//       what both evolution checks answer about one chao
//
// FOLDER defaults to the sample mod folder that the build writes.
// Exit status: 0 done, 1 the tool failed (its output could not be written,
// say), 2 bad arguments.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "checked_stdout.h"
#include "evolve.h"
#include "mod_run.h"

namespace {

using namespace oza::modhost;
using oza::host::Cwe;
using oza::host::Delivery;
using oza::host::StandInHost;

constexpr int kFailed = 1;
constexpr int kBadArguments = 2;

int bad_arguments(std::string message) {
  std::replace(message.begin(), message.end(), '\n', ' ');
  std::cerr << "modhost: " << message << " (see modhost --help)\n";
  return kBadArguments;
}

int run(const std::string& folder, Cwe cwe, bool deferred, bool json) {
  StandInHost host(
      {.cwe = cwe, .delivery = deferred ? Delivery::OnRequest : Delivery::DuringRegisterDataFunc});
  const Refusals refused = run_init(host, folder);
  const RunReport report = run_report(host, folder, refused);
  if (json) {
    std::cout << oza::tools::json_text(to_json(report)) << "\n";
  } else {
    write_text(std::cout, report);
  }
  return 0;
}

int evolve(const std::string& folder, const oza::ChaoDataRecord& record, NullLink null_link,
           bool json) {
  StandInHost host;
  run_init(host, folder);
  const EvolveReport report = ask_checks(host, record, null_link);
  if (json) {
    std::cout << oza::tools::json_text(to_json(report)) << "\n";
  } else {
    write_text(std::cout, report);
  }
  return 0;
}

int modhost(int argc, char** argv) {
  CLI::App app{
      "Runs the mod in a stand-in for the game and the chao extension \"CWE\", and shows what it "
      "does there.",
      "modhost"};
  app.require_subcommand(0, 1);
  app.footer(
      "Exit status: 0 done; 1 the tool failed (its output could not be written, say); 2 bad "
      "arguments.");

  std::string folder = MODHOST_SAMPLE_FOLDER;
  const std::string folder_help =
      "The mod folder, as the mod loader would pass it to Init; backslashes in the paths that "
      "the mod builds are read as separators, as Windows reads them (default: the sample folder "
      "that the build writes, " MODHOST_SAMPLE_FOLDER ")";
  bool json = false;

  CLI::App* run_command = app.add_subcommand(
      "run",
      "Call Init with FOLDER, let \"CWE\" call back, and show every call into \"CWE\", "
      "then the " MODHOST_MODEL_FILE_COUNT " model readers");
  run_command->add_option("FOLDER", folder, folder_help);
  run_command->add_flag("--json", json, "One JSON object");
  bool deferred = false;
  run_command->add_flag("--deferred", deferred,
                        "\"CWE\" calls back after Init returns, not during RegisterDataFunc");
  bool no_extension = false;
  bool no_export = false;
  CLI::Option* no_extension_flag =
      run_command->add_flag("--no-extension", no_extension, "\"CWE\" is not loaded");
  run_command
      ->add_flag("--no-export", no_export, "\"CWE\" is loaded but does not export RegisterDataFunc")
      ->excludes(no_extension_flag);

  std::vector<std::string> arguments;
  std::string null_link;
  CLI::App* evolve_command = app.add_subcommand(
      "evolve", "Run Init as run does, then ask both evolution checks about one chao");
  evolve_command->add_option("ARGUMENTS", arguments,
                             "[FOLDER] KEY=VALUE ...: FOLDER as for run, then the values of the "
                             "chao's record");
  evolve_command->add_flag("--json", json, "One JSON object");
  evolve_command
      ->add_option("--null-link", null_link, "Leave the chao's link at 0x34 or at 0x5C null")
      ->check(CLI::IsMember({"34", "5c"}));
  evolve_command->footer(kSettingsHelp);

  oza::ChaoDataRecord record{};
  try {
    app.parse(argc, argv);
    // Checked here rather than by CLI11, which would also say so for an
    // unknown command.
    if (app.get_subcommands().empty())
      throw CLI::RequiredError("a command (run or evolve)");
    std::vector<std::string> settings;
    std::vector<std::string> folders;
    for (const std::string& argument : arguments)
      (is_setting(argument) ? settings : folders).push_back(argument);
    if (folders.size() > 1)
      throw BadArgument("more than one FOLDER: " + folders[0] + ", " + folders[1]);
    if (!folders.empty())
      folder = folders.front();
    record = record_from_settings(settings);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0)
      return app.exit(error);  // --help
    return bad_arguments(error.what());
  } catch (const BadArgument& error) {
    return bad_arguments(error.what());
  }

  try {
    if (run_command->parsed()) {
      const Cwe cwe = no_extension ? Cwe::Absent : no_export ? Cwe::WithoutExport : Cwe::Present;
      return run(folder, cwe, deferred, json);
    }
    const NullLink link = null_link == "34"   ? NullLink::Object
                          : null_link == "5c" ? NullLink::Block
                                              : NullLink::None;
    return evolve(folder, record, link, json);
  } catch (const std::exception& error) {
    // Only the stand-in host's set-up, the temporary directory or exhausted
    // memory gets here; nothing in a mod folder does.
    std::cerr << "modhost: " << error.what() << "\n";
    return kFailed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  oza::tools::CheckedStdout output;
  return output.finish("modhost", modhost(argc, argv));
}
