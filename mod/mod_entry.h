#pragma once
// The module's face to the game's mod loader: the exports `Init` and
// `SA2ModInfo`, and the model readers that Init creates and keeps.

#include <array>
#include <cstddef>
#include <cstdint>

#include "model_file_reader.h"

#ifdef _WIN32
#define OZA_EXPORT __declspec(dllexport)
#else
#define OZA_EXPORT
#endif

// The record that the mod loader reads from the export SA2ModInfo.
struct ModInfo {
  std::int32_t value;       // 8; what it means lies with the mod loader
  std::uint8_t unused[36];  // zero
};
static_assert(offsetof(ModInfo, unused) == 4);
static_assert(sizeof(ModInfo) == 40);

extern "C" {

OZA_EXPORT extern ModInfo SA2ModInfo;

// Called once by the mod loader with the mod's folder path. Looks up "CWE",
// loads the four model files from the folder's gd_PC subfolder into readers
// that live for the process, then hands RegisterContent to "CWE". Nothing it
// meets stops it or leaves it: a file that cannot be loaded leaves its reader
// empty, a reader that cannot be created stays null, and a missing "CWE" or
// export leaves the content unregistered.
//
// The loader passes more arguments; with cdecl the caller removes them, so
// Init declares only the one it reads.
OZA_EXPORT void Init(const char* folder) noexcept;

}  // extern "C"

namespace oza {

// One reader per model file, null until Init stores it. Never freed.
extern ModelFileReader* torvik_chao_model;
extern ModelFileReader* torvik_shoes_model;
extern ModelFileReader* pelli_chao_model;
extern ModelFileReader* pelli_jewel_model;

// A model file of the mod: the module state that keeps its reader, and the
// name that Init appends to the folder text as it is.
struct ModelFileSlot {
  const char* state_name;
  ModelFileReader** reader;
  const char* stored_name;
};

// In the order Init loads them.
inline constexpr std::array<ModelFileSlot, 4> kModelFileSlots{{
    {"torvik_chao_model", &torvik_chao_model, "\\gd_PC\\OzaTorvikChao.sa2mdl"},
    {"torvik_shoes_model", &torvik_shoes_model, "\\gd_PC\\OzaTorvikShoes.sa2mdl"},
    {"pelli_chao_model", &pelli_chao_model, "\\gd_PC\\OzaPelliChao.sa2mdl"},
    {"pelli_jewel_model", &pelli_jewel_model, "\\gd_PC\\OzaPelliJewel.sa2mdl"},
}};

}  // namespace oza
