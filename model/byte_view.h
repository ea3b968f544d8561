#pragma once
// Bounds-checked little-endian access to the bytes of a model file held in
// memory, addressed by file offset: the data block, and the rest of the file
// that the chunk list reads. Every read and write of them goes through here.

#include <cstdint>
#include <cstring>
#include <span>

#include "model_format.h"

namespace oza {

// The `size` bytes at `bytes`, which hold the file's bytes from file offset
// `first` on. Positions are file offsets.
class ByteView {
 public:
  ByteView(std::uint8_t* bytes, std::uint64_t first, std::uint64_t size)
      : bytes_(bytes), first_(first), size_(size) {}

  std::uint64_t first_offset() const { return first_; }
  std::uint64_t end_offset() const { return first_ + size_; }

  // True when the `length` bytes at `offset` all lie in the view (a length of
  // 0 fits at any offset from the first to the end). Subtracts from the
  // trusted size, in 64 bits, so that no offset or length read from a file
  // can make a sum wrap, on a 32-bit build too.
  bool contains(std::uint64_t offset, std::uint64_t length) const {
    return offset >= first_ && offset - first_ <= size_ && length <= size_ - (offset - first_);
  }

  // The accesses below expect their caller to have checked the bytes against
  // the view (outside_view() below says what happens when it has not).

  // The `length` bytes at `offset`; empty when they leave the view.
  std::span<std::uint8_t> range(std::uint64_t offset, std::uint64_t length) const {
    if (!checked(offset, length))
      return {};
    return {bytes_ + (offset - first_), static_cast<std::size_t>(length)};
  }
  std::uint32_t offset_of(const void* pointer) const {
    return static_cast<std::uint32_t>(first_ +
                                      (static_cast<const std::uint8_t*>(pointer) - bytes_));
  }

  // 0 when the value would leave the view.
  std::uint8_t read_u8(std::uint64_t offset) const { return read<std::uint8_t>(offset); }
  std::uint16_t read_u16(std::uint64_t offset) const { return read<std::uint16_t>(offset); }
  std::uint32_t read_u32(std::uint64_t offset) const { return read<std::uint32_t>(offset); }

  // Writes nothing when the value would leave the view.
  void write_u32(std::uint64_t offset, std::uint32_t value) const {
    if (checked(offset, sizeof value))
      std::memcpy(bytes_ + (offset - first_), &value, sizeof value);
  }

 private:
  bool checked(std::uint64_t offset, std::uint64_t length) const;

  template <class T>
  T read(std::uint64_t offset) const {
    T value{};
    if (checked(offset, sizeof value))
      std::memcpy(&value, bytes_ + (offset - first_), sizeof value);
    return value;
  }

  std::uint8_t* bytes_;
  std::uint64_t first_;
  std::uint64_t size_;
};

// The data block: the bytes from file offset 16 up to the chunk list.
class BlockView : public ByteView {
 public:
  BlockView(std::uint8_t* bytes, std::uint32_t size) : ByteView(bytes, kDataBlockOffset, size) {}
};

// Called when an access would leave its view, which means that its caller has
// missed a check of its own. Builds with OZA_BOUNDS_TRAP (the asan and fuzz
// presets) stop the program there, so that the tests' sweeps and the fuzzers
// show the caller; the shipped build goes on with the access left undone.
#ifdef OZA_BOUNDS_TRAP
[[noreturn]] void outside_view(std::uint64_t offset, std::uint64_t length, const ByteView& view);
#else
inline void outside_view(std::uint64_t, std::uint64_t, const ByteView&) {}
#endif

inline bool ByteView::checked(std::uint64_t offset, std::uint64_t length) const {
  if (contains(offset, length))
    return true;
  outside_view(offset, length, *this);
  return false;
}

}  // namespace oza
