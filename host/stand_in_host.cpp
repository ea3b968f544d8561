// The stand-in host: the fake "CWE", its table of entries, and the log.

#include "stand_in_host.h"

#include <stdexcept>
#include <utility>

#include "fake_extension.h"
#include "file_open_watch.h"
#include "host_message_stub.h"

namespace oza::host {

namespace {

constinit StandInHost* current_host = nullptr;
constinit int recording_depth = 0;

// The module and the stub reach the fake extension only through addresses.
using Extension = FakeExtension<StandInHost, current_host>;

}  // namespace

StandInHost::StandInHost(Options options) : options_(options), cwe_{L"CWE", {}} {
  if (current_host != nullptr)
    throw std::logic_error("another StandInHost is alive");
  map_host_message_stub(&Extension::HostMessage);
  Extension::fill(api_);

  if (options_.cwe == Cwe::Present) {
    cwe_.exports.emplace("RegisterDataFunc",
                         reinterpret_cast<platform::Procedure>(&Extension::RegisterDataFunc));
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
