// The Windows test program's stand-in host: the table of entries, the
// HostMessage recorder at its fixed address, and the log.

#include "windows_host.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "platform.h"

namespace oza::host {

namespace {

constinit StandInHost* current_host = nullptr;
// HostMessage may come from several threads at once; everything else that
// records holds the lock as well.
SRWLOCK log_lock = SRWLOCK_INIT;

// The module keeps the entries' addresses and may call one when no host is
// alive: nothing could record that call, so it ends the run.
StandInHost& host_for(const char* entry) {
  if (current_host == nullptr) {
    std::fprintf(stderr, "stand-in host: the module called CWE's %s with no stand-in host alive\n",
                 entry);
    std::abort();
  }
  return *current_host;
}

using RegisterDataFuncHandler = void (*)(RegisterContentCallback register_content);

}  // namespace

struct HostEntries {
  static void RegisterDataFunc(RegisterContentCallback register_content) {
    StandInHost& host = host_for("RegisterDataFunc");
    host.register_content_ = register_content;
    host.record(RegisterDataFuncCall{register_content});
    if (host.options_.delivery == Delivery::DuringRegisterDataFunc)
      host.register_content();
  }

  static std::uint32_t RegisterAccessory(std::int32_t accessory_value, ObjectNode* model,
                                         TextureList* textures,
                                         const AccessoryAttributes* attributes, const char* name,
                                         const char* description) {
    StandInHost& host = host_for("RegisterAccessory");
    const std::uint32_t result = 0xACC0 + ++host.accessory_calls_;
    host.record(RegisterAccessoryCall{accessory_value, model, textures, attributes, name,
                                      description, result});
    return result;
  }

  static void AccessoryFollowUp(std::uint32_t accessory) {
    host_for("AccessoryFollowUp").record(AccessoryFollowUpCall{accessory});
  }

  static void AddChaoType(ChaoTypeRecord* record) {
    host_for("AddChaoType").record(AddChaoTypeCall{record, *record});
  }

  static void RegisterTextureList(const char* name, TextureList* list) {
    host_for("RegisterTextureList").record(RegisterTextureListCall{name, list});
  }

  // HostMessage outlives the hosts: with none alive, a message goes nowhere.
  static void HostMessage(const char* text) {
    if (current_host != nullptr)
      current_host->record(HostMessageCall{text});
  }
};

// HostMessage's address lies in this program's image: the link places the
// section .hostmsg at OZA_HOST_MESSAGE_SECTION, and at the address's offset
// in it a jump leads to the recorder with the caller's return address and
// argument where they are.
static_assert(platform::kHostMessageAddress - OZA_HOST_MESSAGE_SECTION == 0x740);
asm(R"(
  .section .hostmsg,"xr"
  .fill 0x740, 1, 0xCC
  jmp _oza_record_host_message
  .text
)");

extern "C" __attribute__((used)) void oza_record_host_message(const char* text) {
  HostEntries::HostMessage(text);
}

StandInHost::StandInHost(Options options) : options_(options) {
  if (current_host != nullptr)
    throw std::logic_error("another StandInHost is alive");
  api_.RegisterAccessory = &HostEntries::RegisterAccessory;
  api_.AccessoryFollowUp = &HostEntries::AccessoryFollowUp;
  api_.AddChaoType = &HostEntries::AddChaoType;
  api_.RegisterTextureList = &HostEntries::RegisterTextureList;

  if (options_.cwe != Cwe::Absent) {
    const std::string path =
        beside_program(options_.cwe == Cwe::Present ? "CWE.dll" : "cwe-without-export\\CWE.dll");
    cwe_ = LoadLibraryA(path.c_str());
    if (cwe_ == nullptr)
      throw std::runtime_error("cannot load " + path + ": error " + std::to_string(GetLastError()));
    const auto connect = reinterpret_cast<void (*)(RegisterDataFuncHandler)>(
        reinterpret_cast<void*>(GetProcAddress(cwe_, "ConnectStandInHost")));
    connect(&HostEntries::RegisterDataFunc);
  }
  current_host = this;
}

StandInHost::~StandInHost() {
  AcquireSRWLockExclusive(&log_lock);
  current_host = nullptr;
  ReleaseSRWLockExclusive(&log_lock);
  if (cwe_ != nullptr)
    FreeLibrary(cwe_);
}

void StandInHost::watch_file_opens(const std::string& directory) {
  watched_ = directory;
  watching_ = true;
}

void StandInHost::register_content() {
  if (register_content_ == nullptr)
    throw std::logic_error("the module has not called RegisterDataFunc");
  record(RegisterContentCall{});
  register_content_(&api_);
}

std::vector<std::string> StandInHost::messages() const {
  std::vector<std::string> texts;
  for (const Event& event : events_) {
    if (const auto* message = std::get_if<HostMessageCall>(&event))
      texts.push_back(message->text);
  }
  return texts;
}

void StandInHost::record(Event event) {
  AcquireSRWLockExclusive(&log_lock);
  events_.push_back(std::move(event));
  ReleaseSRWLockExclusive(&log_lock);
}

void module_looked_up(std::wstring_view name, bool found) {
  if (current_host != nullptr)
    current_host->record(ModuleLookup{std::wstring(name), found});
}

void export_looked_up(std::wstring_view module, std::string_view name, bool found) {
  if (current_host != nullptr)
    current_host->record(ExportLookup{std::wstring(module), std::string(name), found});
}

void file_opened(std::string_view path) {
  if (current_host == nullptr || !current_host->watching_)
    return;
  const std::string& directory = current_host->watched_;
  if (path.size() > directory.size() && path.starts_with(directory) &&
      (path[directory.size()] == '\\' || path[directory.size()] == '/'))
    current_host->record(FileOpened{std::string(path.substr(directory.size() + 1))});
}

std::string beside_program(const std::string& relative) {
  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  if (length == 0 || length == MAX_PATH)
    throw std::runtime_error("cannot find this program's own path");
  std::string path(program, length);
  return path.substr(0, path.find_last_of('\\') + 1) + relative;
}

}  // namespace oza::host
