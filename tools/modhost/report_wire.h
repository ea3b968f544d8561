#pragma once
// What a run of the DLL found, as the bytes that its child process hands to
// modhost (dll_child.h): the calls into "CWE" and which model files the DLL
// opened, or the evolution checks' answers. Integers are 32-bit little-endian,
// a text is its length and its bytes, a yes/no one byte. modhost takes the
// bytes back whole or not at all.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mod_report.h"

namespace oza::modhost {

// What `modhost run --dll` found in the child.
struct DllRunFindings {
  std::vector<CallReport> calls;  // in order
  std::vector<bool> opened;       // for each of kModelFiles, whether the DLL opened it
};

// Bytes that do not decode whole.
struct WireError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string encode(const DllRunFindings& findings);
DllRunFindings decode_run_findings(std::string_view bytes);

std::string encode(const std::vector<CheckAnswer>& answers);
std::vector<CheckAnswer> decode_check_answers(std::string_view bytes);

}  // namespace oza::modhost
