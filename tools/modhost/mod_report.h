#pragma once
// What modhost reports about a run of the module in the stand-in host: typed
// records of what happened, each written once as JSON and once as text.
//
//   RunReport     modhost run: every call into "CWE", then the model readers
//   EvolveReport  modhost evolve: the chao's record and each check's answer
//
// Texts are kept as the module's bytes; the writers show them as mdltool shows
// a model file's texts (escaped_text.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "escaped_text.h"
#include "evolution.h"
#include "model_file_reader.h"
#include "stand_in_host.h"

namespace oza::modhost {

using tools::Json;

// A texture list as a call hands it over. Lists are numbered 1, 2, ... in
// order of first appearance, by address, so that calls sharing a list show it.
struct TextureListReport {
  std::size_t id;
  std::uint32_t count;
  bool entries_zero;
};

// One call into "CWE" per type, named after the entry. `model_nodes` is the
// number of nodes in the tree of the model handed over, nothing for a null
// model.
struct AddChaoTypeReport {
  static constexpr std::string_view kEntry = "AddChaoType";
  std::optional<std::size_t> model_nodes;
  std::string texture_list_name;
  std::string type_name;
  std::string identifier;  // up to its first zero byte
  // The Linux build's: the routine at the check's address (check_name()).
  // The DLL's: "other", or the name after the record's type when the address
  // is the DLL's code (LoadedDll::check_name_after_type).
  std::string check_name;
  std::string raw;  // the record's bytes in hex, its pointer fields as zeros
};
struct RegisterTextureListReport {
  static constexpr std::string_view kEntry = "RegisterTextureList";
  std::string name;
  TextureListReport texture_list;
};
struct RegisterAccessoryReport {
  static constexpr std::string_view kEntry = "RegisterAccessory";
  std::int32_t kind;
  std::optional<std::size_t> model_nodes;
  TextureListReport texture_list;
  std::string attributes;  // the 16 bytes in hex
  std::string name;
  std::string description;
  std::uint32_t result;  // what the stand-in returned
};
struct AccessoryFollowUpReport {
  static constexpr std::string_view kEntry = "AccessoryFollowUp";
  std::uint32_t value;
};
using CallReport = std::variant<AddChaoTypeReport, RegisterTextureListReport,
                                RegisterAccessoryReport, AccessoryFollowUpReport>;

struct ReaderReport {
  std::string_view reader_name;  // as kModelFiles names it
  // The path the module built: the folder text followed by the stored name,
  // byte for byte, as the game would open it.
  std::string path;
  ModelFormat format = FormatNone;
  bool loaded = false;
  std::optional<LoadProblem> problem;
};

// A model file of a run of the DLL, whose readers live inside it. What the
// DLL's reader made of the file cannot be seen; this project's reader, run on
// the same file, says what a modder needs to know.
struct FileReport {
  std::string_view reader_name;  // as in ReaderReport
  std::string path;              // as in ReaderReport
  bool opened = false;           // whether the module opened the file
  // What this project's reader makes of the file.
  ModelFormat format = FormatNone;
  bool loads = false;
  std::optional<LoadProblem> problem;
};

struct RunReport {
  std::string folder;  // as the user gave it
  host::Cwe extension = host::Cwe::Present;
  std::optional<std::string> dll;     // the DLL that ran, nothing for the Linux build
  std::vector<ReaderReport> readers;  // in load order; the Linux build's only
  std::vector<FileReport> files;      // in load order; the DLL's only
  std::vector<CallReport> calls;      // in order
};

// The name and version of each JSON report, its first field "schema":
// docs/schema/modhost-run.schema.json and modhost-evolve.schema.json
// describe them.
inline constexpr std::string_view kRunSchema = "oza-modhost-run/1";
inline constexpr std::string_view kEvolveSchema = "oza-modhost-evolve/1";

// {"schema", "folder", "extension", "readers": [...], "calls": [{"entry": ...}, ...]};
// for a DLL, "dll" and "files" in place of "readers". A reader's or file's
// reader_name is its "state", a key kept from when each reader was a
// variable of that name.
Json to_json(const RunReport& report);
// One line per call, or one line saying why there are none; then one line per
// reader (its name, format, whether it loaded, its path with control bytes
// escaped), followed by its problem, if it has one, on a line of its own. For
// a DLL, the same for each file with whether the DLL opened it, then what
// this project's reader makes of it.
void write_text(std::ostream& out, const RunReport& report);

// Which of the chao's links the checks find null.
enum class NullLink { None, Object, Block };  // none, at 0x34, at 0x5C

struct CheckAnswer {
  std::string check;  // as AddChaoTypeReport names it
  bool answer;
  std::vector<std::string> messages;  // what reached HostMessage during the check
};

struct EvolveReport {
  ChaoDataRecord record;
  NullLink null_link = NullLink::None;
  std::vector<CheckAnswer> answers;  // in the order the checks were registered
};

// {"schema", "CheckTorvikEvolution": {"answer": 0|1, "messages": [...]}, ...}.
Json to_json(const EvolveReport& report);
// The record's values, then one line per check.
void write_text(std::ostream& out, const EvolveReport& report);

// The report as one line of JSON, or as text.
template <class Report>
void write_report(std::ostream& out, const Report& report, bool json) {
  if (json) {
    out << tools::json_text(to_json(report)) << "\n";
  } else {
    write_text(out, report);
  }
}

// "CheckTorvikEvolution", "CheckPelliEvolution", or "other" for an address
// that is neither.
std::string_view check_name(EvolutionCheck check);
// "present", "absent" or "no-export".
std::string_view extension_name(host::Cwe cwe);

}  // namespace oza::modhost
