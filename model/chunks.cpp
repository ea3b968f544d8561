// The chunk list: labels, animation and morph names, author, tool and
// description texts, and every other chunk as metadata.
//
// Sizes and offsets come from the file and are checked against the file's
// length before use: a chunk, list or text cut short by the end of the file is
// dropped and reading stops, keeping what came before it.

#include "chunks.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "hex.h"
#include "model_file_reader.h"
#include "model_format.h"
#include "relocation_walk.h"

namespace oza {

namespace {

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

// Texts no longer than this are hashed byte by byte: a bounded cost, and less
// than the index's arithmetic for the short names that files hold.
constexpr std::uint64_t kDirectHashLength = 128;

constexpr std::uint32_t kNoWord = 0xFFFFFFFF;

int lowest_bit(std::uint64_t bits) {
  return std::countr_zero(bits);
}
int highest_bit(std::uint64_t bits) {
  return 63 - std::countl_zero(bits);
}

// A bit for each of the 64 bytes at `bytes`, set where the byte is zero: eight
// bytes at a time, and no call for each zero byte, which the pairs of a label
// list hold by the million.
std::uint64_t zero_bits(const std::uint8_t* bytes) {
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  std::uint64_t bits = 0;
  for (int lane = 0; lane < 8; ++lane) {
    std::uint64_t x;
    std::memcpy(&x, bytes + 8 * lane, sizeof x);
    // 0x80 in each zero byte and nothing else: no sum carries out of a byte.
    const std::uint64_t high = ~(((x & kLow7) + kLow7) | x | kLow7);
    // Gathers the eight high bits into the top byte, in byte order.
    bits |= ((high >> 7) * 0x0102040810204080u >> 56) << (8 * lane);
  }
  return bits;
}

}  // namespace

// Where texts end and what they hash to, over one copy of the file's bytes. A
// bit per byte marks the zero bytes, and each 64-byte word knows the nearest
// words before and after it that hold one: a text's end, and the start of the
// run of non-zero bytes it lies in, are found in constant time. Every text
// that starts in a run ends at the run's zero byte: the first time a long
// text of a run is hashed, the hashes of the rest of the run from each word
// boundary in it are kept, in one pass; a text's hash is then its bytes up to
// a boundary followed by that boundary's rest, so no byte is hashed more than
// twice however often the file names it.
class TextIndex {
 public:
  explicit TextIndex(std::span<const std::uint8_t> bytes)
      : bytes_(bytes),
        words_(bytes.size() / 64 + 1),
        zeros_(words_, 0),
        next_(words_, kNoWord),
        previous_(words_, kNoWord) {
    const std::size_t whole_words = bytes.size() / 64;
    for (std::size_t word = 0; word < whole_words; ++word)
      zeros_[word] = zero_bits(bytes.data() + 64 * word);
    for (std::size_t index = 64 * whole_words; index < bytes.size(); ++index) {
      if (bytes[index] == 0)
        zeros_[index / 64] |= std::uint64_t{1} << (index % 64);
    }
    std::uint32_t seen = kNoWord;
    for (std::uint64_t word = words_; word-- > 0;) {
      next_[word] = seen;
      if (zeros_[word] != 0)
        seen = static_cast<std::uint32_t>(word);
    }
    seen = kNoWord;
    for (std::uint64_t word = 0; word < words_; ++word) {
      previous_[word] = seen;
      if (zeros_[word] != 0)
        seen = static_cast<std::uint32_t>(word);
    }
  }

  // The index of the first zero byte at or after `index`, if any.
  std::optional<std::uint64_t> zero_from(std::uint64_t index) const {
    const std::uint64_t word = index / 64;
    const std::uint64_t here = zeros_[word] & (~std::uint64_t{0} << (index % 64));
    if (here != 0)
      return word * 64 + lowest_bit(here);
    if (next_[word] == kNoWord)
      return std::nullopt;
    return std::uint64_t{next_[word]} * 64 + lowest_bit(zeros_[next_[word]]);
  }

