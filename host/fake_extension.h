#pragma once
// The fake extension's routines that a stand-in host hands the module: the
// entries of its table, RegisterDataFunc and the HostMessage recorder. Each
// records its call, with its arguments, in the log of the host alive, which
// `current` points to; RegisterAccessory returns 0xACC0 + n for its n-th call
// (n from 1). Shared by the stand-in host on 32-bit Linux and the Windows
// test program's, which befriend FakeExtension for the members it keeps.
//
// Before an entry reads what a pointer argument points to, it hands the
// pointer to the host's `Host::ArgumentCheck`, made for the one call with
// the call's name:
//
//   check.bytes(argument, start, size)  // `size` bytes at `start`
//   check.text(argument, start)         // a NUL-terminated text
//   check.list(argument, list)          // a TextureList and its entries
//
// A check that finds an argument bad does not return; one that trusts the
// module may do nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "border_events.h"

namespace oza::host {

// GCC gives these routines the same cdecl convention as the module's declared
// forms. Windows code calls them with a 4-byte aligned stack, so each
// realigns its own.
#define OZA_CALLED_BY_MODULE __attribute__((force_align_arg_pointer))

template <class Host, Host*& current>
struct FakeExtension {
  using ArgumentCheck = typename Host::ArgumentCheck;

  // The module keeps the entries' addresses and may call one when no host is
  // alive: nothing could record that call, so it ends the run.
  static Host& host_for(const char* entry) {
    if (current == nullptr) {
      std::fprintf(
          stderr, "stand-in host: the module called CWE's %s with no stand-in host alive\n", entry);
      std::abort();
    }
    return *current;
  }

  // The table's entries that the module calls.
  static void fill(ExtensionApi& api) {
    api.RegisterAccessory = &RegisterAccessory;
    api.AccessoryFollowUp = &AccessoryFollowUp;
    api.AddChaoType = &AddChaoType;
    api.RegisterTextureList = &RegisterTextureList;
  }

  OZA_CALLED_BY_MODULE static void RegisterDataFunc(RegisterContentCallback register_content) {
    Host& host = host_for("RegisterDataFunc");
    host.register_content_ = register_content;
    host.record(RegisterDataFuncCall{register_content});
    if (host.options_.delivery == Delivery::DuringRegisterDataFunc)
      host.register_content();
  }

  OZA_CALLED_BY_MODULE static std::uint32_t RegisterAccessory(
      std::int32_t accessory_value, ObjectNode* model, TextureList* textures,
      const AccessoryAttributes* attributes, const char* name, const char* description) {
    Host& host = host_for("RegisterAccessory");
    const ArgumentCheck check("RegisterAccessory");
    check.list("a texture list", textures);
    check.bytes("attributes", attributes, sizeof *attributes);
    check.text("a name", name);
    check.text("a description", description);
    const std::uint32_t result = 0xACC0 + ++host.accessory_calls_;
    host.record(RegisterAccessoryCall{accessory_value, model, textures, attributes, name,
                                      description, result, seen(*textures), *attributes, name,
                                      description});
    return result;
  }

  OZA_CALLED_BY_MODULE static void AccessoryFollowUp(std::uint32_t accessory) {
    host_for("AccessoryFollowUp").record(AccessoryFollowUpCall{accessory});
  }

  OZA_CALLED_BY_MODULE static void AddChaoType(ChaoTypeRecord* record) {
    Host& host = host_for("AddChaoType");
    const ArgumentCheck check("AddChaoType");
    check.bytes("a record", record, sizeof *record);
    check.text("a record's texture list name", record->texture_list_name);
    check.text("a record's type name", record->type_name);
    host.record(AddChaoTypeCall{record, *record, record->texture_list_name, record->type_name});
  }

  OZA_CALLED_BY_MODULE static void RegisterTextureList(const char* name, TextureList* list) {
    Host& host = host_for("RegisterTextureList");
    const ArgumentCheck check("RegisterTextureList");
    check.text("a name", name);
    check.list("a texture list", list);
    host.record(RegisterTextureListCall{name, list, name, seen(*list)});
  }

  // HostMessage outlives the hosts: with none alive, a message goes nowhere.
  OZA_CALLED_BY_MODULE static void HostMessage(const char* text) {
    if (current == nullptr)
      return;
    ArgumentCheck("HostMessage").text("a message", text);
    current->record(HostMessageCall{text});
  }

  // What a report shows of a list that the check passed.
  static TextureListSeen seen(const TextureList& list) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(list.entries);
    return {list.count, std::all_of(bytes, bytes + std::size_t{list.count} * sizeof(TextureEntry),
                                    [](std::uint8_t byte) { return byte == 0; })};
  }
};

}  // namespace oza::host
