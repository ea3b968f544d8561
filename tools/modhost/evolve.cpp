#include "evolve.h"

#include <CLI/CLI.hpp>

#include <bit>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "command_line.h"
#include "dll_child.h"
#include "dll_module.h"
#include "escaped_text.h"
#include "evolution.h"
#include "fake_chao.h"
#include "mod_report.h"
#include "mod_run.h"
#include "report_wire.h"

namespace oza::modhost {

using tools::BadArgument;

namespace {

// The keys and the values they take, for --help.
constexpr const char* kSettingsHelp =
    "Settings (fields not given are zero):\n"
    "  b0=V  the float at 0xB0: a decimal number, inf, -inf, nan, or 0x and 8 hex digits for\n"
    "        its exact bits (0x3f400001 is the next float above 0.75)\n"
    "  82=V  the signed 16-bit integer at 0x82: -32768 to 32767\n"
    "  8e=V  the signed 16-bit integer at 0x8E: -32768 to 32767\n"
    "  32=V  the signed byte at 0x32, Torvik's: -128 to 127, or 0x00 to 0xff as stored\n"
    "  33=V  the signed byte at 0x33, Pelli's: -128 to 127, or 0x00 to 0xff as stored\n"
    "An argument with '=' and no '/' is a setting; write a folder whose name holds '=' as "
    "./NAME.";

// `text` read whole as an integer in `base`, or nothing.
template <class Integer>
std::optional<Integer> whole_integer(std::string_view text, int base = 10) {
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// After "0x", exactly `digits` hex digits.
template <class Integer>
std::optional<Integer> stored_bits(std::string_view text, std::size_t digits) {
  if (!text.starts_with("0x") || text.size() != 2 + digits)
    return std::nullopt;
  return whole_integer<Integer>(text.substr(2), 16);
}

float float_value(std::string_view setting, std::string_view text) {
  if (text.starts_with("0x")) {
    if (const auto bits = stored_bits<std::uint32_t>(text, 8))
      return std::bit_cast<float>(*bits);
    throw BadArgument(std::string(setting) + ": 0x must be followed by exactly 8 hex digits");
  }
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range)
    throw BadArgument(std::string(setting) + ": out of the range of a float");
  if (error != std::errc() || end != text.data() + text.size()) {
    throw BadArgument(std::string(setting) +
                      ": not a decimal number, inf, -inf, nan, or 0x and 8 hex digits");
  }
  return value;
}

std::int16_t int16_value(std::string_view setting, std::string_view text) {
  if (const auto value = whole_integer<std::int16_t>(text))
    return *value;
  throw BadArgument(std::string(setting) + ": not an integer from -32768 to 32767");
}

std::int8_t byte_value(std::string_view setting, std::string_view text) {
  if (const auto stored = stored_bits<std::uint8_t>(text, 2))
    return static_cast<std::int8_t>(*stored);  // 0x80 to 0xff are the negative values
  if (const auto value = whole_integer<std::int8_t>(text))
    return *value;
  throw BadArgument(std::string(setting) + ": not an integer from -128 to 127, nor 0x00 to 0xff");
}

// True for an argument that is a setting rather than the folder: it holds
// '=' and no '/'. A folder whose name holds '=' is written with a '/', as in
// ./a=b.
bool is_setting(std::string_view argument) {
  return argument.find('=') != argument.npos && argument.find('/') == argument.npos;
}

// A ChaoDataRecord, zero but for the fields that `settings` give (see
// kSettingsHelp). Throws BadArgument for an unknown key, a value that is not
// one the key takes, or a key given twice.
ChaoDataRecord record_from_settings(const std::vector<std::string>& settings) {
  ChaoDataRecord record{};
  std::set<std::string_view> given;
  for (const std::string& setting : settings) {
    const std::string_view text = setting;
    const std::string_view key = text.substr(0, text.find('='));
    const std::string_view value = text.substr(key.size() + 1);
    if (key == "b0") {
      record.value_b0 = float_value(setting, value);
    } else if (key == "82") {
      record.value_82 = int16_value(setting, value);
    } else if (key == "8e") {
      record.value_8e = int16_value(setting, value);
    } else if (key == "32") {
      record.torvik_value = byte_value(setting, value);
    } else if (key == "33") {
      record.pelli_value = byte_value(setting, value);
    } else {
      throw BadArgument(setting + ": the keys are b0, 82, 8e, 32 and 33");
    }
    if (!given.insert(key).second)
      throw BadArgument(std::string(key) + " is given twice");
  }
  return record;
}

// Asks each check that the module registered, once and in the order of
// registration, about a chao with `record` behind its links, with the link
// that `null_link` names left null. A check's messages are what reached
// HostMessage during that check. `name` names the checks.
EvolveReport ask_checks(host::StandInHost& host, const ChaoDataRecord& record, NullLink null_link,
                        const CheckNamer& name) {
  host::FakeChao chao;
  chao.record = record;
  if (null_link == NullLink::Object)
    chao.object.link_block = nullptr;
  if (null_link == NullLink::Block)
    chao.block.record = nullptr;

  // A check's message lands in the log, so the checks are taken from it first.
  std::vector<std::pair<EvolutionCheck, std::string>> checks;
  for (const host::Event& event : host.events()) {
    if (const auto* call = std::get_if<host::AddChaoTypeCall>(&event))
      checks.emplace_back(call->record.evolution_check, name(call->record_seen()));
  }
  EvolveReport report{.record = record, .null_link = null_link, .answers = {}};
  enter_stage(DllStage::EvolutionCheck);
  for (const auto& [check, check_name] : checks) {
    const std::size_t earlier = host.messages().size();
    const bool answer = check(&chao.object);
    const std::vector<std::string> all = host.messages();
    report.answers.push_back(
        {.check = check_name, .answer = answer, .messages = {all.begin() + earlier, all.end()}});
  }
  return report;
}

}  // namespace

EvolveCommand::EvolveCommand(CLI::App& app)
    : command_(app.add_subcommand(
          "evolve", "Run Init as run does, then ask both evolution checks about one chao")) {
  command_->add_option("ARGUMENTS", arguments_,
                       "[FOLDER] KEY=VALUE ...: FOLDER as for run, then the values of the "
                       "chao's record");
  command_->add_flag("--json", json_, "One JSON object");
  command_->add_option("--null-link", null_link_, "Leave the chao's link at 0x34 or at 0x5C null")
      ->check(CLI::IsMember({"34", "5c"}));
  command_->footer(kSettingsHelp);
}

bool EvolveCommand::chosen() const {
  return command_->parsed();
}

int EvolveCommand::run() const {
  std::vector<std::string> settings;
  std::vector<std::string> folders;
  for (const std::string& argument : arguments_)
    (is_setting(argument) ? settings : folders).push_back(argument);
  if (folders.size() > 1)
    throw BadArgument("more than one FOLDER: " + folders[0] + ", " + folders[1]);
  const std::string folder = folders.empty() ? MODHOST_SAMPLE_FOLDER : folders.front();
  require_mod_folder(folder);
  const ChaoDataRecord record = record_from_settings(settings);
  const NullLink null_link = null_link_ == "34"   ? NullLink::Object
                             : null_link_ == "5c" ? NullLink::Block
                                                  : NullLink::None;

  const std::optional<std::string> path = dll_.path();
  const StagedFolder staged = stage_model_files(folder);
  EvolveReport report{.record = record, .null_link = null_link, .answers = {}};
  if (path) {
    run_dll_apart(
        tools::printable_name(*path), dll_.time_limit(),
        [&] {
          host::StandInHost host;
          const LoadedDll dll(*path);
          report_calls_from_cwe(host);
          const DllCodeRuns running(dll.faulting());
          enter_stage(DllStage::Init);
          run_init(host, staged, dll.init());
          hand_over(encode(ask_checks(host, record, null_link, [&](const ChaoTypeRecord& type) {
                             return dll.check_name_after_type(type);
                           }).answers));
        },
        [&](std::string_view answers) { report.answers = decode_check_answers(answers); });
  } else {
    host::StandInHost host;
    run_init(host, staged);
    report = ask_checks(host, record, null_link, &linux_check_name);
  }
  write_report(std::cout, report, json_);
  return 0;
}

}  // namespace oza::modhost
