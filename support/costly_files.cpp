/*
 * Builds small models of one node whose chunk lists make a reader do much work for their size. A
 * scale sets the number of entries and the length of one shared text, and the shape decides how
 * the entries point at that text. Most shapes differ only in the tag and the two steps passed to
 * one payload builder; the other two build their chunks in place. The root is set before any chunk
 * is added, and the bytes are taken last.
 */
#include "costly_files.h"

#include <string>

#include "model_format.h"
#include "model_writer.h"

namespace oza {

namespace {

// A text without zero bytes, varied enough that no two of its suffixes are
// equal.
std::string long_text(std::uint32_t length) {
  std::string text;
  // The remainder runs from 0 to 57, so the characters stay within 'A' to 'z' and none ends the
  // text early.
  for (std::uint32_t i = 0; i < length; ++i)
    text += static_cast<char>('A' + (i * 7 + i / 26) % 58);
  return text;
}

// A list of `entries` name offsets (or of label pairs, when `labels`), then
// `text` and its zero byte. The i-th entry names the text from its byte
// `name_shift * i`; labels name address offset `address_step * i`.
std::vector<std::uint8_t> list_then_text(std::uint32_t entries, const std::string& text,
                                         bool labels, std::uint32_t name_shift,
                                         std::uint32_t address_step) {
  std::vector<std::uint8_t> payload;
  const std::uint32_t entry_size = labels ? 8 : 4;
  // Name offsets count from the payload's start, past the entries and one ending entry: 1,000
  // names put the text at 4004, 1,000 label pairs at 8008.
  const std::uint32_t text_at = (entries + 1) * entry_size;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (labels)
      append_u32(payload, kDataBlockOffset + address_step * i);
    append_u32(payload, text_at + name_shift * i);
  }
  // The end fills a whole entry, so a label list gets two ending words; text_at relies on this.
  for (std::uint32_t i = 0; i < entry_size / 4; ++i)
    append_u32(payload, kListEnd);
  payload.insert(payload.end(), text.begin(), text.end());
  payload.push_back(0);
  return payload;
}

}  // namespace

std::string_view costly_shape_name(CostlyShape shape) {
  switch (shape) {
    case CostlyShape::AnimationsShareText:
      return "AnimationsShareText";
    case CostlyShape::MorphsShareText:
      return "MorphsShareText";
    case CostlyShape::LabelsShareText:
      return "LabelsShareText";
    case CostlyShape::NamesOverlap:
      return "NamesOverlap";
    case CostlyShape::LabelsOverlap:
      return "LabelsOverlap";
    case CostlyShape::LabelsReplace:
      return "LabelsReplace";
    case CostlyShape::TextBeforeChunkList:
      return "TextBeforeChunkList";
    case CostlyShape::EmptyChunks:
      return "EmptyChunks";
  }
  return "unknown";
}

std::vector<std::uint8_t> costly_file(CostlyShape shape, std::uint32_t scale) {
  // Both grow together, so names shifted by one byte stay inside the text: at scale 1 the last
  // starts at byte 999 of 2048.
  const std::uint32_t entries = 1000 * scale;
  const std::string text = long_text(2048 * scale);
  ModelWriter writer(FormatSa2);
  writer.set_root(writer.add_node());
  switch (shape) {
    case CostlyShape::AnimationsShareText:
      writer.add_chunk(kAnimationTag, list_then_text(entries, text, false, 0, 0));
      break;
    case CostlyShape::MorphsShareText:
      writer.add_chunk(kMorphTag, list_then_text(entries, text, false, 0, 0));
      break;
    case CostlyShape::LabelsShareText:
      writer.add_chunk(kLabelTag, list_then_text(entries, text, true, 0, 4));
      break;
    case CostlyShape::NamesOverlap:
      writer.add_chunk(kAnimationTag, list_then_text(entries, text, false, 1, 0));
      break;
    case CostlyShape::LabelsOverlap:
      writer.add_chunk(kLabelTag, list_then_text(entries, text, true, 1, 4));
      break;
    case CostlyShape::LabelsReplace:
      writer.add_chunk(kLabelTag, list_then_text(entries, text, true, 0, 0));
      break;
    case CostlyShape::TextBeforeChunkList: {
      // The extra byte leaves room for the text's ending zero, which the loop doesn't write.
      const std::uint32_t at = writer.reserve(static_cast<std::uint32_t>(text.size() + 1));
      for (std::uint32_t i = 0; i < text.size(); ++i)
        writer.put(at + i, text[i]);
      // Offsets count from the payload, modulo 2^32, so they reach back.
      const std::uint32_t payload_start = writer.chunk_list_offset() + 8;
      std::vector<std::uint8_t> payload;
      // With the text at 0x40 and the payload at 0x850, each entry holds 0xFFFFF7F0, which wraps
      // back to 0x40 when added to the payload's start.
      for (std::uint32_t i = 0; i < entries; ++i)
        append_u32(payload, at - payload_start);
      append_u32(payload, kListEnd);
      writer.add_chunk(kAnimationTag, payload);
      break;
    }
    case CostlyShape::EmptyChunks:
      for (std::uint32_t i = 0; i < 8 * entries; ++i)
        writer.add_chunk("XTRA", {});
      break;
  }
  return writer.bytes();
}

}  // namespace oza
