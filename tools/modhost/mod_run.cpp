#include "mod_run.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string_view>
#include <vector>

#include "byte_view.h"
#include "command_line.h"
#include "content.h"
#include "dll_child.h"
#include "escaped_text.h"
#include "loaded_model.h"
#include "mod_entry.h"
#include "regular_file.h"
#include "report_wire.h"
#include "windows_imports.h"

namespace oza::modhost {

namespace {

using namespace oza::host;

// The record's bytes with its pointer fields written as zeros: addresses
// differ from run to run, and the other fields show what they point to.
std::string raw_record(ChaoTypeRecord record) {
  record.model_root = nullptr;
  record.texture_list_name = nullptr;
  record.evolution_check = nullptr;
  record.type_name = nullptr;
  return tools::hex_bytes(&record, sizeof record);
}

// Numbers the distinct texture list addresses 1, 2, ... in order of first
// appearance.
class TextureLists {
 public:
  TextureListReport describe(const TextureList* list, const TextureListSeen& seen) {
    const auto [entry, added] = ids_.emplace(list, ids_.size() + 1);
    return {entry->second, seen.count, seen.entries_zero};
  }

 private:
  std::map<const TextureList*, std::size_t> ids_;
};

// The number of distinct nodes in the tree under `root`, nothing for a null
// model. Only nodes that the module's memory holds whole are read and counted.
std::optional<std::size_t> tree_size(const ObjectNode* root, const ModuleView& module) {
  if (root == nullptr)
    return std::nullopt;
  std::set<const ObjectNode*> visited;
  std::vector<const ObjectNode*> pending{root};
  while (!pending.empty()) {
    const ObjectNode* node = pending.back();
    pending.pop_back();
    if (!module.holds(node, sizeof *node) || !visited.insert(node).second)
      continue;
    for (const std::uint32_t next : {node->sibling, node->child}) {
      if (next != 0)
        pending.push_back(reinterpret_cast<const ObjectNode*>(std::uintptr_t{next}));
    }
  }
  return visited.size();
}

// The Linux build's model trees lie in its readers' data blocks. An address
// outside a block has an offset from it, modulo 2^32, that the block does not
// contain.
bool in_reader_block(const void* start, std::size_t size) {
  for (const ModelFileReader* reader : model_readers) {
    if (reader == nullptr || reader->data_block() == nullptr)
      continue;
    const BlockView block(reader->data_block(), reader->data_block_size());
    if (block.contains(block.offset_of(start), size))
      return true;
  }
  return false;
}

}  // namespace

StagedFolder stage_model_files(const std::string& folder) {
  std::vector<std::string_view> stored_names;
  for (const ModelFileEntry& file : kModelFiles)
    stored_names.push_back(file.stored_name);
  return StagedFolder(folder, stored_names);
}

void run_init(StandInHost& host, const StagedFolder& staged, ModuleInit init) {
  init(staged.text().c_str());
  const auto handed_over = [](const Event& event) {
    return std::holds_alternative<RegisterDataFuncCall>(event);
  };
  if (host.options().delivery == Delivery::OnRequest &&
      std::ranges::any_of(host.events(), handed_over)) {
    host.register_content();
  }
}

void report_calls_from_cwe(StandInHost& host) {
  set_bad_argument_reporter(&end_child_with_bad_argument);
  host.on_register_content(
      [](bool calling) { enter_stage(calling ? DllStage::CallFromCwe : DllStage::Init); });
}

void require_mod_folder(const std::string& folder) {
  // Read as Windows reads it, as the module's paths are: "my-mod\" is my-mod.
  struct stat status;
  int error = stat(linux_path(folder).c_str(), &status) == 0 ? 0 : errno;
  if (error == 0 && !S_ISDIR(status.st_mode))
    error = ENOTDIR;
  if (error == 0)
    return;
  std::string message =
      "no mod folder at " + tools::printable_name(folder) + ": " + std::strerror(error);
  // "run --dll PATH" takes PATH for the folder and runs the default DLL.
  if (folder.ends_with(".dll"))
    message += "; for the DLL at that path, write --dll=" + tools::printable_name(folder);
  throw tools::BadArgument(message);
}

std::string linux_check_name(const ChaoTypeRecord& record) {
  return std::string(check_name(record.evolution_check));
}

std::vector<CallReport> call_reports(StandInHost& host, const ModuleView& module) {
  std::vector<CallReport> calls;
  TextureLists lists;
  for (const Event& event : host.events()) {
    if (const auto* call = std::get_if<AddChaoTypeCall>(&event)) {
      const ChaoTypeRecord record = call->record_seen();
      calls.emplace_back(AddChaoTypeReport{
          .model_nodes = tree_size(record.model_root, module),
          .texture_list_name = record.texture_list_name,
          .type_name = record.type_name,
          .identifier =
              std::string(record.identifier, strnlen(record.identifier, sizeof record.identifier)),
          .check_name = module.check_name(record),
          .raw = raw_record(record)});
    } else if (const auto* call = std::get_if<RegisterTextureListCall>(&event)) {
      calls.emplace_back(RegisterTextureListReport{
          .name = call->name_seen, .texture_list = lists.describe(call->list, call->list_seen)});
    } else if (const auto* call = std::get_if<RegisterAccessoryCall>(&event)) {
      calls.emplace_back(RegisterAccessoryReport{
          .kind = call->accessory_value,
          .model_nodes = tree_size(call->model, module),
          .texture_list = lists.describe(call->textures, call->textures_seen),
          .attributes = tools::hex_bytes(&call->attributes_seen, sizeof call->attributes_seen),
          .name = call->name_seen,
          .description = call->description_seen,
          .result = call->result});
    } else if (const auto* call = std::get_if<AccessoryFollowUpCall>(&event)) {
      calls.emplace_back(AccessoryFollowUpReport{.value = call->accessory});
    }
  }
  return calls;
}

RunReport run_report(StandInHost& host, const std::string& folder, const Refusals& refused) {
  RunReport report;
  report.folder = folder;
  report.extension = host.options().cwe;
  for (const ModelFileEntry& file : kModelFiles) {
    const ModelFileReader* reader = model_readers[file.file];
    ReaderReport& shown = report.readers.emplace_back();
    shown.reader_name = file.reader_name;
    shown.path = folder + std::string(file.stored_name);
    if (reader != nullptr) {
      shown.format = reader->format;
      shown.loaded = reader->root != nullptr;
      shown.problem = reader->problem;
    }
    if (const auto refusal = refused.find(std::string(file.stored_name)); refusal != refused.end())
      shown.problem = refusal->second;
    else if (shown.problem)
      tools::add_open_failure_reason(linux_path(shown.path), *shown.problem);
  }

  report.calls = call_reports(host, {.holds = &in_reader_block, .check_name = &linux_check_name});
  return report;
}

namespace {

// The directory that holds the model files, as Windows would read their
// paths: they share one (all of kModelFiles name "\gd_PC\").
std::filesystem::path model_directory(const std::string& folder) {
  return std::filesystem::path(linux_path(folder + std::string(kModelFiles[0].stored_name)))
      .parent_path();
}

// In the DLL's child: runs its Init with the opens of the model files
// watched, and hands over the calls and which files it opened.
void run_dll_and_hand_over(const Options& options, const StagedFolder& staged,
                           const std::string& folder, const std::string& path) {
  StandInHost host(options);
  const LoadedDll dll(path);
  const std::filesystem::path directory = model_directory(folder);
  std::error_code error;
  // Where there is no such directory, no file in it can open.
  if (std::filesystem::is_directory(directory, error))
    host.watch_file_opens(directory.string());
  report_calls_from_cwe(host);
  {
    const DllCodeRuns running(dll.faulting());
    enter_stage(DllStage::Init);
    run_init(host, staged, dll.init());
  }

  std::set<std::string> opened;
  for (const Event& event : host.events()) {
    if (const auto* open = std::get_if<FileOpened>(&event))
      opened.insert(open->name);
  }
  DllRunFindings findings;
  for (const ModelFileEntry& file : kModelFiles) {
    const std::filesystem::path linux = linux_path(folder + std::string(file.stored_name));
    findings.opened.push_back(linux.parent_path() == directory &&
                              opened.contains(linux.filename().string()));
  }
  findings.calls = call_reports(host, {.holds = &host::windows::in_dll_block,
                                       .check_name = [&](const ChaoTypeRecord& record) {
                                         return dll.check_name_after_type(record);
                                       }});
  hand_over(encode(findings));
}

// What this project's reader makes of each model file that the DLL is to
// open, read before the DLL runs: its opens then come before the DLL's
// watch, so they never count as the DLL's, its time is not the DLL's, and
// the child starts with the reading code that both need already warm.
std::vector<FileReport> this_project_reader_on(const std::string& folder) {
  std::vector<FileReport> files;
  for (const ModelFileEntry& file : kModelFiles) {
    const std::string built = folder + std::string(file.stored_name);
    const tools::LoadedModel model(linux_path(built));
    files.push_back(FileReport{.reader_name = file.reader_name,
                               .path = built,
                               .format = model.reader().format,
                               .loads = model.root().has_value(),
                               .problem = model.reader().problem});
  }
  return files;
}

// The report on a run of the DLL: the calls that its child found, and each
// file, with whether the DLL opened it.
RunReport dll_run_report(const std::string& folder, host::Cwe extension, const std::string& path,
                         std::vector<FileReport> files, DllRunFindings findings) {
  RunReport report;
  report.folder = folder;
  report.extension = extension;
  report.dll = path;
  for (std::size_t i = 0; i < files.size(); ++i)
    files[i].opened = i < findings.opened.size() && findings.opened[i];
  report.files = std::move(files);
  report.calls = std::move(findings.calls);
  return report;
}

}  // namespace

RunCommand::RunCommand(CLI::App& app)
    : command_(app.add_subcommand(
          "run",
          "Call Init with FOLDER, let \"CWE\" call back, and show every call into \"CWE\", "
          "then the " +
              std::string(kModelFileCountWord) + " model readers")) {
  command_->add_option(
      "FOLDER", folder_,
      "The mod folder, as the mod loader would pass it to Init; backslashes in the paths that "
      "the mod builds are read as separators, as Windows reads them (default: the sample folder "
      "that the build writes, " MODHOST_SAMPLE_FOLDER ")");
  command_->add_flag("--json", json_, "One JSON object");
  command_->add_flag("--deferred", deferred_,
                     "\"CWE\" calls back after Init returns, not during RegisterDataFunc");
  CLI::Option* no_extension =
      command_->add_flag("--no-extension", no_extension_, "\"CWE\" is not loaded");
  command_
      ->add_flag("--no-export", no_export_,
                 "\"CWE\" is loaded but does not export RegisterDataFunc")
      ->excludes(no_extension);
}

bool RunCommand::chosen() const {
  return command_->parsed();
}

int RunCommand::run() const {
  require_mod_folder(folder_);
  const std::optional<std::string> dll = dll_.path();
  const Options options{
      .cwe = no_extension_ ? Cwe::Absent
             : no_export_  ? Cwe::WithoutExport
                           : Cwe::Present,
      .delivery = deferred_ ? Delivery::OnRequest : Delivery::DuringRegisterDataFunc};
  const StagedFolder staged = stage_model_files(folder_);
  if (dll) {
    std::vector<FileReport> files = this_project_reader_on(folder_);
    RunReport report;
    run_dll_apart(
        tools::printable_name(*dll), dll_.time_limit(),
        [&] { run_dll_and_hand_over(options, staged, folder_, *dll); },
        [&](std::string_view findings) {
          report = dll_run_report(folder_, options.cwe, *dll, std::move(files),
                                  decode_run_findings(findings));
        });
    write_report(std::cout, report, json_);
    return 0;
  }
  StandInHost host(options);
  run_init(host, staged);
  write_report(std::cout, run_report(host, folder_, staged.refused()), json_);
  return 0;
}

}  // namespace oza::modhost
