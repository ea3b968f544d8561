#pragma once
// The content that the module adds through the extension: the records it
// hands over, the binding that gives the extension RegisterContent, and
// RegisterContent itself, which registers the two chao types, their texture
// lists and the two accessories.

#include <cstddef>
#include <cstdint>

#include "extension_api.h"
#include "model_nodes.h"
#include "platform.h"

namespace oza {

// The extension's; the module gives each entry zero in all its bytes.
struct TextureEntry {
  std::uint8_t bytes[12];
};
static_assert(sizeof(TextureEntry) == 12);

struct TextureList {
  TextureEntry* entries;
  std::uint32_t count;
};
static_assert(offsetof(TextureList, count) == 0x04);
static_assert(sizeof(TextureList) == 8);

// What the attributes mean lies with the extension; the module only passes
// its values.
struct AccessoryAttributes {
  std::int32_t attribute_a;
  std::int32_t attribute_b;
  std::int16_t attribute_c;
  std::int16_t attribute_d;
  std::int16_t attribute_e;
  std::int16_t attribute_f;
};
static_assert(offsetof(AccessoryAttributes, attribute_b) == 0x04);
static_assert(offsetof(AccessoryAttributes, attribute_c) == 0x08);
static_assert(offsetof(AccessoryAttributes, attribute_d) == 0x0A);
static_assert(offsetof(AccessoryAttributes, attribute_e) == 0x0C);
static_assert(offsetof(AccessoryAttributes, attribute_f) == 0x0E);
static_assert(sizeof(AccessoryAttributes) == 16);

// One chao type as the extension's AddChaoType takes it. The module builds it
// anew in each RegisterContent call; it is valid only during that call.
struct ChaoTypeRecord {
  ObjectNode* model_root;
  std::uint32_t zero_words[5];
  const char* texture_list_name;
  std::int32_t type_value_a;
  std::uint32_t type_value_b;
  std::int32_t type_value_c;
  std::uint32_t type_value_d;
  EvolutionCheck evolution_check;
  std::uint32_t type_value_e;
  const char* type_name;
  char identifier[32];  // the text, then zero bytes to the end
};
static_assert(offsetof(ChaoTypeRecord, zero_words) == 0x04);
static_assert(offsetof(ChaoTypeRecord, texture_list_name) == 0x18);
static_assert(offsetof(ChaoTypeRecord, type_value_a) == 0x1C);
static_assert(offsetof(ChaoTypeRecord, type_value_b) == 0x20);
static_assert(offsetof(ChaoTypeRecord, type_value_c) == 0x24);
static_assert(offsetof(ChaoTypeRecord, type_value_d) == 0x28);
static_assert(offsetof(ChaoTypeRecord, evolution_check) == 0x2C);
static_assert(offsetof(ChaoTypeRecord, type_value_e) == 0x30);
static_assert(offsetof(ChaoTypeRecord, type_name) == 0x34);
static_assert(offsetof(ChaoTypeRecord, identifier) == 0x38);
static_assert(sizeof(ChaoTypeRecord) == 88);

// Registers everything through `api`: both chao types, then each type's
// texture list followed by its accessory, then AccessoryFollowUp with the
// Torvik shoes' value. A reader that is missing or empty gives a null model.
// The table is used only during the call. An exception raised inside the
// extension ends the registration there and goes no further.
extern "C" void RegisterContent(ExtensionApi* api) noexcept;

// Hands RegisterContent to the extension: looks up the export
// "RegisterDataFunc" of `extension_module` and calls it once. Does nothing
// when the module handle is null or the export is missing.
void bind_extension(platform::ModuleHandle extension_module);

}  // namespace oza
