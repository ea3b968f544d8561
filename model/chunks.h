#pragma once
// The bytes of a model file that the chunk list reads: the rest of the file
// from the chunk list offset on, read with one call, and (rarely, when a name
// offset points back into the header or the data block) the file's earlier
// bytes as stored, read from the stream.

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "byte_view.h"

namespace oza {

class ChunkSource {
 public:
  // Reads the file from `first` (where `stream` stands) to `file_size`. If
  // fewer bytes come, the file ends where they end.
  ChunkSource(std::istream& stream, std::uint64_t first, std::uint64_t file_size);

  std::uint64_t end() const { return tail_.end_offset(); }
  bool contains(std::uint64_t position, std::uint64_t length) const {
    return tail_.contains(position, length);
  }

  // The 32-bit value at `position`, or nothing when the file ends first.
  std::optional<std::uint32_t> u32(std::uint64_t position) const;
  // The `length` bytes at `position`, which the caller has checked lie in the
  // tail.
  std::span<const std::uint8_t> bytes(std::uint64_t position, std::uint64_t length) const {
    return tail_.range(position, length);
  }

  // The zero-terminated text at `position`, without its zero byte, or nothing
  // when the file ends before a zero byte.
  std::optional<std::string> text(std::uint64_t position);

 private:
  std::istream& stream_;
  std::unique_ptr<std::uint8_t[]> tail_bytes_;  // not zeroed first: it is read over at once
  ByteView tail_;
};

}  // namespace oza
