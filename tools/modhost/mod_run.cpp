#include "mod_run.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string_view>
#include <vector>

#include "content.h"
#include "loaded_model.h"
#include "mod_entry.h"
#include "staged_folder.h"

namespace oza::modhost {

namespace {

using namespace oza::host;

std::string hex_bytes(const void* start, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const std::uint8_t*>(start);
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

// The record's bytes with its pointer fields written as zeros: addresses
// differ from run to run, and the other fields show what they point to.
std::string raw_record(ChaoTypeRecord record) {
  record.model_root = nullptr;
  record.texture_list_name = nullptr;
  record.evolution_check = nullptr;
  record.type_name = nullptr;
  return hex_bytes(&record, sizeof record);
}

// Numbers the distinct texture list addresses 1, 2, ... in order of first
// appearance.
class TextureLists {
 public:
  TextureListReport describe(const TextureList* list) {
    const auto [entry, added] = ids_.emplace(list, ids_.size() + 1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(list->entries);
    const bool zero = std::all_of(bytes, bytes + list->count * sizeof(TextureEntry),
                                  [](std::uint8_t byte) { return byte == 0; });
    return {entry->second, list->count, zero};
  }

 private:
  std::map<const TextureList*, std::size_t> ids_;
};

// The number of nodes in a model's tree, as mdltool counts them: the nodes
// that the reader's walk enters (LoadedModel), on a second load of the file
// whose reader holds the model.
class TreeSizes {
 public:
  explicit TreeSizes(const std::string& folder) : folder_(folder) {}

  // Nothing for a null model; no node for a model that is no reader's root,
  // which the module never hands over.
  std::optional<std::size_t> of(const ObjectNode* root) {
    if (root == nullptr)
      return std::nullopt;
    for (const ModelFileEntry& file : kModelFiles) {
      const ModelFileReader* reader = model_readers[file.file];
      if (reader == nullptr || reader->root != root)
        continue;
      if (!sizes_.contains(root)) {
        const tools::LoadedModel model(linux_path(folder_ + std::string(file.stored_name)));
        sizes_.emplace(root, model.nodes().size());
      }
      return sizes_.at(root);
    }
    return 0;
  }

 private:
  std::string folder_;
  std::map<const ObjectNode*, std::size_t> sizes_;
};

}  // namespace

Refusals run_init(StandInHost& host, const std::string& folder) {
  Refusals refused;
  {
    std::vector<std::string_view> stored_names;
    for (const ModelFileEntry& file : kModelFiles)
      stored_names.push_back(file.stored_name);
    // Init is the only one to open the files, so the staging goes when it returns.
    const StagedFolder staged(folder, stored_names);
    Init(staged.text().c_str());
    refused = staged.refused();
  }
  const auto handed_over = [](const Event& event) {
    return std::holds_alternative<RegisterDataFuncCall>(event);
  };
  if (host.options().delivery == Delivery::OnRequest &&
      std::ranges::any_of(host.events(), handed_over)) {
    host.register_content();
  }
  return refused;
}

RunReport run_report(StandInHost& host, const std::string& folder, const Refusals& refused) {
  RunReport report;
  report.folder = folder;
  report.extension = host.options().cwe;
  for (const ModelFileEntry& file : kModelFiles) {
    const ModelFileReader* reader = model_readers[file.file];
    ReaderReport& shown = report.readers.emplace_back();
    shown.state = file.state_name;
    shown.path = folder + std::string(file.stored_name);
    if (reader != nullptr) {
      shown.format = reader->format;
      shown.loaded = reader->root != nullptr;
      shown.problem = reader->problem;
    }
    if (const auto refusal = refused.find(std::string(file.stored_name)); refusal != refused.end())
      shown.problem = refusal->second;
  }

  TreeSizes tree_sizes(folder);
  TextureLists lists;
  for (const Event& event : host.events()) {
    if (const auto* call = std::get_if<AddChaoTypeCall>(&event)) {
      const ChaoTypeRecord& record = call->record;
      report.calls.push_back(AddChaoTypeReport{
          .model_nodes = tree_sizes.of(record.model_root),
          .texture_list_name = record.texture_list_name,
          .type_name = record.type_name,
          .identifier =
              std::string(record.identifier, strnlen(record.identifier, sizeof record.identifier)),
          .evolution_check = check_name(record.evolution_check),
          .raw = raw_record(record)});
    } else if (const auto* call = std::get_if<RegisterTextureListCall>(&event)) {
      report.calls.push_back(RegisterTextureListReport{.name = call->name,
                                                       .texture_list = lists.describe(call->list)});
    } else if (const auto* call = std::get_if<RegisterAccessoryCall>(&event)) {
      report.calls.push_back(RegisterAccessoryReport{
          .kind = call->accessory_value,
          .model_nodes = tree_sizes.of(call->model),
          .texture_list = lists.describe(call->textures),
          .attributes = hex_bytes(call->attributes, sizeof(AccessoryAttributes)),
          .name = call->name,
          .description = call->description,
          .result = call->result});
    } else if (const auto* call = std::get_if<AccessoryFollowUpCall>(&event)) {
      report.calls.push_back(AccessoryFollowUpReport{.value = call->accessory});
    }
  }
  return report;
}

RunCommand::RunCommand(CLI::App& app)
    : command_(app.add_subcommand(
          "run",
          "Call Init with FOLDER, let \"CWE\" call back, and show every call into \"CWE\", "
          "then the " MODHOST_MODEL_FILE_COUNT " model readers")) {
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
  StandInHost host(
      {.cwe = no_extension_ ? Cwe::Absent
              : no_export_  ? Cwe::WithoutExport
                            : Cwe::Present,
       .delivery = deferred_ ? Delivery::OnRequest : Delivery::DuringRegisterDataFunc});
  const Refusals refused = run_init(host, folder_);
  const RunReport report = run_report(host, folder_, refused);
  write_report(std::cout, report, json_);
  return 0;
}

}  // namespace oza::modhost
