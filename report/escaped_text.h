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

// How much of a text from a model file the reports show, so that what they
// write stays linear in the file however often one long text is named: a text
// whose quoted form (quoted_text) takes more than this many bytes between its
// quotes is cut where it would pass them, and "…" follows.
inline constexpr std::size_t kShownTextBytes = 200;
// How many bytes of a text a picture shows in a box or on a line, and in a
// hover title.
inline constexpr std::size_t kPictureTextBytes = 64;
inline constexpr std::size_t kPictureTitleBytes = 1024;
// How many bytes of a label a tree box's hover text shows. Every node may name
// one long text, and a byte may take 7 in the SVG (a quote is \&quot;): at
// this cut, a tree picture of the most nodes it draws stays within 64 bytes
// per file byte and 1 MiB.
inline constexpr std::size_t kLabelHoverBytes = 256;

// Texts in a model file are bytes with no encoding: each byte becomes the code
// point of the same value, so that any text can be shown and put in JSON.
std::string utf8_from_latin1(std::string_view bytes);
// The part of `text` that the reports show: all of it, or the longest prefix
// whose quoted form stays within kShownTextBytes.
std::string_view shown_part(std::string_view text);
// `value` written as JSON on one line, with every control character escaped
// (DEL and U+0080 to U+009F too, which JSON would leave raw) and any byte of
// invalid UTF-8 replaced, so that it never throws and never upsets a terminal.
std::string json_text(const Json& value);
// A text from the file as a quoted, escaped JSON string: its shown_part(),
// followed by "…" when that is not all of it.
std::string quoted_text(std::string_view bytes);
// The `size` bytes at `start` as two lowercase hex digits each, "dc05": how
// the tools show raw bytes.
std::string hex_bytes(const void* start, std::size_t size);
// `text` with the characters that XML, SVG and Graphviz's HTML-like labels
// read as markup (& < > ") written as entities.
std::string markup_text(std::string_view text);
// Any text from a file or a path as every picture shows it: each UTF-8
// character that XML 1.0 holds and that is no control character as it is;
// every other byte (a control byte, a byte of no UTF-8 character, the bytes
// of U+FFFE or U+FFFF) as \xNN, two uppercase hex digits; with `quoted`, in
// double quotes, each quote or backslash of the text behind a backslash. Cut
// after `limit` bytes of the text, at a character's end, with "…". What
// is left for each picture's own syntax: markup_text() for SVG, a backslash
// and & for Graphviz's labels (tree_graph).
std::string picture_text(std::string_view text, std::size_t limit = kPictureTextBytes,
                         bool quoted = false);
// `path` within about `limit` bytes, as picture_text() shows it: a longer path
// loses the middle of its folders, marked by "…", and keeps its file name.
std::string picture_path(std::string_view path, std::size_t limit);
// A file name for text output: each control byte (below 0x20, and DEL)
// escaped as in a JSON string, so that a name can neither forge a line nor
// drive the terminal; every other byte as it is, so that UTF-8 names stay
// readable and Windows paths keep their backslashes.
std::string printable_name(std::string_view name);

}  // namespace oza::tools