  // The text from `start` to the zero byte at `zero`, with its hashes.
  HeldText held(std::uint64_t start, std::uint64_t zero) {
    const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + start),
                                static_cast<std::size_t>(zero - start));
    if (text.size() <= kDirectHashLength)
      return HeldText::of(text);
    // The bytes up to the first word boundary in the text, then the rest of
    // the run, whose hash and length the boundary keeps.
    const std::uint64_t boundary = (start + 63) / 64 * 64;
    if (rests_.empty())
      rests_.assign(words_, Rest{});
    const Rest& rest = rests_[boundary / 64];
    if (rest.power[0] == 0)
      sample_run(start, zero);
    HeldText held{text, {0, 0}};
    continue_hashes(held.hash, text.substr(0, static_cast<std::size_t>(boundary - start)));
    for (int k = 0; k < 2; ++k)
      held.hash[k] = (multiply_mod(held.hash[k], rest.power[k]) + rest.hash[k]) % kHashModulus;
    return held;
  }

 private:
  // The hashes of the bytes from a word boundary to the zero byte that ends
  // its run, and each base to the power of their count: never 0 modulo a
  // prime, so a power of 0 marks a boundary whose run is not yet sampled.
  struct Rest {
    std::uint64_t hash[2];
    std::uint64_t power[2];
  };

  // The index just after the last zero byte before `index`, or 0.
  std::uint64_t run_start(std::uint64_t index) const {
    const std::uint64_t word = index / 64;
    const std::uint64_t below = zeros_[word] & ((std::uint64_t{1} << (index % 64)) - 1);
    if (below != 0)
      return word * 64 + highest_bit(below) + 1;
    if (previous_[word] == kNoWord)
      return 0;
    return std::uint64_t{previous_[word]} * 64 + highest_bit(zeros_[previous_[word]]) + 1;
  }

  // Keeps the rest of the run that holds `index` and ends at `zero` at each
  // word boundary inside it, from the last word back, each word's bytes
  // hashed once. The boundary in the zero byte's own word, if any, lies less
  // than a long text before the zero: the first piece takes that word whole.
  void sample_run(std::uint64_t index, std::uint64_t zero) {
    const HashKeys& keys = hash_keys();
    const std::uint64_t first = (run_start(index) + 63) / 64;
    std::uint64_t to = zero;
    Rest rest{{0, 0}, {1, 1}};
    for (std::uint64_t word = zero / 64; word-- > first;) {
      std::uint64_t piece[2] = {0, 0};
      continue_hashes(piece, {reinterpret_cast<const char*>(bytes_.data() + 64 * word),
                              static_cast<std::size_t>(to - 64 * word)});
      for (int k = 0; k < 2; ++k) {
        rest.hash[k] = (multiply_mod(piece[k], rest.power[k]) + rest.hash[k]) % kHashModulus;
        rest.power[k] = multiply_mod(rest.power[k], power_mod(keys.base[k], to - 64 * word));
      }
      rests_[word] = rest;
      to = 64 * word;
    }
  }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t words_;
  std::vector<std::uint64_t> zeros_;
  std::vector<std::uint32_t> next_;
  std::vector<std::uint32_t> previous_;
  std::vector<Rest> rests_;  // made when a long text is first hashed
};

ChunkSource::Copy ChunkSource::read_tail(std::istream& stream, std::uint64_t first,
                                         std::uint64_t file_size) {
  Copy copy;
  copy.file.bytes.reset(new std::uint8_t[file_size - first]);
  copy.file.first = first;
  copy.file.size = read_up_to(stream, copy.file.bytes.get(), file_size - first);
  return copy;
}

ChunkSource::ChunkSource(std::istream& stream, std::uint64_t first, std::uint64_t file_size)
    : stream_(stream),
      tail_copy_(read_tail(stream, first, file_size)),
      tail_(tail_copy_.file.bytes.get(), first, tail_copy_.file.size) {}

ChunkSource::~ChunkSource() = default;

ChunkSource::Copy* ChunkSource::copy_holding(std::uint64_t position) {
  if (position >= tail_.first_offset())
    return &tail_copy_;
  if (!whole_.file.bytes && !whole_unreadable_) {
    // The header and data block as stored in the file (the block in memory
    // has been relocated), then the tail already read: one copy, so that a
    // text may run from the block into the chunk list.
    const std::uint64_t first = tail_.first_offset();
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[first + tail_copy_.file.size]);
    stream_.clear();
    stream_.seekg(0);
    if (!stream_ || read_up_to(stream_, bytes.get(), first) != first) {
      whole_unreadable_ = true;
      return nullptr;
    }
    std::memcpy(bytes.get() + first, tail_copy_.file.bytes.get(), tail_copy_.file.size);
    whole_.file.bytes = std::move(bytes);
    whole_.file.size = first + tail_copy_.file.size;
  }
  return whole_unreadable_ ? nullptr : &whole_;
}

