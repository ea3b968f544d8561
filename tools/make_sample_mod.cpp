// Writes a sample mod folder: the four model files that the mod loads from its
// "gd_PC" subfolder, each a small valid model made by the project's writer.
// The build runs it so that the tools have a folder to show with no argument.

#include <array>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "model_writer.h"

namespace {

struct SampleFile {
  std::string_view name;  // also the model's label prefix
  oza::ModelFormat format;
};

// One file of each format and a second SA2B one, so that a run shows all three.
constexpr std::array<SampleFile, 4> kSampleFiles{{
    {"OzaTorvikChao", oza::FormatSa2b},
    {"OzaTorvikShoes", oza::FormatSa2},
    {"OzaPelliChao", oza::FormatSa2b},
    {"OzaPelliJewel", oza::FormatSa1},
}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_sample_mod FOLDER (writes FOLDER/gd_PC/*.sa2mdl)\n";
    return 2;
  }
  try {
    const std::filesystem::path models = std::filesystem::path(argv[1]) / "gd_PC";
    std::filesystem::create_directories(models);
    for (const SampleFile& file : kSampleFiles) {
      const std::filesystem::path path = models / (std::string(file.name) + ".sa2mdl");
      oza::write_bytes(path.string(), oza::sample_model_file(file.format, file.name));
    }
  } catch (const std::exception& error) {
    std::cerr << "make_sample_mod: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
