#pragma once
// What crosses the border between this module and the chao extension "CWE":
// the extension's table of routines and the forms of the routines that each
// side calls. The module is a 32-bit program: every address here is 32 bits
// wide, and every routine uses the compiler's default C calling convention
// for 32-bit x86, cdecl, which is also the extension's.

#include <cstddef>
#include <cstdint>

#include "model_nodes.h"

static_assert(sizeof(void*) == 4, "the module is a 32-bit program");

namespace oza {

struct AccessoryAttributes;
struct ChaoObject;
struct ChaoTypeRecord;
struct ExtensionApi;
struct TextureList;

// Answers whether `chao` evolves into the check's chao type: one byte, 1 yes,
// 0 no. The extension calls it through the address in a ChaoTypeRecord.
using EvolutionCheck = bool (*)(const ChaoObject* chao);
static_assert(sizeof(bool) == 1);

// The module's RegisterContent, which the extension calls with its table.
using RegisterContentCallback = void (*)(ExtensionApi* api);

// The extension's export "RegisterDataFunc". Its result is not used.
using RegisterDataFunc = void (*)(RegisterContentCallback register_content);

// The entries of the table that the module calls. Where the extension's
// result is not used, the form declares none.
using RegisterAccessoryEntry = std::uint32_t (*)(std::int32_t accessory_value, ObjectNode* model,
                                                 TextureList* textures,
                                                 const AccessoryAttributes* attributes,
                                                 const char* name, const char* description);
using AccessoryFollowUpEntry = void (*)(std::uint32_t accessory);
using AddChaoTypeEntry = void (*)(ChaoTypeRecord* record);
using RegisterTextureListEntry = void (*)(const char* name, TextureList* list);

// The extension's table of routine addresses, declared up to the last entry
// that the module calls. The module calls only these four, and relies on all
// four being set.
struct ExtensionApi {
  std::uint32_t other_entries_00[12];
  RegisterAccessoryEntry RegisterAccessory;
  std::uint32_t other_entry_34;
  AccessoryFollowUpEntry AccessoryFollowUp;
  std::uint32_t other_entries_3c[3];
  AddChaoTypeEntry AddChaoType;
  std::uint32_t other_entries_4c[6];
  RegisterTextureListEntry RegisterTextureList;
};
static_assert(offsetof(ExtensionApi, RegisterAccessory) == 0x30);
static_assert(offsetof(ExtensionApi, AccessoryFollowUp) == 0x38);
static_assert(offsetof(ExtensionApi, AddChaoType) == 0x48);
static_assert(offsetof(ExtensionApi, RegisterTextureList) == 0x64);
static_assert(sizeof(ExtensionApi) == 0x68);

}  // namespace oza
