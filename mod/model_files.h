#pragma once
// The mod's model files: the one list of them. The module loads them in this
// order, and everything else that names them derives from this table: the
// sample mod folder, modhost and the tests; a test holds the installed
// gd_PC/README.txt (mod/gd_PC/) to it. It holds no addresses, so that 64-bit
// tools and tests use it too; the module keeps each file's reader at the
// file's position (mod_entry.h).

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace oza {

// A model file, by its position in kModelFiles.
enum ModelFile : std::size_t { TorvikChao, TorvikShoes, PelliChao, PelliJewel };

struct ModelFileEntry {
  ModelFile file;
  std::string_view reader_name;  // how modhost and the tests name model_readers[file]
  std::string_view stored_name;  // what Init appends to the folder text as it is
};

// In the order Init loads them.
inline constexpr auto kModelFiles = std::to_array<ModelFileEntry>({
    {TorvikChao, "torvik_chao_model", "\\gd_PC\\OzaTorvikChao.sa2mdl"},
    {TorvikShoes, "torvik_shoes_model", "\\gd_PC\\OzaTorvikShoes.sa2mdl"},
    {PelliChao, "pelli_chao_model", "\\gd_PC\\OzaPelliChao.sa2mdl"},
    {PelliJewel, "pelli_jewel_model", "\\gd_PC\\OzaPelliJewel.sa2mdl"},
});

// How many there are, in words, as modhost's help and gd_PC/README.txt say.
inline constexpr std::string_view kModelFileCountWord = [] {
  constexpr std::string_view kWords[] = {"zero", "one",   "two",   "three", "four", "five",
                                         "six",  "seven", "eight", "nine",  "ten"};
  static_assert(kModelFiles.size() < std::size(kWords), "no word for the count of kModelFiles");
  return kWords[kModelFiles.size()];
}();

consteval bool each_file_at_its_position() {
  for (std::size_t i = 0; i < kModelFiles.size(); ++i) {
    if (kModelFiles[i].file != i)
      return false;
  }
  return true;
}
static_assert(each_file_at_its_position(), "kModelFiles lists the files in ModelFile order");

}  // namespace oza
