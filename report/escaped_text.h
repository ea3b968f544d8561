#pragma once
// How the tools write bytes that they do not control (texts from model files,
// file names, folder texts): as valid JSON, and never as anything that could
// forge a line of output or drive the terminal. mdltool and modhost share it.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace oza::tools {

// Keeps the fields in the order they are set, which is the order of a report.
using Json = nlohmann::ordered_json;

// Texts in a model file are bytes with no encoding: each byte becomes the code
// point of the same value, so that any text can be shown and put in JSON.
std::string utf8_from_latin1(std::string_view bytes);
// `value` written as JSON on one line, with every control character escaped
// (DEL and U+0080 to U+009F too, which JSON would leave raw) and any byte of
// invalid UTF-8 replaced, so that it never throws and never upsets a terminal.
std::string json_text(const Json& value);
// A text from the file as a quoted, escaped JSON string.
std::string quoted_text(std::string_view bytes);
// The `size` bytes at `start` as two lowercase hex digits each, "dc05": how
// the tools show raw bytes.
std::string hex_bytes(const void* start, std::size_t size);
// `text` with the characters that XML, SVG and Graphviz's HTML-like labels
// read as markup (& < > ") written as entities.
std::string markup_text(std::string_view text);
// A file name for text output: each control byte (below 0x20, and DEL)
// escaped as in a JSON string, so that a name can neither forge a line nor
// drive the terminal; every other byte as it is, so that UTF-8 names stay
// readable and Windows paths keep their backslashes.
std::string printable_name(std::string_view name);

}  // namespace oza::tools
