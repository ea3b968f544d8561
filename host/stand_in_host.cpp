// The stand-in host: the fake "CWE", its table of entries, and the log.

#include "stand_in_host.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "file_open_watch.h"
#include "host_message_stub.h"

namespace oza::host {

namespace {

constinit StandInHost* current_host = nullptr;
constinit int recording_depth = 0;

// The host that an entry of the fake extension records in. The module keeps
// the entries' addresses and may call one when no host is alive: nothing
// could record that call, so it ends the run.
StandInHost& host_for(const char* entry) {
  if (current_host == nullptr) {
    std::fprintf(stderr, "stand-in host: the module called CWE's %s with no stand-in host alive\n",
                 entry);
    std::abort();
  }
  return *current_host;
}

}  // namespace

// The fake extension's routines and the HostMessage recorder. The module and
// the stub reach them only through addresses, so they find their host through
// `current_host`. GCC gives them the same cdecl convention as the module's
// declared forms. Windows code calls them with a 4-byte aligned stack, so each
// realigns its own.
#define OZA_CALLED_BY_MODULE __attribute__((force_align_arg_pointer))
struct FakeExtension {
  OZA_CALLED_BY_MODULE static void RegisterDataFunc(RegisterContentCallback register_content) {
    StandInHost& host = host_for("RegisterDataFunc");
    host.register_content_ = register_content;
    host.record(RegisterDataFuncCall{register_content});
    if (host.options_.delivery == Delivery::DuringRegisterDataFunc)
      host.register_content();
  }

  OZA_CALLED_BY_MODULE static std::uint32_t RegisterAccessory(
      std::int32_t accessory_value, ObjectNode* model, TextureList* textures,
      const AccessoryAttributes* attributes, const char* name, const char* description) {
    StandInHost& host = host_for("RegisterAccessory");
    const std::uint32_t result = 0xACC0 + ++host.accessory_calls_;
    host.record(RegisterAccessoryCall{accessory_value, model, textures, attributes, name,
                                      description, result});
    return result;
  }

  OZA_CALLED_BY_MODULE static void AccessoryFollowUp(std::uint32_t accessory) {
    host_for("AccessoryFollowUp").record(AccessoryFollowUpCall{accessory});
  }

  OZA_CALLED_BY_MODULE static void AddChaoType(ChaoTypeRecord* record) {
    host_for("AddChaoType").record(AddChaoTypeCall{record, *record});
  }

  OZA_CALLED_BY_MODULE static void RegisterTextureList(const char* name, TextureList* list) {
    host_for("RegisterTextureList").record(RegisterTextureListCall{name, list});
  }

  // The stub outlives the hosts: with none alive, a message goes nowhere.
  OZA_CALLED_BY_MODULE static void HostMessage(const char* text) {
    if (current_host != nullptr)
      current_host->record(HostMessageCall{text});
  }
};

StandInHost::StandInHost(Options options) : options_(options), cwe_{L"CWE", {}} {
  if (current_host != nullptr)
    throw std::logic_error("another StandInHost is alive");
  map_host_message_stub(&FakeExtension::HostMessage);

  api_.RegisterAccessory = &FakeExtension::RegisterAccessory;
  api_.AccessoryFollowUp = &FakeExtension::AccessoryFollowUp;
  api_.AddChaoType = &FakeExtension::AddChaoType;
  api_.RegisterTextureList = &FakeExtension::RegisterTextureList;

  if (options_.cwe == Cwe::Present) {
    cwe_.exports.emplace("RegisterDataFunc",
                         reinterpret_cast<platform::Procedure>(&FakeExtension::RegisterDataFunc));
  }
  if (options_.cwe != Cwe::Absent)
    platform::add_loaded_module(cwe_);
  platform::set_lookup_observer(this);
  current_host = this;
}

StandInHost::~StandInHost() {
  current_host = nullptr;
  platform::set_lookup_observer(nullptr);
  platform::remove_loaded_module(cwe_);
}

void StandInHost::watch_file_opens(const std::string& directory) {
  take_file_opens();
  file_opens_ = std::make_unique<FileOpenWatch>(directory);
}

void StandInHost::register_content() {
  if (register_content_ == nullptr)
    throw std::logic_error("the module has not called RegisterDataFunc");
  record(RegisterContentCall{});
  if (register_content_hook_)
    register_content_hook_(true);
  register_content_(&api_);
  if (register_content_hook_)
    register_content_hook_(false);
}

const std::vector<Event>& StandInHost::events() {
  take_file_opens();
  return events_;
}

std::vector<std::string> StandInHost::messages() const {
  std::vector<std::string> texts;
  for (const Event& event : events_) {
    if (const auto* message = std::get_if<HostMessageCall>(&event))
      texts.push_back(message->text);
  }
  return texts;
}

bool host_is_recording() {
  return recording_depth > 0;
}

void StandInHost::on_event(std::function<void(const Event&)> hook) {
  hook_ = std::move(hook);
}

void StandInHost::on_register_content(std::function<void(bool calling)> hook) {
  register_content_hook_ = std::move(hook);
}

void StandInHost::module_looked_up(std::wstring_view name, bool found) {
  record(ModuleLookup{std::wstring(name), found});
}

void StandInHost::export_looked_up(const platform::LoadedModule& module, std::string_view name,
                                   bool found) {
  record(ExportLookup{module.name, std::string(name), found});
}

void StandInHost::record(const Event& event) {
  struct Recording {
    Recording() { ++recording_depth; }
    ~Recording() { --recording_depth; }
  } recording;
  take_file_opens();
  append(event);
}

void StandInHost::take_file_opens() {
  if (file_opens_ == nullptr)
    return;
  for (std::string& name : file_opens_->take_opens())
    append(FileOpened{std::move(name)});
}

// The hook gets the caller's event, not the log's copy, which a hook that
// reads the log may move.
void StandInHost::append(const Event& event) {
  events_.push_back(event);
  if (hook_)
    hook_(event);
}

}  // namespace oza::host
