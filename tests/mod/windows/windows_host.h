#pragma once
// The stand-in host of the Windows test program: the game process around the
// DLL as Windows' own loader runs it, recording what crosses the module's
// border in the same log as the Linux stand-in host (border_events.h):
//
//   - "CWE" as a real DLL, CWE.dll beside the program (cwe_stand_in.cpp):
//     loaded, not loaded, or a CWE.dll without "RegisterDataFunc";
//   - a table of entries that record each call with its arguments; its
//     RegisterAccessory returns 0xACC0 + n for its n-th call (n from 1);
//   - HostMessage at the game's fixed address, inside this program's own
//     image, recording each text;
//   - the module's look-ups and file opens, which the module under test
//     reports from the DLL's patched imports (module_under_test_windows.cpp).
//
// One host at a time. Only HostMessage may be called from several threads.
//
//   oza::host::StandInHost host({.delivery = Delivery::OnRequest});
//   host.watch_file_opens(directory);
//   module->init(folder.c_str());
//   host.register_content();

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "border_events.h"

namespace oza::host {

class StandInHost {
 public:
  // Loads CWE.dll as `options` say. Throws std::logic_error while another
  // host exists, std::runtime_error when CWE.dll cannot be loaded.
  explicit StandInHost(Options options = {});
  ~StandInHost();
  StandInHost(const StandInHost&) = delete;
  StandInHost& operator=(const StandInHost&) = delete;

  // Records, from now on, the files that the module opens in `directory`:
  // the path it passed, less `directory` and the separator after it. Opens
  // that fail are not recorded.
  void watch_file_opens(const std::string& directory);

  // Calls the RegisterContent that the module handed to RegisterDataFunc,
  // with the table. Throws std::logic_error when RegisterDataFunc has not
  // been called.
  void register_content();

  // Everything recorded so far, in order.
  const std::vector<Event>& events() const { return events_; }
  // The texts handed to HostMessage, in order.
  std::vector<std::string> messages() const { return host_messages(events_); }

 private:
  template <class Host, Host*& current>
  friend struct FakeExtension;
  // What the shipped DLL passes is read as it comes: it is the module under
  // test, and the Linux stand-in host checks the same calls.
  struct ArgumentCheck {
    explicit ArgumentCheck(std::string_view /*call*/) {}
    void bytes(std::string_view, const void*, std::uint64_t) const {}
    void text(std::string_view, const char*) const {}
    void list(std::string_view, const TextureList*) const {}
  };
  friend void module_looked_up(std::wstring_view name, bool found);
  friend void export_looked_up(std::wstring_view module, std::string_view name, bool found);
  friend void file_opened(std::string_view path);

  void record(Event event);

  Options options_;
  HMODULE cwe_ = nullptr;
  ExtensionApi api_{};
  RegisterContentCallback register_content_ = nullptr;
  std::uint32_t accessory_calls_ = 0;
  bool watching_ = false;
  std::string watched_;
  std::vector<Event> events_;
};

// What the module's patched imports report, into the living host's log.
void module_looked_up(std::wstring_view name, bool found);
void export_looked_up(std::wstring_view module, std::string_view name, bool found);
void file_opened(std::string_view path);

// The path of `relative` taken from this program's own folder.
std::string beside_program(const std::string& relative);

}  // namespace oza::host
