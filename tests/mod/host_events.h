#pragma once
// Reading the stand-in host's log of events in tests.

#include <string>
#include <variant>
#include <vector>

#ifdef _WIN32
#include "windows_host.h"
#else
#include "stand_in_host.h"
#endif

namespace oza::testing {

inline std::vector<std::string> event_names(const std::vector<host::Event>& events) {
  std::vector<std::string> names;
  for (const host::Event& event : events)
    names.emplace_back(host::event_name(event));
  return names;
}

// The events of one kind, in order.
template <class Kind>
std::vector<Kind> events_of(const std::vector<host::Event>& events) {
  std::vector<Kind> found;
  for (const host::Event& event : events) {
    if (const auto* one = std::get_if<Kind>(&event))
      found.push_back(*one);
  }
  return found;
}

inline std::vector<std::string> opened_files(const std::vector<host::Event>& events) {
  std::vector<std::string> names;
  for (const host::FileOpened& opened : events_of<host::FileOpened>(events))
    names.push_back(opened.name);
  return names;
}

// One RegisterContent call as the extension sees it.
inline const std::vector<std::string> kRegistrationRound{
    "RegisterContentCall",     "AddChaoTypeCall",       "AddChaoTypeCall",
    "RegisterTextureListCall", "RegisterAccessoryCall", "RegisterTextureListCall",
    "RegisterAccessoryCall",   "AccessoryFollowUpCall"};

}  // namespace oza::testing
