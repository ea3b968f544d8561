#pragma once
// Loads one model file into memory that the reader owns, relocates its node
// tree in place and indexes its chunk list.
//
// Whatever the file holds, construction throws nothing and never reads or
// writes outside the memory that the reader allocated: a file that breaks the
// format's limits stops the load with `root` null, and `problem` says why.

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "load_problem.h"
#include "model_format.h"
#include "model_nodes.h"
#include "relocated_set.h"
#include "text_hash.h"

namespace oza {

class WalkObserver;

// A copy of the file's bytes from file offset `first` on, as stored.
struct FileBytes {
  std::uint64_t first = 0;
  std::uint64_t size = 0;
  std::unique_ptr<std::uint8_t[]> bytes;
};

class ModelFileReader {
 public:
  using Block = std::shared_ptr<std::uint8_t[]>;

  // Opens the file at `path` (handed to the file system unchanged), loads it
  // and closes it. An `observer`, if given, watches the walk of this load.
  explicit ModelFileReader(const std::string& path, WalkObserver* observer = nullptr) noexcept;
  // Loads a model file from a binary stream standing at its header.
  explicit ModelFileReader(std::istream& stream, WalkObserver* observer = nullptr) noexcept;

  // The tree's addresses point into blocks that this reader owns.
  ModelFileReader(const ModelFileReader&) = delete;
  ModelFileReader& operator=(const ModelFileReader&) = delete;

  ModelFormat format = FormatNone;
  ObjectNode* root = nullptr;
  std::string author;
  std::string tool;
  std::string description;
  std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint8_t*>> metadata;
  // Every text of the lists and label maps is a view into bytes that the
  // reader holds once, however many entries name it.
  std::unordered_map<std::uint32_t, std::string_view, AddressHash> labels_by_address;
  std::unordered_map<HeldText, std::uint32_t, TextHash, TextEqual> labels_by_name;
  std::vector<Block> owned_blocks;
  RelocatedSet relocated;                    // what the relocation walk has found; empty outside it
  std::vector<std::string_view> animations;  // in file order
  std::vector<std::string_view> morphs;      // in file order

  // Empty when the file loaded whole; otherwise why the load stopped (then
  // `root` is null) or why the chunk list was cut short (then `root` stays).
  std::optional<LoadProblem> problem;

  // The data block, owned_blocks.front() once allocated.
  std::uint8_t* data_block() const { return data_block_; }
  std::uint32_t data_block_size() const { return data_block_size_; }
  // The data block's address minus 16: adding a stored file offset gives the
  // address of that offset in memory (modulo 2^32).
  std::uint32_t relocation_base() const;

  // What one drawing of the loaded tree costs the game (relocation_walk.h): the
  // most nodes on a path of child and sibling steps from the root, and the
  // records and elements read. 0 when the tree did not load.
  std::uint32_t tree_nesting() const { return tree_nesting_; }
  std::uint32_t tree_reads() const { return tree_reads_; }

  // What the views of the lists and label maps point into: one or two copies
  // of the file's bytes (the chunk list on, or the whole file when a text lies
  // before it); none when the chunk list gave no list entry or label.
  const std::vector<FileBytes>& text_bytes() const { return text_bytes_; }

 private:
  void Load(std::istream& stream, WalkObserver* observer);
  void Abandon(const char* why) noexcept;
  void DropChunkList() noexcept;
  void NoteOutOfMemory(const char* why) noexcept;
  bool LoadHeader(std::istream& stream);

  class Walk;  // the relocation walk of a load (relocation_walk.h)

  class ChunkList;  // the chunk list of a load (chunks.h)
  void ReadChunkList(std::istream& stream, std::uint32_t base, WalkObserver* observer);

  bool Stop(ProblemKind kind, std::optional<std::uint32_t> offset, std::string message);
  void Note(ProblemKind kind, std::optional<std::uint32_t> offset, std::string message);

  std::uint8_t* data_block_ = nullptr;
  std::uint32_t data_block_size_ = 0;
  std::uint32_t root_offset_ = 0;
  std::uint32_t chunk_list_offset_ = 0;
  std::uint64_t file_size_ = 0;
  std::uint32_t tree_nesting_ = 0;
  std::uint32_t tree_reads_ = 0;
  std::vector<FileBytes> text_bytes_;
};

}  // namespace oza
