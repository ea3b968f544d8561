#pragma once
// Runs the module as the game and the chao extension "CWE" would, in the
// stand-in host, and reports what it did: every call into the extension, and
// the model readers that Init stored (for the DLL, the model files it opened).

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dll_module.h"
#include "mod_entry.h"
#include "mod_report.h"
#include "staged_folder.h"
#include "stand_in_host.h"

namespace CLI {
class App;
}

namespace oza::modhost {

// The files kept from the module, by stored name, each with its problem.
using Refusals = std::map<std::string, LoadProblem>;

using ModuleInit = void (*)(const char* folder);

// The module's model files staged for `folder` as the user gave it, so that
// they are found on Linux and those that are no regular files are kept from
// the module (staged_folder.h).
StagedFolder stage_model_files(const std::string& folder);

// Calls `init` (the Linux build's Init, or a DLL's) with the text of
// `staged`. When `host` delivers on request, "CWE" calls RegisterContent
// once Init has returned, if the module handed it over. Init fills module
// state: once per process.
void run_init(host::StandInHost& host, const StagedFolder& staged, ModuleInit init = &Init);

// Throws tools::BadArgument naming `folder`, with the system's reason, when
// it is no directory: the module would find none of its files there. For a
// path ending in ".dll", the message suggests --dll=PATH.
void require_mod_folder(const std::string& folder);

// What a report calls the evolution check that a record carries
// (AddChaoTypeReport::check_name).
using CheckNamer = std::function<std::string(const ChaoTypeRecord&)>;
// The Linux build's checks, named by their address (check_name).
std::string linux_check_name(const ChaoTypeRecord& record);

// What a report reads in the module that ran, beyond the host's log.
struct ModuleView {
  // Whether `size` bytes at `start` lie whole in memory that the module
  // allocated: the bound of the walk that counts a model's nodes, so that a
  // stray reference never leads it outside the module's memory.
  std::function<bool(const void* start, std::size_t size)> holds;
  CheckNamer check_name;
};

// The calls into "CWE" in the host's log, in order.
std::vector<CallReport> call_reports(host::StandInHost& host, const ModuleView& module);

// What the Linux build's run did: its calls, and the readers that Init
// stored, each with the path it built from `folder` and its problem (for a
// file in `refused`, the refusal). A model's nodes are counted in the
// readers' data blocks.
RunReport run_report(host::StandInHost& host, const std::string& folder, const Refusals& refused);

// In the DLL's child process: has "CWE"'s calls to RegisterContent tell the
// child's parent when they run, and a bad argument to an entry of "CWE" end
// the child with the refusal (dll_child.h).
void report_calls_from_cwe(host::StandInHost& host);

class RunCommand {
 public:
  // Adds "run" and its options to `app`.
  explicit RunCommand(CLI::App& app);
  RunCommand(const RunCommand&) = delete;
  RunCommand& operator=(const RunCommand&) = delete;

  // Whether the arguments that `app` parsed chose this command.
  bool chosen() const;
  // Runs Init in a host set up as the options say, and writes the report.
  // Throws tools::BadArgument, before anything runs, for a folder that is no
  // directory (require_mod_folder).
  int run() const;

 private:
  CLI::App* command_;
  std::string folder_ = MODHOST_SAMPLE_FOLDER;
  bool json_ = false;
  bool deferred_ = false;
  bool no_extension_ = false;
  bool no_export_ = false;
  DllOption dll_{*command_};  // after command_, which it joins
};

}  // namespace oza::modhost
