#pragma once
// The chunk list of a model file, read into the reader's chunk-derived fields.
//
// The bytes of a model file that the chunk list reads: the rest of the file
// from the chunk list offset on, read with one call, and (rarely, when a name
// offset points back into the header or the data block) the whole file as
// stored, read again from the stream once.
//
// Texts are handed out as views into these bytes, so that a text named by many
// entries is held once; where a text ends and what it hashes to cost constant
// time whatever its length (TextIndex).

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_view.h"
#include "model_file_reader.h"
#include "text_hash.h"

namespace oza {

class TextIndex;

class ChunkSource {
 public:
  // Reads the file from `first` (where `stream` stands) to `file_size`. If
  // fewer bytes come, the file ends where they end.
  ChunkSource(std::istream& stream, std::uint64_t first, std::uint64_t file_size);
  ~ChunkSource();

  std::uint64_t end() const { return tail_.end_offset(); }
  bool contains(std::uint64_t position, std::uint64_t length) const {
    return tail_.contains(position, length);
  }

  // The 32-bit value at `position`, or nothing when the file ends first.
  // Inline: the label list reads two for each label.
  std::optional<std::uint32_t> u32(std::uint64_t position) const {
    if (!contains(position, 4))
      return std::nullopt;
    return tail_.read_u32(position);
  }
  // The `length` bytes at `position`, which the caller has checked lie in the
  // tail.
  std::span<const std::uint8_t> bytes(std::uint64_t position, std::uint64_t length) const {
    return tail_.range(position, length);
  }

  // The zero-terminated text at `position`, without its zero byte, and its
  // hashes when `with_hashes`; nothing when the file ends before a zero byte
  // (or its earlier bytes cannot be read again). The view lasts as long as the
  // bytes that take_held() hands over.
  std::optional<HeldText> text(std::uint64_t position, bool with_hashes);

  // The bytes that the views handed out point into; none when there were no
  // views.
  std::vector<FileBytes> take_held();

 private:
  // A copy of the file's bytes from `first` on, and its index once a text
  // has been looked for in it.
  struct Copy {
    FileBytes file;
    std::unique_ptr<TextIndex> index;
    bool viewed = false;
  };
  static Copy read_tail(std::istream& stream, std::uint64_t first, std::uint64_t file_size);
  // The copy that holds `position`, with its index; null when the file's
  // earlier bytes cannot be read again.
  Copy* copy_holding(std::uint64_t position);

  std::istream& stream_;
  Copy tail_copy_;
  ByteView tail_;
  Copy whole_;  // the whole file, read when a text lies before the tail
  bool whole_unreadable_ = false;
  // The last text hashed: lists name one text many times in a row, and a
  // long text's hash, though constant in time, takes hundreds of steps.
  std::optional<std::pair<std::uint64_t, HeldText>> last_hashed_;
};

// Reads the chunk list into the reader's chunk-derived fields: author, tool,
// description, the animation and morph names, the label maps, and every other
// chunk as metadata, each in a block of its own appended to owned_blocks. A
// part of the reader's loading sequence that changes nothing else of it.
class ModelFileReader::ChunkList {
 public:
  // The list starts at `first` (where `stream` stands) and the file ends at
  // `file_size`; `base` is the relocation base, which label addresses add to.
  // An `observer`, if given, is told of each whole chunk.
  ChunkList(ModelFileReader& reader, std::istream& stream, std::uint64_t first,
            std::uint64_t file_size, std::uint32_t base, WalkObserver* observer);

  // Reads chunk after chunk up to the END marker: nothing then, else why the
  // list was cut short (the fields keep what came before).
  std::optional<LoadProblem> Read();

  // The bytes that the texts in the fields view.
  std::vector<FileBytes> take_held() { return source_.take_held(); }

 private:
  bool ReadNameList(std::uint64_t payload, std::vector<std::string_view>& names);
  std::size_t LabelsInPayload(std::uint64_t payload, std::uint32_t size) const;
  bool ReadLabels(std::uint64_t payload, std::uint32_t size);
  std::optional<HeldText> ReadText(std::uint64_t position, bool with_hashes);
  // Keeps the first problem: a name outside the file ends its list, and
  // reading goes on with the next chunk.
  void Note(ProblemKind kind, std::uint64_t offset, std::string message);

  ModelFileReader& reader_;
  ChunkSource source_;
  const std::uint64_t first_;
  const std::uint32_t base_;
  WalkObserver* const observer_;
  std::optional<LoadProblem> problem_;
};

}  // namespace oza
