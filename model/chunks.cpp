// The chunk list: labels, animation and morph names, author, tool and
// description texts, and every other chunk as metadata.
//
// Sizes and offsets come from the file and are checked against the file's
// length before use: a chunk, list or text cut short by the end of the file is
// dropped and reading stops, keeping what came before it.

#include "chunks.h"

#include <algorithm>
#include <cstring>

#include "hex.h"
#include "model_file_reader.h"
#include "model_format.h"

namespace oza {

namespace {

constexpr std::size_t kStreamReadSize = 256;

// Offsets inside a payload count from its start, modulo 2^32.
std::uint64_t payload_position(std::uint64_t payload, std::uint32_t offset) {
  return static_cast<std::uint32_t>(payload + offset);
}

std::string tag_text(std::uint32_t tag) {
  std::string text = "'";
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(tag >> (8 * i));
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      text += "\\x" + hex(c).substr(2);
    }
  }
  return text + "'";
}

// Reads up to `size` bytes into `bytes` and returns how many came.
std::uint64_t read_up_to(std::istream& stream, std::uint8_t* bytes, std::uint64_t size) {
  stream.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(size));
  return static_cast<std::uint64_t>(stream.gcount());
}

}  // namespace

ChunkSource::ChunkSource(std::istream& stream, std::uint64_t first, std::uint64_t file_size)
    : stream_(stream),
      tail_bytes_(new std::uint8_t[file_size - first]),
      tail_(tail_bytes_.get(), first, read_up_to(stream, tail_bytes_.get(), file_size - first)) {}

std::optional<std::uint32_t> ChunkSource::u32(std::uint64_t position) const {
  if (!contains(position, 4))
    return std::nullopt;
  return tail_.read_u32(position);
}

std::optional<std::string> ChunkSource::text(std::uint64_t position) {
  std::string text;
  // Before the tail, the header and data block bytes as stored in the file
  // (the block in memory has been relocated).
  const std::uint64_t first = tail_.first_offset();
  if (position < first) {
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(position));
    char piece[kStreamReadSize];
    while (position < first && stream_) {
      const auto wanted =
          static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof piece, first - position));
      stream_.read(piece, wanted);
      const auto got = static_cast<std::size_t>(stream_.gcount());
      if (got == 0)
        return std::nullopt;
      const char* zero = static_cast<const char*>(std::memchr(piece, 0, got));
      if (zero != nullptr)
        return text.append(piece, static_cast<std::size_t>(zero - piece));
      text.append(piece, got);
      position += got;
    }
    if (position < first)
      return std::nullopt;
  }
  if (position >= end())
    return std::nullopt;
  const std::span<const std::uint8_t> rest = bytes(position, end() - position);
  const auto* start = reinterpret_cast<const char*>(rest.data());
  const auto* zero = static_cast<const char*>(std::memchr(start, 0, rest.size()));
  if (zero == nullptr)
    return std::nullopt;
  return text.append(start, static_cast<std::size_t>(zero - start));
}

std::optional<std::string> ModelFileReader::ReadText(ChunkSource& source, std::uint64_t position) {
  std::optional<std::string> text = source.text(position);
  if (!text) {
    Note(ProblemKind::TextCutShort, static_cast<std::uint32_t>(position),
         "text at " + hex(position) + " runs to the end of the file at " + hex(source.end()) +
             " without a zero byte");
  }
  return text;
}

