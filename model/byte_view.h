#pragma once
// Bounds-checked little-endian access to the data block, addressed by file
// offset. Every read and write of the block goes through here.

#include <cstdint>
#include <cstring>

#include "model_format.h"

namespace oza {

// The data block as the walk sees it: bytes that begin at file offset 16.
// Positions are file offsets. The walk checks each record against the block
// before it uses its fields; should a caller's check ever be wrong, an access
// that would leave the block still reads 0 or writes nothing.
class BlockView {
 public:
  BlockView(std::uint8_t* bytes, std::uint32_t size) : bytes_(bytes), size_(size) {}

  std::uint8_t* bytes() const { return bytes_; }
  std::uint32_t size() const { return size_; }
  std::uint64_t end_offset() const { return std::uint64_t{kDataBlockOffset} + size_; }

  // True when the `length` bytes at file offset `offset` all lie in the block;
  // a length of 0 still needs `offset` to name a byte of the block.
  bool contains(std::uint64_t offset, std::uint64_t length) const {
    if (offset < kDataBlockOffset)
      return false;
    const std::uint64_t start = offset - kDataBlockOffset;
    return start < size_ && length <= size_ - start;
  }

  std::uint8_t* at(std::uint32_t offset) const { return bytes_ + (offset - kDataBlockOffset); }
  std::uint32_t offset_of(const void* pointer) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(pointer) - bytes_) +
           kDataBlockOffset;
  }

  std::uint8_t read_u8(std::uint64_t offset) { return read<std::uint8_t>(offset); }
  std::uint16_t read_u16(std::uint64_t offset) { return read<std::uint16_t>(offset); }
  std::uint32_t read_u32(std::uint64_t offset) { return read<std::uint32_t>(offset); }

  void write_u32(std::uint64_t offset, std::uint32_t value) {
    if (!contains(offset, sizeof value))
      return;
    std::memcpy(bytes_ + (offset - kDataBlockOffset), &value, sizeof value);
  }

 private:
  template <class T>
  T read(std::uint64_t offset) {
    T value{};
    if (!contains(offset, sizeof value))
      return value;
    std::memcpy(&value, bytes_ + (offset - kDataBlockOffset), sizeof value);
    return value;
  }

  std::uint8_t* bytes_;
  std::uint32_t size_;
};

}  // namespace oza