std::optional<HeldText> ChunkSource::text(std::uint64_t position, bool with_hashes) {
  if (with_hashes && last_hashed_ && last_hashed_->first == position)
    return last_hashed_->second;
  if (position >= end())
    return std::nullopt;
  Copy* copy = copy_holding(position);
  if (copy == nullptr)
    return std::nullopt;
  if (!copy->index) {
    copy->index = std::make_unique<TextIndex>(
        std::span<const std::uint8_t>(copy->file.bytes.get(), copy->file.size));
  }
  const std::uint64_t start = position - copy->file.first;
  const std::optional<std::uint64_t> zero = copy->index->zero_from(start);
  if (!zero)
    return std::nullopt;
  copy->viewed = true;
  if (with_hashes) {
    last_hashed_.emplace(position, copy->index->held(start, *zero));
    return last_hashed_->second;
  }
  return HeldText{{reinterpret_cast<const char*>(copy->file.bytes.get() + start),
                   static_cast<std::size_t>(*zero - start)},
                  {}};
}

std::vector<FileBytes> ChunkSource::take_held() {
  std::vector<FileBytes> held;
  for (Copy* copy : {&tail_copy_, &whole_}) {
    if (copy->viewed)
      held.push_back(std::move(copy->file));
  }
  return held;
}

ModelFileReader::ChunkList::ChunkList(ModelFileReader& reader, std::istream& stream,
                                      std::uint64_t first, std::uint64_t file_size,
                                      std::uint32_t base, WalkObserver* observer)
    : reader_(reader),
      source_(stream, first, file_size),
      first_(first),
      base_(base),
      observer_(observer) {}

void ModelFileReader::ChunkList::Note(ProblemKind kind, std::uint64_t offset, std::string message) {
  if (!problem_)
    problem_ = LoadProblem{kind, static_cast<std::uint32_t>(offset), std::move(message)};
}

std::optional<HeldText> ModelFileReader::ChunkList::ReadText(std::uint64_t position,
                                                             bool with_hashes) {
  std::optional<HeldText> text = source_.text(position, with_hashes);
  if (!text) {
    Note(ProblemKind::TextCutShort, position,
         "text at " + hex(position) + " runs to the end of the file at " + hex(source_.end()) +
             " without a zero byte");
  }
  return text;
}

std::optional<LoadProblem> ModelFileReader::ChunkList::Read() {
  for (std::uint64_t position = first_;;) {
    const std::optional<std::uint32_t> tag = source_.u32(position);
    if (!tag) {
      Note(ProblemKind::ChunkListUnterminated, position,
           "the chunk list reaches the end of the file at " + hex(source_.end()) +
               " without an END marker");
      return std::move(problem_);
    }
    if (*tag == kEndTag)
      return std::move(problem_);
    const std::optional<std::uint32_t> size = source_.u32(position + 4);
    const std::uint64_t payload = position + 8;
    if (!size || !source_.contains(payload, *size)) {
      Note(ProblemKind::ChunkCutShort, position,
           "chunk " + tag_text(*tag) + " at " + hex(position) +
               (size ? " of size " + hex(*size) : "") + " is cut short by the end of the file at " +
               hex(source_.end()));
      return std::move(problem_);
    }
    if (observer_ != nullptr)
      observer_->chunk_read(*tag, position, *size);

    bool go_on = true;
    const auto set_text = [&](std::string& field) {
      const std::optional<HeldText> text = ReadText(payload, false);
      if (text)
        field = text->text;
      return text.has_value();
    };
    switch (*tag) {
      case kAuthorTag:
        go_on = set_text(reader_.author);
        break;
      case kToolTag:
        go_on = set_text(reader_.tool);
        break;
      case kDescriptionTag:
        go_on = set_text(reader_.description);
        break;
      case kAnimationTag:
        go_on = ReadNameList(payload, reader_.animations);
        break;
      case kMorphTag:
        go_on = ReadNameList(payload, reader_.morphs);
        break;
      case kLabelTag:
        go_on = ReadLabels(payload, *size);
        break;
      default: {
        Block block(new std::uint8_t[*size]);
        const std::span<const std::uint8_t> bytes = source_.bytes(payload, *size);
        std::copy(bytes.begin(), bytes.end(), block.get());
        std::uint8_t* const held = block.get();
        reader_.owned_blocks.push_back(std::move(block));
        reader_.metadata[*tag] = {*size, held};
        break;
      }
    }
    if (!go_on)
      return std::move(problem_);
    position = payload + *size;
  }
}

