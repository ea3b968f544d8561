// Writes model files for the schema test (tests/schema/check_outputs.py)
// whose inspect --json output holds what the sample mod's files leave out: a
// rich file of each format, every kind of field filled, and one whose texts
// are too long to be shown whole, so that every "_length" field appears.

#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include "model_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: schema_test_files FOLDER\n";
    return 2;
  }
  try {
    const std::string folder = argv[1];
    for (const auto& [format, name] :
         {std::pair{oza::FormatSa1, "rich-sa1"}, std::pair{oza::FormatSa2, "rich-sa2"},
          std::pair{oza::FormatSa2b, "rich-sa2b"}})
      oza::write_bytes(folder + "/" + name + ".sa2mdl", oza::rich_model_file(format));

    oza::ModelWriter writer(oza::FormatSa1);
    const std::uint32_t root = writer.add_node();
    writer.set_root(root);
    const std::string long_text(300, 'x');
    writer.add_label_chunk({{root, long_text}});
    writer.add_name_chunk(oza::kAnimationTag, {long_text, "idle.saanim"});
    writer.add_name_chunk(oza::kMorphTag, {long_text});
    writer.add_text_chunk(oza::kAuthorTag, long_text);
    writer.add_text_chunk(oza::kToolTag, long_text);
    writer.add_text_chunk(oza::kDescriptionTag, long_text);
    oza::write_bytes(folder + "/long-texts.sa2mdl", writer.bytes());
  } catch (const std::exception& error) {
    std::cerr << "schema_test_files: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
