// The stand-in host: the fake "CWE", its table of entries, and the log.

#include "stand_in_host.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "fake_extension.h"
#include "file_open_watch.h"
#include "host_message_stub.h"
#include "readable_memory.h"

namespace oza::host {

namespace {

constinit StandInHost* current_host = nullptr;
constinit int recording_depth = 0;

// While one lives, what is allocated is the host's (host_is_recording).
struct Recording {
  Recording() { ++recording_depth; }
  ~Recording() { --recording_depth; }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
};

[[noreturn]] void say_and_abort(std::string_view what) {
  std::fprintf(stderr, "stand-in host: the module passed %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::abort();
}
constinit BadArgumentReporter bad_argument_reporter = &say_and_abort;

}  // namespace

// The arguments of one call into "CWE", each checked against what the process
// may read before the host reads it; a bad one goes to the reporter, which
// does not return.
class StandInHost::ArgumentCheck {
 public:
  explicit ArgumentCheck(std::string_view call) : call_(call) {}

  void bytes(std::string_view argument, const void* start, std::uint64_t size) const {
    if (start == nullptr)
      refuse(argument, start, "null");
    const std::uint64_t readable = memory_.readable_from(start, size);
    if (readable < size)
      refuse(argument, start, readable == 0 ? "not readable" : "not all readable");
  }

  void text(std::string_view argument, const char* start) const {
    if (start == nullptr)
      refuse(argument, start, "null");
    const std::uint64_t readable = memory_.readable_from(start, kMaxTextBytes);
    if (readable == 0)
      refuse(argument, start, "not readable");
    if (std::memchr(start, 0, readable) != nullptr)
      return;
    refuse(argument, start,
           readable < kMaxTextBytes ? "not readable up to a NUL"
                                    : "no NUL within " + std::to_string(kMaxTextBytes) + " bytes");
  }

  // The list, then the entries that its count makes.
  void list(std::string_view argument, const TextureList* list) const {
    bytes(argument, list, sizeof *list);
    if (list->count == 0)
      return;
    const std::string entries = std::string(argument) + "'s entries";
    const std::uint64_t size = std::uint64_t{list->count} * sizeof(TextureEntry);
    if (list->entries == nullptr)
      refuse(entries, list->entries, "null");
    const std::string counted =
        "count " + std::to_string(list->count) + ": " + std::to_string(size) + " bytes, ";
    if (size > UINT32_MAX)
      refuse(entries, list->entries, counted + "past 32 bits");
    if (memory_.readable_from(list->entries, size) < size)
      refuse(entries, list->entries, counted + "not all readable");
  }

 private:
  [[noreturn]] void refuse(std::string_view argument, const void* at,
                           const std::string& why) const {
    bad_argument_reporter(std::string(call_) + " " + std::string(argument) + " at " +
                          address_text(at) + " (" + why + ")");
  }

  Recording recording_;  // before memory_, which allocates
  std::string_view call_;
  ReadableMemory memory_;
};

namespace {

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

void set_bad_argument_reporter(BadArgumentReporter reporter) {
  bad_argument_reporter = reporter;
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
  const Recording recording;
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
