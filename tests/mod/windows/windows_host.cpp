// The Windows test program's stand-in host: the table of entries, the
// HostMessage recorder at its fixed address, and the log.

#include "windows_host.h"

#include <stdexcept>
#include <utility>

#include "fake_extension.h"
#include "platform.h"

namespace oza::host {

namespace {

constinit StandInHost* current_host = nullptr;
// HostMessage may come from several threads at once; everything else that
// records holds the lock as well.
SRWLOCK log_lock = SRWLOCK_INIT;

using RegisterDataFuncHandler = void (*)(RegisterContentCallback register_content);
using Extension = FakeExtension<StandInHost, current_host>;

}  // namespace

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
  Extension::HostMessage(text);
}

StandInHost::StandInHost(Options options) : options_(options) {
  if (current_host != nullptr)
    throw std::logic_error("another StandInHost is alive");
  Extension::fill(api_);

  if (options_.cwe != Cwe::Absent) {
    const std::string path =
        beside_program(options_.cwe == Cwe::Present ? "CWE.dll" : "cwe-without-export\\CWE.dll");
    cwe_ = LoadLibraryA(path.c_str());
    if (cwe_ == nullptr)
      throw std::runtime_error("cannot load " + path + ": error " + std::to_string(GetLastError()));
    const auto connect = reinterpret_cast<void (*)(RegisterDataFuncHandler)>(
        reinterpret_cast<void*>(GetProcAddress(cwe_, "ConnectStandInHost")));
    connect(&Extension::RegisterDataFunc);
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
