#pragma once
// `modhost evolve`: a chao whose record holds the values given as KEY=VALUE
// settings, and the answers of the module's evolution checks about it.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "evolution.h"
#include "mod_report.h"
#include "stand_in_host.h"

namespace oza::modhost {

// An argument that the tool cannot take; what() is one line that says why.
struct BadArgument : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The keys and the values they take, for --help.
extern const char* const kSettingsHelp;

// True for an argument that is a setting rather than the folder: it holds
// '=' and no '/'. A folder whose name holds '=' is written with a '/', as in
// ./a=b.
bool is_setting(std::string_view argument);

// A ChaoDataRecord, zero but for the fields that `settings` give (see
// kSettingsHelp). Throws BadArgument for an unknown key, a value that is not
// one the key takes, or a key given twice.
ChaoDataRecord record_from_settings(const std::vector<std::string>& settings);

// Asks each check that the module registered, once and in the order of
// registration, about a chao with `record` behind its links, with the link
// that `null_link` names left null. A check's messages are what reached
// HostMessage during that check.
EvolveReport ask_checks(host::StandInHost& host, const ChaoDataRecord& record, NullLink null_link);

}  // namespace oza::modhost
