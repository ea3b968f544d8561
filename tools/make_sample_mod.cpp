// Writes a sample mod folder: each model file that the mod loads
// (model_files.h), a small valid model made by the project's writer. The build
// runs it so that the tools have a folder to show with no argument.

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "model_files.h"
#include "model_writer.h"

namespace {

// The files take these formats in turn: one of each format and a second SA2B
// one, so that a run shows all three.
constexpr std::array kSampleFormats{oza::FormatSa2b, oza::FormatSa2, oza::FormatSa2b,
                                    oza::FormatSa1};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_sample_mod FOLDER (writes FOLDER/gd_PC/*.sa2mdl)\n";
    return 2;
  }
  try {
    for (const oza::ModelFileEntry& file : oza::kModelFiles) {
      // The stored name read as Windows reads it: "\gd_PC\A.sa2mdl" is gd_PC/A.sa2mdl.
      std::string stored(file.stored_name);
      std::replace(stored.begin(), stored.end(), '\\', '/');
      const std::filesystem::path path = argv[1] + stored;
      std::filesystem::create_directories(path.parent_path());
      // The file's name is also the prefix of the model's labels.
      oza::write_bytes(path.string(),
                       oza::sample_model_file(kSampleFormats[file.file % kSampleFormats.size()],
                                              path.stem().string()));
    }
  } catch (const std::exception& error) {
    std::cerr << "make_sample_mod: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
