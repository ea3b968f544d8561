#include "escaped_text.h"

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

std::string quoted_text(std::string_view bytes) {
  return json_text(utf8_from_latin1(bytes));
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

}  // namespace oza::tools
