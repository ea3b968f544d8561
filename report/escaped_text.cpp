/*
 * Turns raw bytes into text that can be shown: as JSON strings, as plain names, or as labels in a
 * picture. For JSON, quoted_text() cuts the bytes with shown_part(), reads them as Latin-1 through
 * utf8_from_latin1() and leaves the escaping to json_text(). For pictures, picture_path() shortens
 * a path and picture_text() keeps valid UTF-8 while spelling out other bytes. Neither escapes
 * markup, so markup_text() has to come after them. The functions share no mutable state.
 */
#include "escaped_text.h"

#include <algorithm>
#include <cstddef>

namespace oza::tools {

namespace {

// A control character as a JSON string shows it: \n, or \u001b, say.
std::string control_escape(unsigned char code) {
  switch (code) {
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
  }
  return "\\u00" + hex_bytes(&code, 1);
}

}  // namespace

std::string hex_bytes(const void* start, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(start);
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

// Each Latin-1 byte is the code point of the same number, so one from 0x80 up becomes two bytes:
// 0xE9 gives C3 A9. No input is invalid.
std::string utf8_from_latin1(std::string_view bytes) {
  std::string utf8;
  utf8.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

std::string json_text(const Json& value) {
  // The replace handler puts U+FFFD for invalid UTF-8, where the default one would throw.
  const std::string json = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The dump is valid UTF-8, so DEL stands alone and U+0080 to U+009F are the
  // two-byte sequences C2 80 to C2 9F.
  std::string escaped;
  escaped.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto byte = static_cast<unsigned char>(json[i]);
    const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
    if (byte == 0x7F) {
      escaped += control_escape(byte);
    } else if (byte == 0xC2 && next >= 0x80 && next < 0xA0) {
      escaped += control_escape(next);
      ++i;
    } else {
      escaped += json[i];
    }
  }
  return escaped;
}

// Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
std::string printable_name(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += control_escape(byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string_view shown_part(std::string_view text) {
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // What json_text() makes of the byte, as utf8_from_latin1() hands it on.
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t width = byte == '"' || byte == '\\' ? 2
                              : byte < 0x20 || (byte >= 0x7F && byte < 0xA0)
                                  ? control_escape(byte).size()
                              : byte >= 0xA0 ? 2
                                             : 1;
    shown += width;
    // Tested after adding, so a byte whose escape would cross the limit is left out whole.
    if (shown > kShownTextBytes)
      return text.substr(0, i);
  }
  return text;
}

std::string quoted_text(std::string_view bytes) {
  const std::string_view shown = shown_part(bytes);
  std::string quoted = json_text(utf8_from_latin1(shown));
  // The dump ends in its closing quote, and the ellipsis goes just before it, beyond the limit's
  // count.
  if (shown.size() < bytes.size())
    quoted.insert(quoted.size() - 1, "…");
  return quoted;
}

std::string markup_text(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

namespace {

// The length of the UTF-8 character at the start of `text` when it is one
// that XML 1.0 holds and no control character; 0 for any other.
std::size_t picture_character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80)
    return lead >= 0x20 && lead != 0x7F ? 1 : 0;
  const std::size_t length = lead >> 5 == 0x6    ? 2
                             : lead >> 4 == 0xE  ? 3
                             : lead >> 3 == 0x1E ? 4
                                                 : 0;
  if (length == 0 || length > text.size())
    return 0;
  // Keeps the lead byte's payload bits: five, four or three for lengths 2, 3 and 4.
  char32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80)
      return 0;
    code = code << 6 | (next & 0x3F);
  }
  // The least code point that needs each length; a smaller one is an overlong form, such as E0 82
  // A0 for U+00A0.
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool xml = (code >= 0xA0 && code < 0xD800) || (code >= 0xE000 && code < 0xFFFE) ||
                   (code >= 0x10000 && code < 0x110000);
  return code >= kShortest[length] && xml ? length : 0;
}

}  // namespace

std::string picture_text(std::string_view text, std::size_t limit, bool quoted) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown = quoted ? "\"" : "";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = picture_character(text.substr(i));
    // The limit counts bytes of `text`, so an escape of four characters uses up one. A character
    // that would cross it is dropped whole.
    if (i + std::max<std::size_t>(length, 1) > limit)
      break;
    if (length == 0) {
      const auto byte = static_cast<unsigned char>(text[i]);
      shown += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
      // Only one byte is passed over, so a valid character right after a stray byte is still
      // found.
      ++i;
      continue;
    }
    if (quoted && (text[i] == '"' || text[i] == '\\'))
      shown += '\\';
    shown.append(text.substr(i, length));
    i += length;
  }
  if (i < text.size())
    shown += "…";
  return quoted ? shown + '"' : shown;
}

std::string picture_path(std::string_view path, std::size_t limit) {
  const std::size_t slash = path.find_last_of('/');
  if (path.size() <= limit || slash == std::string_view::npos || slash == 0)
    return picture_text(path, limit);
  // The name keeps its slash, and the directory gets what is left: with a limit of 72 and a name
  // of 20 bytes, 52. A longer name than the limit leaves it nothing and is itself cut.
  const std::string_view name = path.substr(slash);
  const std::size_t head = limit > name.size() ? limit - name.size() : 0;
  // Shortened between characters: a character that the cut would split goes
  // with the rest. A continuation byte of none is a character of its own.
  std::size_t lead = head;
  while (lead > 0 && (static_cast<unsigned char>(path[lead]) & 0xC0) == 0x80)
    --lead;
  // Without this step back, picture_text() would show the first bytes of a split character as \x
  // escapes.
  const std::size_t kept = lead + picture_character(path.substr(lead)) > head ? lead : head;
  return picture_text(path.substr(0, kept), kept) + "…" + picture_text(name, limit);
}

}  // namespace oza::tools
