#pragma once
// The module's face to the game's mod loader: the exports `Init` and
// `SA2ModInfo`, and the model readers that Init creates and keeps.

#include <array>
#include <cstddef>
#include <cstdint>

#include "model_file_reader.h"
#include "model_files.h"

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
// loads the mod's model files (kModelFiles) into readers that live for the
// process, then hands RegisterContent to "CWE". Nothing it meets stops it or
// leaves it: a file that cannot be loaded leaves its reader empty, a reader
// that cannot be created stays null, and a missing "CWE" or export leaves the
// content unregistered.
//
// The loader passes more arguments; with cdecl the caller removes them, so
// Init declares only the one it reads.
OZA_EXPORT void Init(const char* folder) noexcept;

}  // extern "C"

namespace oza {

// One reader per model file, at the file's position in kModelFiles, null
// until Init stores it. Never freed.
extern std::array<ModelFileReader*, kModelFiles.size()> model_readers;

}  // namespace oza
