#include "reader_checks.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "game_view.h"
#include "hex.h"
#include "model_format.h"
#include "relocation_walk.h"

namespace oza {

namespace {

// The chunks as they stand in the file, walked apart from the reader: for each
// tag, where its payloads start and how long they are, in file order.
std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, std::uint32_t>>> chunks_of(
    std::span<const std::uint8_t> file, std::uint64_t chunk_list) {
  std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, std::uint32_t>>> chunks;
  const auto u32 = [&](std::uint64_t at) {
    std::uint32_t value;
    std::memcpy(&value, file.data() + at, 4);
    return value;
  };
  for (std::uint64_t at = chunk_list; at <= file.size() && file.size() - at >= 8;) {
    const std::uint32_t tag = u32(at);
    const std::uint32_t size = u32(at + 4);
    if (tag == kEndTag)
      break;
    chunks[tag].emplace_back(at + 8, size);
    at += 8 + std::uint64_t{size};
  }
  return chunks;
}

// The hashes of any range of the file in constant time, from prefix hashes
// made in one pass: the labels' hashes are checked apart from the reader's
// own index.
class FileHashes {
 public:
  explicit FileHashes(std::span<const std::uint8_t> file) {
    for (int k = 0; k < 2; ++k) {
      const std::uint64_t base = hash_keys().base[k];
      prefix_[k].assign(file.size() + 1, 0);
      power_[k].assign(file.size() + 1, 1);
      for (std::size_t i = 0; i < file.size(); ++i) {
        prefix_[k][i + 1] = (multiply_mod(prefix_[k][i], base) + file[i]) % kHashModulus;
        power_[k][i + 1] = multiply_mod(power_[k][i], base);
      }
    }
  }

  // The text of `length` bytes at file offset `at` as a map key.
  HeldText held(std::string_view text, std::uint64_t at) const {
    HeldText held{text, {}};
    for (int k = 0; k < 2; ++k) {
      const std::uint64_t shifted = multiply_mod(prefix_[k][at], power_[k][text.size()]);
      held.hash[k] = (prefix_[k][at + text.size()] + kHashModulus - shifted) % kHashModulus;
    }
    return held;
  }

 private:
  std::vector<std::uint64_t> prefix_[2];
  std::vector<std::uint64_t> power_[2];
};

// The length of the text at `at`, up to the first zero byte; nothing when the
// file ends first.
std::optional<std::uint64_t> text_length(std::span<const std::uint8_t> file, std::uint64_t at) {
  if (at >= file.size())
    return std::nullopt;
  const void* zero = std::memchr(file.data() + at, 0, file.size() - at);
  if (zero == nullptr)
    return std::nullopt;
  return static_cast<const std::uint8_t*>(zero) - (file.data() + at);
}

}  // namespace

std::uint64_t bytes_held_by_fields(const ModelFileReader& reader) {
  std::uint64_t held =
      reader.author.capacity() + reader.tool.capacity() + reader.description.capacity();
  for (const FileBytes& copy : reader.text_bytes())
    held += copy.size;
  for (const auto& [tag, entry] : reader.metadata)
    held += entry.first;
  // Each block has its handle and the handle's shared count.
  held += reader.owned_blocks.size() * 2 * sizeof(ModelFileReader::Block);
  held += (reader.animations.capacity() + reader.morphs.capacity()) * sizeof(std::string_view);
  const auto map_bytes = [](const auto& map) {
    using Entry = typename std::decay_t<decltype(map)>::value_type;
    return map.size() * (sizeof(Entry) + sizeof(void*)) + map.bucket_count() * sizeof(void*);
  };
  held += map_bytes(reader.metadata) + map_bytes(reader.labels_by_address) +
          map_bytes(reader.labels_by_name);
  return held;
}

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

  const std::uint64_t held = bytes_held_by_fields(reader);
  if (held > kKeptPerFileByte * file.size() + kKeptBeyondFile) {
    fail("the reader holds " + hex(held) + " bytes for a file of " + hex(file.size()) +
         ", more than 16 per file byte and 64 KiB");
  }