// Reads name offsets up to 0xFFFFFFFF and appends each name; false when the
// list or a name is cut short by the end of the file.
bool ModelFileReader::ChunkList::ReadNameList(std::uint64_t payload,
                                              std::vector<std::string_view>& names) {
  for (std::uint64_t at = payload;; at += 4) {
    const std::optional<std::uint32_t> offset = source_.u32(at);
    if (!offset) {
      Note(ProblemKind::ListCutShort, at,
           "the name list at " + hex(payload) + " reaches the end of the file without 0xFFFFFFFF");
      return false;
    }
    if (*offset == kListEnd)
      return true;
    const std::uint64_t name = payload_position(payload, *offset);
    if (name >= source_.end()) {
      Note(ProblemKind::NameOutsideFile, at,
           "name offset " + hex(*offset) + " at " + hex(at) + " points to " + hex(name) +
               ", past the end of the file at " + hex(source_.end()) + "; the list ends there");
      return true;
    }
    const std::optional<HeldText> text = ReadText(name, false);
    if (!text)
      return false;
    names.push_back(text->text);
  }
}

// The labels before the end pair among the whole pairs of the payload,
// which lies in the file: what the maps can grow by at once, backed by the
// chunk's own bytes. A list that runs on past its payload grows them as it
// goes.
std::size_t ModelFileReader::ChunkList::LabelsInPayload(std::uint64_t payload,
                                                        std::uint32_t size) const {
  std::size_t labels = 0;
  for (std::uint64_t at = payload; at + 8 <= payload + size; at += 8, ++labels) {
    if (source_.u32(at) == kListEnd && source_.u32(at + 4) == kListEnd)
      break;
  }
  return labels;
}

// Reads (address offset, name offset) pairs up to a pair of two 0xFFFFFFFF
// values; false when the list or a name is cut short by the end of the file.
bool ModelFileReader::ChunkList::ReadLabels(std::uint64_t payload, std::uint32_t size) {
  // Grown once for the chunk, the maps rehash no entry as they fill.
  const std::size_t labels = LabelsInPayload(payload, size);
  reader_.labels_by_address.reserve(reader_.labels_by_address.size() + labels);
  reader_.labels_by_name.reserve(reader_.labels_by_name.size() + labels);
  for (std::uint64_t at = payload;; at += 8) {
    const std::optional<std::uint32_t> address_offset = source_.u32(at);
    const std::optional<std::uint32_t> name_offset = source_.u32(at + 4);
    if (!address_offset || !name_offset) {
      Note(ProblemKind::ListCutShort, at,
           "the label list at " + hex(payload) +
               " reaches the end of the file without a pair of two 0xFFFFFFFF values");
      return false;
    }
    if (*address_offset == kListEnd && *name_offset == kListEnd)
      return true;
    const std::uint64_t name = payload_position(payload, *name_offset);
    if (name >= source_.end()) {
      Note(ProblemKind::NameOutsideFile, at + 4,
           "label name offset " + hex(*name_offset) + " at " + hex(at + 4) + " points to " +
               hex(name) + ", past the end of the file at " + hex(source_.end()) +
               "; the list ends there");
      return true;
    }
    const std::optional<HeldText> text = ReadText(name, true);
    if (!text)
      return false;
    // Labels name addresses and are never followed, so the address is not
    // checked against the block. A name already in the map keeps its first
    // view, which holds the same bytes.
    const std::uint32_t address = base_ + *address_offset;
    reader_.labels_by_address[address] = text->text;
    reader_.labels_by_name[*text] = address;
  }
}

}  // namespace oza
