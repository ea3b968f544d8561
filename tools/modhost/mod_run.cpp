#include "mod_run.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <map>
#include <unordered_set>

#include "content.h"
#include "evolution.h"
#include "hex.h"
#include "mod_entry.h"
#include "staged_folder.h"

namespace oza::modhost {

namespace {

using namespace oza::host;
using tools::json_text;
using tools::utf8_from_latin1;

std::uintptr_t address(const void* pointer) {
  return reinterpret_cast<std::uintptr_t>(pointer);
}

// The nodes reachable from `root` through `child` and `sibling`, each counted
// once; null for a null root. Only nodes that lie whole in the data block
// that holds the root are followed: the reader checked every reference that
// it rewrote, but where records overlap in a file a field can end up holding
// a value that is no address.
Json model_nodes(const ObjectNode* root) {
  if (root == nullptr)
    return nullptr;
  std::uintptr_t first = 0;
  std::uintptr_t size = 0;
  for (const ModelFileReader* reader : model_readers) {
    if (reader != nullptr &&
        address(root) - address(reader->data_block()) < std::uintptr_t{reader->data_block_size()}) {
      first = address(reader->data_block());
      size = reader->data_block_size();
    }
  }
  const auto whole_node_at = [&](std::uintptr_t at) {
    return at - first <= size && size - (at - first) >= sizeof(ObjectNode);
  };

  std::unordered_set<std::uintptr_t> seen;
  std::vector<std::uintptr_t> pending{address(root)};
  while (!pending.empty()) {
    const std::uintptr_t at = pending.back();
    pending.pop_back();
    if (at == 0 || !whole_node_at(at) || !seen.insert(at).second)
      continue;
    const auto* node = reinterpret_cast<const ObjectNode*>(at);
    pending.push_back(node->child);
    pending.push_back(node->sibling);
  }
  return seen.size();
}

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
// appearance, so that a reader can see which calls share a list.
class TextureLists {
 public:
  Json describe(const TextureList* list) {
    const auto [entry, added] = ids_.emplace(list, ids_.size() + 1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(list->entries);
    const bool zero = std::all_of(bytes, bytes + list->count * sizeof(TextureEntry),
                                  [](std::uint8_t byte) { return byte == 0; });
    return {{"id", entry->second}, {"count", list->count}, {"entries_zero", zero}};
  }

 private:
  std::map<const TextureList*, std::size_t> ids_;
};

std::string nodes_text(const Json& nodes) {
  if (nodes.is_null())
    return "no model (null)";
  const auto count = nodes.get<std::size_t>();
  return "model of " + std::to_string(count) + (count == 1 ? " node" : " nodes");
}

std::string list_text(const Json& list) {
  return "list " + std::to_string(list["id"].get<std::size_t>()) + " (" +
         std::to_string(list["count"].get<std::uint32_t>()) + " entries, " +
         (list["entries_zero"].get<bool>() ? "all zero" : "not all zero") + ")";
}

std::string call_line(const Json& call) {
  const std::string entry = call["entry"];
  if (entry == "AddChaoType") {
    return entry + " " + json_text(call["type_name"]) + " " + json_text(call["identifier"]) + ": " +
           nodes_text(call["model_nodes"]) + ", texture list " +
           json_text(call["texture_list_name"]) + ", check " +
           call["evolution_check"].get<std::string>();
  }
  if (entry == "RegisterTextureList")
    return entry + " " + json_text(call["name"]) + ": " + list_text(call["texture_list"]);
  if (entry == "RegisterAccessory") {
    return entry + " " + json_text(call["name"]) + " (" + json_text(call["description"]) +
           "): kind " + std::to_string(call["kind"].get<std::int32_t>()) + ", " +
           nodes_text(call["model_nodes"]) + ", " + list_text(call["texture_list"]) +
           ", attributes " + call["attributes"].get<std::string>() + ", result " +
           hex(call["result"].get<std::uint32_t>());
  }
  return entry + " " + hex(call["value"].get<std::uint32_t>());
}

}  // namespace

Refusals run_init(StandInHost& host, const std::string& folder, bool deferred) {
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
  if (deferred && std::ranges::any_of(host.events(), handed_over))
    host.register_content();
  return refused;
}

std::string_view extension_name(Cwe cwe) {
  switch (cwe) {
    case Cwe::Present:
      return "present";
    case Cwe::Absent:
      return "absent";
    case Cwe::WithoutExport:
      break;
  }
  return "no-export";
}

std::string_view check_name(EvolutionCheck check) {
  if (check == &CheckTorvikEvolution)
    return "CheckTorvikEvolution";
  if (check == &CheckPelliEvolution)
    return "CheckPelliEvolution";
  return "other";
}

Json calls_json(const std::vector<Event>& events) {
  TextureLists lists;
  Json calls = Json::array();
  for (const Event& event : events) {
    if (const auto* call = std::get_if<AddChaoTypeCall>(&event)) {
      const ChaoTypeRecord& record = call->record;
      const std::string identifier(record.identifier,
                                   strnlen(record.identifier, sizeof record.identifier));
      calls.push_back({{"entry", "AddChaoType"},
                       {"model_nodes", model_nodes(record.model_root)},
                       {"texture_list_name", utf8_from_latin1(record.texture_list_name)},
                       {"type_name", utf8_from_latin1(record.type_name)},
                       {"identifier", utf8_from_latin1(identifier)},
                       {"evolution_check", check_name(record.evolution_check)},
                       {"raw", raw_record(record)}});
    } else if (const auto* call = std::get_if<RegisterTextureListCall>(&event)) {
      calls.push_back({{"entry", "RegisterTextureList"},
                       {"name", utf8_from_latin1(call->name)},
                       {"texture_list", lists.describe(call->list)}});
    } else if (const auto* call = std::get_if<RegisterAccessoryCall>(&event)) {
      calls.push_back({{"entry", "RegisterAccessory"},
                       {"kind", call->accessory_value},
                       {"model_nodes", model_nodes(call->model)},
                       {"texture_list", lists.describe(call->textures)},
                       {"attributes", hex_bytes(call->attributes, sizeof(AccessoryAttributes))},
                       {"name", utf8_from_latin1(call->name)},
                       {"description", utf8_from_latin1(call->description)},
                       {"result", call->result}});
    } else if (const auto* call = std::get_if<AccessoryFollowUpCall>(&event)) {
      calls.push_back({{"entry", "AccessoryFollowUp"}, {"value", call->accessory}});
    }
  }
  return calls;
}

Json readers_json(const std::string& folder, const Refusals& refused) {
  Json readers = Json::array();
  for (const ModelFileEntry& file : kModelFiles) {
    const ModelFileReader* reader = model_readers[file.file];
    std::optional<LoadProblem> problem = reader != nullptr ? reader->problem : std::nullopt;
    if (const auto refusal = refused.find(std::string(file.stored_name)); refusal != refused.end())
      problem = refusal->second;
    readers.push_back(
        {{"state", file.state_name},
         {"path", folder + std::string(file.stored_name)},
         {"format", tools::format_name(reader != nullptr ? reader->format : FormatNone)},
         {"loaded", reader != nullptr && reader->root != nullptr},
         {"problem", tools::problem_json(problem)}});
  }
  return readers;
}

void write_calls_text(std::ostream& out, const Json& calls, Cwe cwe) {
  out << "Calls into \"CWE\" (" << extension_name(cwe) << "), in order:\n";
  if (calls.empty())
    out << "  none\n";
  for (const Json& call : calls)
    out << "  " << call_line(call) << "\n";
}

void write_readers_text(std::ostream& out, const Json& readers) {
  out << "Readers, in load order:\n";
  for (const Json& reader : readers) {
    out << "  " << std::left << std::setw(20) << reader["state"].get<std::string>() << std::setw(6)
        << reader["format"].get<std::string>() << std::setw(12)
        << (reader["loaded"].get<bool>() ? "loaded" : "not loaded")
        << tools::printable_name(reader["path"].get<std::string>()) << "\n";
    if (!reader["problem"].is_null())
      out << "    problem: " << tools::problem_text(reader["problem"]) << "\n";
  }
}

}  // namespace oza::modhost
