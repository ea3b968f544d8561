#pragma once
// Runs the module as the game and the chao extension "CWE" would, in the
// stand-in host, and reports what it did: every call into the extension, and
// the model readers that Init stored.

#include <map>
#include <string>

#include "mod_report.h"
#include "stand_in_host.h"

namespace CLI {
class App;
}

namespace oza::modhost {

// The files kept from the module, by stored name, each with its problem.
using Refusals = std::map<std::string, LoadProblem>;

// Calls Init with `folder` as the user gave it (through a StagedFolder, so
// that its files are found on Linux, and those that are no regular files are
// kept from the module). When `host` delivers on request, "CWE" calls
// RegisterContent once Init has returned, if the module handed it over. Init
// fills module state: once per process. Returns the files kept from the
// module.
Refusals run_init(host::StandInHost& host, const std::string& folder);

// What the run did: the calls into "CWE" in the host's log, and the readers
// that Init stored, each with the path it built from `folder` and its problem
// (for a file in `refused`, the refusal). A model's nodes are counted as
// mdltool counts a file's nodes, on a second load of the file its reader
// loaded.
RunReport run_report(host::StandInHost& host, const std::string& folder, const Refusals& refused);

class RunCommand {
 public:
  // Adds "run" and its options to `app`.
  explicit RunCommand(CLI::App& app);
  RunCommand(const RunCommand&) = delete;
  RunCommand& operator=(const RunCommand&) = delete;

  // Whether the arguments that `app` parsed chose this command.
  bool chosen() const;
  // Runs Init in a host set up as the options say, and writes the report.
  int run() const;

 private:
  CLI::App* command_;
  std::string folder_ = MODHOST_SAMPLE_FOLDER;
  bool json_ = false;
  bool deferred_ = false;
  bool no_extension_ = false;
  bool no_export_ = false;
};

}  // namespace oza::modhost