  // Texts, apart from where the reader says they came from. The copies that
  // the views point into must hold the file's bytes; each view must then lie
  // in one and end just before the first zero byte after its start.
  for (const FileBytes& copy : reader.text_bytes()) {
    if (copy.first > file.size() || copy.size != file.size() - copy.first ||
        !std::equal(copy.bytes.get(), copy.bytes.get() + copy.size, file.begin() + copy.first)) {
      fail("a copy of the file's bytes that differs from the file");
    }
  }
  // Where each view starts in the file, by where it ends; the texts that end
  // at one zero byte are suffixes of one run, so a search of each run from the
  // earliest start for a zero byte checks them all, in one pass over the file.
  std::map<std::uint64_t, std::uint64_t> earliest_start;
  // The file offset of a view's text, when the view lies in a copy of the
  // file and ends at a zero byte.
  const auto file_offset = [&](std::string_view text) -> std::optional<std::uint64_t> {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    for (const FileBytes& copy : reader.text_bytes()) {
      const std::uint8_t* bytes = copy.bytes.get();
      if (data < bytes || data > bytes + copy.size || text.size() > copy.size - (data - bytes))
        continue;
      const std::uint64_t at = copy.first + (data - bytes);
      const std::uint64_t end = at + text.size();
      if (end >= file.size() || file[end] != 0)
        return std::nullopt;
      const auto [entry, added] = earliest_start.emplace(end, at);
      entry->second = std::min(entry->second, at);
      return at;
    }
    return std::nullopt;
  };
  for (const auto* names : {&reader.animations, &reader.morphs}) {
    for (const std::string_view name : *names) {
      if (!file_offset(name))
        fail("a name that the file does not hold: " + std::string(name));
    }
  }
  if (!reader.labels_by_name.empty() || !reader.labels_by_address.empty()) {
    const FileHashes hashes(file);
    for (const auto& [address, name] : reader.labels_by_address) {
      const std::optional<std::uint64_t> at = file_offset(name);
      if (!at)
        fail("a label that the file does not hold: " + std::string(name));
      else if (!reader.labels_by_name.contains(hashes.held(name, *at)))
        fail("a label missing by name: " + std::string(name));
    }
    for (const auto& [name, address] : reader.labels_by_name) {
      const std::optional<std::uint64_t> at = file_offset(name.text);
      if (!at) {
        fail("a label that the file does not hold: " + std::string(name.text));
      } else if (!TextEqual()(hashes.held(name.text, *at), name)) {
        fail("a label whose hashes are not its text's: " + std::string(name.text));
      }
    }
  }
  for (const auto& [end, start] : earliest_start) {
    if (std::memchr(file.data() + start, 0, end - start) != nullptr)
      fail("a text that runs past a zero byte of the file");
  }

  // The three texts and the metadata blocks come from chunks of their tag:
  // each must be what one of them holds.
  const auto chunks =
      chunks_of(file, reader.root != nullptr ? std::uint64_t{reader.data_block_size()} + 16 : 0);
  const auto from_a_chunk = [&](std::uint32_t tag, std::span<const std::uint8_t> bytes, bool text) {
    const auto found = chunks.find(tag);
    if (found == chunks.end())
      return false;
    for (auto chunk = found->second.rbegin(); chunk != found->second.rend(); ++chunk) {
      const std::uint64_t at = chunk->first;
      const std::optional<std::uint64_t> length =
          text ? text_length(file, at) : std::optional<std::uint64_t>(chunk->second);
      if (length && *length == bytes.size() && at <= file.size() && file.size() - at >= *length &&
          std::equal(bytes.begin(), bytes.end(), file.begin() + at)) {
        return true;
      }
    }
    return false;
  };
  const std::pair<std::uint32_t, const std::string*> texts[] = {
      {kAuthorTag, &reader.author},
      {kToolTag, &reader.tool},
      {kDescriptionTag, &reader.description}};
  for (const auto& [tag, text] : texts) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    if (!text->empty() && !from_a_chunk(tag, {bytes, text->size()}, true))
      fail("a text that the file does not hold: " + *text);
  }
  for (const auto& [tag, entry] : reader.metadata) {
    const std::uint32_t length = entry.first;
    const std::uint8_t* bytes = entry.second;
    const bool owned = std::any_of(reader.owned_blocks.begin(), reader.owned_blocks.end(),
                                   [&](const auto& owned) { return owned.get() == bytes; });
    if (!owned)
      fail("a metadata block that the reader does not own");
    if (!from_a_chunk(tag, {bytes, length}, false))
      fail("a metadata block that the file does not hold");
  }

  // A gathered order is the one the walk entered the nodes in, as far as it
  // got: all of it when the tree loaded.
  const std::vector<std::uint32_t>& gathered = walk.gathered;
  if (!gathered.empty() && (walk.nodes.size() > gathered.size() ||
                            !std::equal(walk.nodes.begin(), walk.nodes.end(), gathered.begin()) ||
                            (reader.root != nullptr && walk.nodes.size() != gathered.size()))) {
    fail("the walk entered the nodes in another order than the one it gathered");
  }
  for (std::string& line : gathering_differences(file))
    fail(std::move(line));
  return broken;
}

