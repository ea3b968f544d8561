#pragma once
// A stand-in for the game process around the module, so that the module's
// 32-bit Linux build can run as the mod loader runs it and everything that
// crosses its borders can be seen:
//
//   - a fake extension module "CWE" in the stand-in table of loaded modules
//     (present, absent, or present without its export "RegisterDataFunc");
//   - a fake RegisterDataFunc that keeps the module's RegisterContent and
//     calls it at once, inside the module's call, or only when asked;
//   - a fake ExtensionApi whose entries record each call with its arguments;
//     its RegisterAccessory returns 0xACC0 + n for its n-th call (n from 1);
//   - a recorder behind the HostMessage address (host_message_stub.h);
//   - optionally, the opens of files in one directory (file_open_watch.h).
//
// Everything lands in one log of events, in the order it happened. One host
// at a time per process; it is not thread-safe, so drive the module from one
// thread at a time.
//
//   oza::host::StandInHost host({.delivery = Delivery::OnRequest});
//   host.watch_file_opens(directory);
//   Init(folder.c_str());        // the module's export
//   host.register_content();     // the extension calls back
//   for (const Event& event : host.events()) ...

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "border_events.h"
#include "loaded_modules.h"

namespace oza::host {

class FileOpenWatch;

// What an entry of "CWE" and HostMessage read of their arguments is checked
// first against what the process may read: a pointer that is null or not
// readable, a text with no NUL within its first kMaxTextBytes bytes, or a
// texture list whose entries (12 bytes each) pass 32 bits or the readable
// memory is refused before the host reads it. The refusal names the call, the
// argument, its address and why: "RegisterAccessory a name at 0x00000000
// (null)". By default it is said on stderr and the run aborts; a program that
// must report it otherwise (modhost, which runs the DLL in a child process)
// sets a reporter, which must end the process itself.
inline constexpr std::size_t kMaxTextBytes = 4096;
typedef void (*BadArgumentReporter)(std::string_view refusal) __attribute__((noreturn));
void set_bad_argument_reporter(BadArgumentReporter reporter);

// True while a StandInHost records an event (and runs the hook of on_event),
// or checks the arguments of a call.
// What is allocated then is the host's: a test that counts the module's
// allocations leaves it out.
bool host_is_recording();

class StandInHost : private platform::LookupObserver {
 public:
  // Sets up "CWE" as `options` say and maps the HostMessage stub. Throws
  // std::logic_error while another host exists, std::runtime_error when the
  // stub cannot be mapped.
  explicit StandInHost(Options options = {});
  ~StandInHost();
  StandInHost(const StandInHost&) = delete;
  StandInHost& operator=(const StandInHost&) = delete;

  // How "CWE" was set up.
  const Options& options() const { return options_; }

  // Records, from now on, the opens of files in `directory`. An open takes
  // its place in the log when the next event comes or the log is read,
  // before that event, so its order against the others is exact.
  void watch_file_opens(const std::string& directory);

  // Calls the RegisterContent that the module handed to RegisterDataFunc,
  // with the fake table; as often as asked, in either delivery. Throws
  // std::logic_error when RegisterDataFunc has not been called.
  void register_content();

  // Everything recorded so far, in order.
  const std::vector<Event>& events();
  // The texts handed to HostMessage, in order.
  std::vector<std::string> messages() const { return host_messages(events_); }

  // Called with each event just after it is recorded, for a look at the
  // module's state at that moment. A hook that throws during an extension
  // call or RegisterDataFunc makes that routine throw, as faulty extension
  // code would.
  void on_event(std::function<void(const Event&)> hook);

  // Called with true just before the host calls the module's RegisterContent
  // and with false once it has returned: for a caller that must know when the
  // module's code runs for the extension rather than inside Init.
  void on_register_content(std::function<void(bool calling)> hook);

 private:
  template <class Host, Host*& current>
  friend struct FakeExtension;
  class ArgumentCheck;  // against /proc/self/maps

  void module_looked_up(std::wstring_view name, bool found) override;
  void export_looked_up(const platform::LoadedModule& module, std::string_view name,
                        bool found) override;
  void record(const Event& event);
  void take_file_opens();
  void append(const Event& event);

  Options options_;
  platform::LoadedModule cwe_;
  ExtensionApi api_{};
  RegisterContentCallback register_content_ = nullptr;
  std::uint32_t accessory_calls_ = 0;
  std::unique_ptr<FileOpenWatch> file_opens_;
  std::vector<Event> events_;
  std::function<void(const Event&)> hook_;
  std::function<void(bool calling)> register_content_hook_;
};

}  // namespace oza::host