void ModelFileReader::ReadChunkList(std::istream& stream, std::uint32_t base) {
  ChunkSource source(stream, chunk_list_offset_, file_size_);
  std::uint64_t position = chunk_list_offset_;
  for (;;) {
    const std::optional<std::uint32_t> tag = source.u32(position);
    if (!tag) {
      Note(ProblemKind::ChunkListUnterminated, static_cast<std::uint32_t>(position),
           "the chunk list reaches the end of the file at " + hex(source.end()) +
               " without an END marker");
      return;
    }
    if (*tag == kEndTag)
      return;
    const std::optional<std::uint32_t> size = source.u32(position + 4);
    const std::uint64_t payload = position + 8;
    if (!size || !source.contains(payload, *size)) {
      Note(ProblemKind::ChunkCutShort, static_cast<std::uint32_t>(position),
           "chunk " + tag_text(*tag) + " at " + hex(position) +
               (size ? " of size " + hex(*size) : "") + " is cut short by the end of the file at " +
               hex(source.end()));
      return;
    }

    bool go_on = true;
    const auto set_text = [&](std::string& field) {
      std::optional<std::string> text = ReadText(source, payload);
      if (text)
        field = std::move(*text);
      return text.has_value();
    };
    switch (*tag) {
      case kAuthorTag:
        go_on = set_text(author);
        break;
      case kToolTag:
        go_on = set_text(tool);
        break;
      case kDescriptionTag:
        go_on = set_text(description);
        break;
      case kAnimationTag:
        go_on = ReadNameList(source, payload, animations);
        break;
      case kMorphTag:
        go_on = ReadNameList(source, payload, morphs);
        break;
      case kLabelTag:
        go_on = ReadLabels(source, payload, base);
        break;
      default: {
        Block block(new std::uint8_t[*size]);
        const std::span<const std::uint8_t> bytes = source.bytes(payload, *size);
        std::copy(bytes.begin(), bytes.end(), block.get());
        owned_blocks.push_back(block);
        metadata[*tag] = {*size, block.get()};
        break;
      }
    }
    if (!go_on)
      return;
    position = payload + *size;
  }
}

// Reads name offsets up to 0xFFFFFFFF and appends each name; false when the
// list or a name is cut short by the end of the file.
bool ModelFileReader::ReadNameList(ChunkSource& source, std::uint64_t payload,
                                   std::list<std::string>& names) {
  for (std::uint64_t at = payload;; at += 4) {
    const std::optional<std::uint32_t> offset = source.u32(at);
    if (!offset) {
      Note(ProblemKind::ListCutShort, static_cast<std::uint32_t>(at),
           "the name list at " + hex(payload) + " reaches the end of the file without 0xFFFFFFFF");
      return false;
    }
    if (*offset == kListEnd)
      return true;
    const std::uint64_t name = payload_position(payload, *offset);
    if (name >= source.end()) {
      Note(ProblemKind::NameOutsideFile, static_cast<std::uint32_t>(at),
           "name offset " + hex(*offset) + " at " + hex(at) + " points to " + hex(name) +
               ", past the end of the file at " + hex(source.end()) + "; the list ends there");
      return true;
    }
    std::optional<std::string> text = ReadText(source, name);
    if (!text)
      return false;
    names.push_back(std::move(*text));
  }
}

// Reads (address offset, name offset) pairs up to a pair of two 0xFFFFFFFF
// values; false when the list or a name is cut short by the end of the file.
bool ModelFileReader::ReadLabels(ChunkSource& source, std::uint64_t payload, std::uint32_t base) {
  for (std::uint64_t at = payload;; at += 8) {
    const std::optional<std::uint32_t> address_offset = source.u32(at);
    const std::optional<std::uint32_t> name_offset = source.u32(at + 4);
    if (!address_offset || !name_offset) {
      Note(ProblemKind::ListCutShort, static_cast<std::uint32_t>(at),
           "the label list at " + hex(payload) +
               " reaches the end of the file without a pair of two 0xFFFFFFFF values");
      return false;
    }
    if (*address_offset == kListEnd && *name_offset == kListEnd)
      return true;
    const std::uint64_t name = payload_position(payload, *name_offset);
    if (name >= source.end()) {
      Note(ProblemKind::NameOutsideFile, static_cast<std::uint32_t>(at + 4),
           "label name offset " + hex(*name_offset) + " at " + hex(at + 4) + " points to " +
               hex(name) + ", past the end of the file at " + hex(source.end()) +
               "; the list ends there");
      return true;
    }
    std::optional<std::string> text = ReadText(source, name);
    if (!text)
      return false;
    // Labels name addresses and are never followed, so the address is not
    // checked against the block.
    const std::uint32_t address = base + *address_offset;
    labels_by_address[address] = *text;
    labels_by_name[std::move(*text)] = address;
  }
}

}  // namespace oza
