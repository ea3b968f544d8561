// The module's content and its registration with the extension. Every value
// here is a constant of the module; the model trees come from the readers
// that Init created.

#include "content.h"

#include <iterator>

#include "evolution.h"
#include "mod_entry.h"

namespace oza {

namespace {

// Each name text is shared by the chao type's record and the registration of
// its texture list.
constexpr char kTorvikTextureListName[] = "OzaTorvikChao";
constexpr char kPelliTextureListName[] = "OzaPelliChao";

// Passed to both RegisterAccessory calls; its meaning lies with the extension.
constexpr std::int32_t kAccessoryValue = 2;

// The extension receives pointers to the lists and may write to them.
constinit TextureEntry torvik_texture_entries[15]{};
constinit TextureList torvik_textures{torvik_texture_entries, std::size(torvik_texture_entries)};
constinit TextureEntry pelli_texture_entries[10]{};
constinit TextureList pelli_textures{pelli_texture_entries, std::size(pelli_texture_entries)};

constexpr AccessoryAttributes torvik_shoes_attributes{1500, 350, 0, -1, -1, 0};
constexpr AccessoryAttributes pelli_jewel_attributes{750, 250, 0, -1, -1, 0};

// The Torvik shoes' value from the latest RegisterAccessory call.
constinit std::uint32_t torvik_shoes_accessory = 0;

// A reader that could not be created counts as an empty one.
ObjectNode* root_of(ModelFile file) {
  const ModelFileReader* reader = model_readers[file];
  return reader != nullptr ? reader->root : nullptr;
}

}  // namespace

extern "C" void RegisterContent(ExtensionApi* api) noexcept {
  // Both records are complete before the first call into the extension.
  ChaoTypeRecord torvik{
      .model_root = root_of(TorvikChao),
      .zero_words = {},
      .texture_list_name = kTorvikTextureListName,
      .type_value_a = 8,
      .type_value_b = 0xFFFFFF00,
      .type_value_c = 1,
      .type_value_d = 0,
      .evolution_check = CheckTorvikEvolution,
      .type_value_e = 0,
      .type_name = "Torvik",
      .identifier = "cwe_Torvik",
  };
  ChaoTypeRecord pelli{
      .model_root = root_of(PelliChao),
      .zero_words = {},
      .texture_list_name = kPelliTextureListName,
      .type_value_a = 10,
      .type_value_b = 0xFFDD5544,
      .type_value_c = 1,
      .type_value_d = 0,
      .evolution_check = CheckPelliEvolution,
      .type_value_e = 0,
      .type_name = "Pelli",
      .identifier = "cwe_Pelli",
  };

  // The extension is foreign code: an exception from it stops here, never in
  // the host. (Tested with the Linux build only; what the real extension may
  // raise into the DLL is not known.)
  try {
    api->AddChaoType(&torvik);
    api->AddChaoType(&pelli);
    api->RegisterTextureList(kTorvikTextureListName, &torvik_textures);
    torvik_shoes_accessory = api->RegisterAccessory(kAccessoryValue, root_of(TorvikShoes),
                                                    &torvik_textures, &torvik_shoes_attributes,
                                                    "Torvik's Shoes", "Only fits Torvik Chao...");
    api->RegisterTextureList(kPelliTextureListName, &pelli_textures);
    api->RegisterAccessory(kAccessoryValue, root_of(PelliJewel), &pelli_textures,
                           &pelli_jewel_attributes, "Pelli's Jewel", "Head Jewel.");
    api->AccessoryFollowUp(torvik_shoes_accessory);
  } catch (...) {
  }
}

void bind_extension(platform::ModuleHandle extension_module) {
  if (extension_module == nullptr)
    return;  // "CWE" is not loaded: nothing to register with
  const platform::Procedure entry = platform::GetProcAddress(extension_module, "RegisterDataFunc");
  if (entry == nullptr)
    return;
  reinterpret_cast<RegisterDataFunc>(entry)(RegisterContent);
}

}  // namespace oza
