#pragma once
// Runs the module as the game and the chao extension "CWE" would, in the
// stand-in host, and reports what it did: every call into the extension, and
// the model readers that Init stored.

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model_report.h"
#include "stand_in_host.h"

namespace oza::modhost {

using tools::Json;

// The files kept from the module, by stored name, each with its problem.
using Refusals = std::map<std::string, LoadProblem>;

// Calls Init with `folder` as the user gave it (through a StagedFolder, so
// that its files are found on Linux, and those that are no regular files are
// kept from the module). With `deferred`, the host was made with
// Delivery::OnRequest and "CWE" calls RegisterContent once Init has returned,
// if the module handed it over. Init fills module state: once per process.
// Returns the files kept from the module.
Refusals run_init(host::StandInHost& host, const std::string& folder, bool deferred);

// "present", "absent" or "no-export".
std::string_view extension_name(host::Cwe cwe);

// The extension's calls in the log, in order, as JSON objects:
// AddChaoType, RegisterTextureList, RegisterAccessory and AccessoryFollowUp.
Json calls_json(const std::vector<host::Event>& events);
// The readers in load order, each with the path the module built from
// `folder` (the folder text followed by the stored name, byte for byte, as the
// game would open it), its format, whether it loaded, and its problem as
// tools::problem_json() gives it: for a file in `refused`, the refusal.
Json readers_json(const std::string& folder, const Refusals& refused);

// One line per call, or one line saying why there are none.
void write_calls_text(std::ostream& out, const Json& calls, host::Cwe cwe);
// One line per reader: its module state, format, whether it loaded, its path
// (control bytes escaped); then its problem, if it has one, on a line of its own.
void write_readers_text(std::ostream& out, const Json& readers);

// "CheckTorvikEvolution", "CheckPelliEvolution", or "other" for an address
// that is neither.
std::string_view check_name(EvolutionCheck check);

}  // namespace oza::modhost