namespace {

// What a load shows, its addresses made file offsets again, so that two
// loads of one file, whose blocks lie at different addresses, compare equal.
struct Shown {
  ModelFormat format;
  std::optional<LoadProblem> problem;
  std::optional<std::uint32_t> root;
  std::uint32_t nesting;
  std::uint32_t reads;
  std::vector<std::uint8_t> block;  // each rewritten field as the offset it designates
  WalkRecord walk;
  std::string author, tool, description;
  std::vector<std::string> animations, morphs;
  std::map<std::uint32_t, std::string> labels_by_offset;
  std::map<std::string, std::uint32_t> offsets_by_label;
  std::map<std::uint32_t, std::vector<std::uint8_t>> metadata;
};

Shown shown(std::span<const std::uint8_t> file, Gathering gathering) {
  set_gathering(gathering);
  Shown shown{};
  const std::unique_ptr<ModelFileReader> reader = load_from_memory(file, shown.walk);
  set_gathering(Gathering::BySize);
  const std::uint32_t base = reader->relocation_base();
  shown.format = reader->format;
  shown.problem = reader->problem;
  if (reader->root != nullptr)
    shown.root = kDataBlockOffset +
                 static_cast<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(reader->root) -
                                            reader->data_block());
  shown.nesting = reader->tree_nesting();
  shown.reads = reader->tree_reads();
  if (reader->data_block() != nullptr) {
    shown.block.assign(reader->data_block(), reader->data_block() + reader->data_block_size());
    for (const auto& [field, target] : shown.walk.references) {
      std::uint32_t value;
      std::memcpy(&value, shown.block.data() + (field - kDataBlockOffset), sizeof value);
      value -= base;
      std::memcpy(shown.block.data() + (field - kDataBlockOffset), &value, sizeof value);
    }
  }
  shown.author = reader->author;
  shown.tool = reader->tool;
  shown.description = reader->description;
  shown.animations.assign(reader->animations.begin(), reader->animations.end());
  shown.morphs.assign(reader->morphs.begin(), reader->morphs.end());
  for (const auto& [address, name] : reader->labels_by_address)
    shown.labels_by_offset.emplace(address - base, name);
  for (const auto& [name, address] : reader->labels_by_name)
    shown.offsets_by_label.emplace(name.text, address - base);
  for (const auto& [tag, entry] : reader->metadata)
    shown.metadata.emplace(tag,
                           std::vector<std::uint8_t>(entry.second, entry.second + entry.first));
  return shown;
}

}  // namespace

std::vector<std::string> gathering_differences(std::span<const std::uint8_t> file) {
  const Shown gathered = shown(file, Gathering::Always);
  const Shown not_gathered = shown(file, Gathering::Never);
  std::vector<std::string> differences;
  const auto compare = [&](const char* what, const auto& with, const auto& without) {
    if (!(with == without))
      differences.push_back(std::string(what) + " differs with and without the walk's first pass");
  };
  compare("the format", gathered.format, not_gathered.format);
  compare("the problem", gathered.problem, not_gathered.problem);
  compare("the root", gathered.root, not_gathered.root);
  compare("the tree's nesting", gathered.nesting, not_gathered.nesting);
  compare("the tree's reads", gathered.reads, not_gathered.reads);
  compare("the data block", gathered.block, not_gathered.block);
  compare("the nodes entered", gathered.walk.nodes, not_gathered.walk.nodes);
  compare("the models entered", gathered.walk.models, not_gathered.walk.models);
  compare("the references rewritten", gathered.walk.references, not_gathered.walk.references);
  compare("the extents entered", gathered.walk.extents, not_gathered.walk.extents);
  const auto chunk_list = [](const WalkRecord& walk) {
    std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint32_t>> chunks;
    for (const WalkRecord::Chunk& chunk : walk.chunks)
      chunks.emplace_back(chunk.tag, chunk.offset, chunk.size);
    return chunks;
  };
  compare("the chunks read", chunk_list(gathered.walk), chunk_list(not_gathered.walk));
  compare("the author", gathered.author, not_gathered.author);
  compare("the tool", gathered.tool, not_gathered.tool);
  compare("the description", gathered.description, not_gathered.description);
  compare("the animations", gathered.animations, not_gathered.animations);
  compare("the morphs", gathered.morphs, not_gathered.morphs);
  compare("the labels by offset", gathered.labels_by_offset, not_gathered.labels_by_offset);
  compare("the labels by name", gathered.offsets_by_label, not_gathered.offsets_by_label);
  compare("the metadata", gathered.metadata, not_gathered.metadata);
  return differences;
}

}  // namespace oza
