#include "reader_checks.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string_view>

#include "game_view.h"

namespace oza {

namespace {

// True when `text` and a zero byte stand somewhere in the file, so it was not
// read from outside it.
bool file_holds_text(std::span<const std::uint8_t> file, std::string_view text) {
  std::vector<std::uint8_t> needle(text.begin(), text.end());
  needle.push_back(0);
  return std::search(file.begin(), file.end(), needle.begin(), needle.end()) != file.end();
}

}  // namespace

std::unique_ptr<ModelFileReader> load_from_memory(std::span<const std::uint8_t> file,
                                                  WalkRecord& walk) {
  std::istringstream stream(std::string(file.begin(), file.end()));
  return std::make_unique<ModelFileReader>(stream, &walk);
}

std::vector<std::string> reader_invariant_violations(const ModelFileReader& reader,
                                                     const WalkRecord& walk,
                                                     std::span<const std::uint8_t> file) {
  std::vector<std::string> broken;
  const auto fail = [&](std::string line) { broken.push_back(std::move(line)); };

  if (!reader.relocated.empty())
    fail("relocated is not empty after the load");

  const std::uint8_t* block = reader.data_block();
  const std::uint32_t size = reader.data_block_size();
  if (reader.root != nullptr) {
    const auto* root = reinterpret_cast<const std::uint8_t*>(reader.root);
    if (reader.format == FormatNone)
      fail("a root without a format");
    if (reader.owned_blocks.empty() || reader.owned_blocks.front().get() != block) {
      fail("the data block is not the first owned block");
    }
    if (block == nullptr || root < block || size < sizeof(ObjectNode) ||
        root > block + (size - sizeof(ObjectNode))) {
      fail("root does not point to a whole node inside the data block");
    }
  } else if (!reader.problem) {
    fail("no root and no problem");
  }
  if (reader.problem &&
      (problem_kind_name(reader.problem->kind) == "unknown" || reader.problem->message.empty())) {
    fail("a problem without a kind's name or a message");
  }

  if (block != nullptr) {
    const std::uint32_t base = reader.relocation_base();
    for (const auto& [field, target] : walk.references) {
      if (field < 16 || field - 16 > size || size - (field - 16) < 4) {
        fail("a rewritten field lies outside the data block");
        continue;
      }
      if (target < 16 || target - 16 >= size)
        fail("a rewritten reference leaves the data block");
      std::uint32_t value;
      std::memcpy(&value, block + (field - 16), sizeof value);
      if (value != base + target)
        fail("a rewritten field does not hold its target's address");
    }
    // Records never share bytes, so no rewrite touches a field rewritten
    // before: the first would no longer hold what the game is to follow.
    std::vector<std::uint32_t> fields;
    for (const auto& reference : walk.references)
      fields.push_back(reference.first);
    std::sort(fields.begin(), fields.end());
    if (std::adjacent_find(fields.begin(), fields.end(), [](std::uint32_t a, std::uint32_t b) {
          return b - a < 4;
        }) != fields.end()) {
      fail("a rewrite changed a byte of a field rewritten before");
    }
    // Apart from the rewritten fields the block holds the file's bytes, so a
    // stray write inside the block, which AddressSanitizer cannot see, shows.
    if (file.size() >= 16 + std::size_t{size}) {
      std::vector<std::uint8_t> unwritten(block, block + size);
      for (const auto& [field, target] : walk.references) {
        if (field >= 16 && field - 16 <= size && size - (field - 16) >= 4)
          std::memcpy(unwritten.data() + (field - 16), file.data() + field, 4);
      }
      if (!std::equal(unwritten.begin(), unwritten.end(), file.begin() + 16))
        fail("the walk changed a byte of the data block that it reported no rewrite of");
    }
  }

  for (std::string& line : game_view_violations(reader, file))
    fail("as the game reads the tree: " + line);

  for (const std::string* text : {&reader.author, &reader.tool, &reader.description}) {
    if (!text->empty() && !file_holds_text(file, *text))
      fail("a text that the file does not hold: " + *text);
  }
  for (const auto* names : {&reader.animations, &reader.morphs}) {
    for (const std::string& name : *names) {
      if (!file_holds_text(file, name))
        fail("a name that the file does not hold: " + name);
    }
  }
  for (const auto& [address, name] : reader.labels_by_address) {
    if (!file_holds_text(file, name))
      fail("a label that the file does not hold: " + name);
    const auto by_name = reader.labels_by_name.find(name);
    if (by_name == reader.labels_by_name.end())
      fail("a label missing by name: " + name);
  }
  for (const auto& [tag, entry] : reader.metadata) {
    const std::uint32_t length = entry.first;
    const std::uint8_t* bytes = entry.second;
    const bool owned = std::any_of(reader.owned_blocks.begin(), reader.owned_blocks.end(),
                                   [&](const auto& owned) { return owned.get() == bytes; });
    if (!owned)
      fail("a metadata block that the reader does not own");
    if (length > file.size() ||
        std::search(file.begin(), file.end(), bytes, bytes + length) == file.end()) {
      fail("a metadata block that the file does not hold");
    }
  }
  return broken;
}

}  // namespace oza
