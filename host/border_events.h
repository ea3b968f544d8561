#pragma once
// What a stand-in host records of the module's border, and how it sets up
// "CWE": shared by the stand-in host on 32-bit Linux and the Windows test
// program's host, so that the border suite reads one log in either.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "content.h"
#include "extension_api.h"

namespace oza::host {

enum class Cwe {
  Present,        // exports "RegisterDataFunc"
  Absent,         // not loaded
  WithoutExport,  // loaded, with no exports
};

// When the fake RegisterDataFunc calls the RegisterContent it receives.
enum class Delivery {
  DuringRegisterDataFunc,  // at once, before RegisterDataFunc returns
  OnRequest,               // only through StandInHost::register_content()
};

struct Options {
  Cwe cwe = Cwe::Present;
  Delivery delivery = Delivery::DuringRegisterDataFunc;
};

// The events. Texts, texture lists, attributes and models live for the
// process, so a call keeps their addresses; a ChaoTypeRecord lives only
// during RegisterContent, so AddChaoType keeps a copy taken during the call.
// What a report reads of them is copied during the call too ("seen"): a DLL
// may change or free its memory afterwards, and only the call was checked.
struct ModuleLookup {  // platform::GetModuleHandleW
  static constexpr std::string_view kName = "ModuleLookup";
  std::wstring name;
  bool found;
};
struct ExportLookup {  // platform::GetProcAddress
  static constexpr std::string_view kName = "ExportLookup";
  std::wstring module;
  std::string name;
  bool found;
};
struct FileOpened {  // the name within the watched directory
  static constexpr std::string_view kName = "FileOpened";
  std::string name;
};
struct RegisterDataFuncCall {
  static constexpr std::string_view kName = "RegisterDataFuncCall";
  RegisterContentCallback register_content;
};
// The host calls the module's RegisterContent.
struct RegisterContentCall {
  static constexpr std::string_view kName = "RegisterContentCall";
};
struct AddChaoTypeCall {
  static constexpr std::string_view kName = "AddChaoTypeCall";
  const ChaoTypeRecord* address;
  ChaoTypeRecord record;  // as it was during the call
  std::string texture_list_name_seen;
  std::string type_name_seen;
  // `record` with its two texts at the copies above, valid while this lives.
  ChaoTypeRecord record_seen() const {
    ChaoTypeRecord seen = record;
    seen.texture_list_name = texture_list_name_seen.c_str();
    seen.type_name = type_name_seen.c_str();
    return seen;
  }
};
// A texture list as it was during the call.
struct TextureListSeen {
  std::uint32_t count;
  bool entries_zero;
};
struct RegisterTextureListCall {
  static constexpr std::string_view kName = "RegisterTextureListCall";
  const char* name;
  TextureList* list;
  std::string name_seen;
  TextureListSeen list_seen;
};
struct RegisterAccessoryCall {
  static constexpr std::string_view kName = "RegisterAccessoryCall";
  std::int32_t accessory_value;
  ObjectNode* model;
  TextureList* textures;
  const AccessoryAttributes* attributes;
  const char* name;
  const char* description;
  std::uint32_t result;  // what the fake returned
  TextureListSeen textures_seen;
  AccessoryAttributes attributes_seen;
  std::string name_seen;
  std::string description_seen;
};
struct AccessoryFollowUpCall {
  static constexpr std::string_view kName = "AccessoryFollowUpCall";
  std::uint32_t accessory;
};
struct HostMessageCall {
  static constexpr std::string_view kName = "HostMessageCall";
  std::string text;
};

using Event = std::variant<ModuleLookup, ExportLookup, FileOpened, RegisterDataFuncCall,
                           RegisterContentCall, AddChaoTypeCall, RegisterTextureListCall,
                           RegisterAccessoryCall, AccessoryFollowUpCall, HostMessageCall>;

// The event's type name, such as "AddChaoTypeCall".
inline std::string_view event_name(const Event& event) {
  return std::visit([](const auto& alternative) { return alternative.kName; }, event);
}

// The texts handed to HostMessage in `events`, in order.
inline std::vector<std::string> host_messages(const std::vector<Event>& events) {
  std::vector<std::string> texts;
  for (const Event& event : events) {
    if (const auto* message = std::get_if<HostMessageCall>(&event))
      texts.push_back(message->text);
  }
  return texts;
}

}  // namespace oza::host
