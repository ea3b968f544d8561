/*
 * Turns what a run of the DLL found into one string of bytes and back. Each encode fills a Writer
 * and takes its string; the matching decode walks the bytes once with a Reader, whose position
 * moves on with every value taken. The bytes carry no field names, so both sides must handle the
 * same fields in the same order and change together. A short, overlong or impossible input ends in
 * a WireError, and the partly built result is dropped with it.
 */
#include "report_wire.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace oza::modhost {

namespace {

class Writer {
 public:
  void u32(std::uint32_t value) {
    // Lowest byte first, whatever the machine's own order: 0x0102 becomes 02 01 00 00. The cast
    // keeps just the low eight bits of each shifted value.
    for (int shift = 0; shift < 32; shift += 8)
      bytes_ += static_cast<char>(value >> shift);
  }
  void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
  void yes_no(bool value) { bytes_ += value ? '\1' : '\0'; }
  void size(std::size_t value) { u32(static_cast<std::uint32_t>(value)); }
  void text(std::string_view value) {
    size(value.size());
    bytes_ += value;
  }
  // An absent count is the single byte 0, a present one is 1 and four more bytes, so a count of
  // zero stays distinct from none.
  void nodes(const std::optional<std::size_t>& value) {
    yes_no(value.has_value());
    if (value)
      size(*value);
  }
  void list(const TextureListReport& value) {
    size(value.id);
    u32(value.count);
    yes_no(value.entries_zero);
  }

  // Moves the string out, so this is the last call on a Writer.
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Reads what Writer wrote; throws WireError past the end or at a value that
// Writer never writes.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::uint32_t u32() {
    const std::string_view four = take(4);
    std::uint32_t value = 0;
    // From the last byte to the first, as the lowest was written first. Without the cast to an
    // unsigned byte, a char of 0x80 or above could be sign-extended and overwrite the higher bits.
    for (int i = 3; i >= 0; --i)
      value = value << 8 | static_cast<std::uint8_t>(four[static_cast<std::size_t>(i)]);
    return value;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  bool yes_no() {
    const char byte = take(1)[0];
    if (byte != '\0' && byte != '\1')
      throw WireError("a yes or no that is neither");
    return byte == '\1';
  }
  std::size_t size() { return u32(); }
  std::string text() { return std::string(take(size())); }
  std::optional<std::size_t> nodes() {
    if (!yes_no())
      return std::nullopt;
    return size();
  }
  TextureListReport list() {
    TextureListReport list{};
    list.id = size();
    list.count = u32();
    list.entries_zero = yes_no();
    return list;
  }

  // A count of items that each take at least `item_size` bytes.
  std::size_t count(std::size_t item_size) {
    const std::size_t value = size();
    // Checked before a caller loops on the count. Dividing cannot overflow as multiplying could:
    // with 10 bytes left and items of 4, a count of 2 passes and 3 throws.
    if (value > (bytes_.size() - at_) / item_size)
      throw WireError("a count beyond the bytes");
    return value;
  }

  void expect_end() const {
    if (at_ != bytes_.size())
      throw WireError("bytes after the end");
  }

 private:
  std::string_view take(std::size_t size) {
    // The position never passes the end, so the subtraction cannot wrap, whereas adding an
    // arbitrary size to the position could.
    if (size > bytes_.size() - at_)
      throw WireError("cut short");
    const std::string_view taken = bytes_.substr(at_, size);
    at_ += size;
    return taken;
  }

  // A view, not a copy: the caller's bytes must outlive the Reader. Decoded texts are copies and
  // do not depend on them.
  std::string_view bytes_;
  std::size_t at_ = 0;
};

void write_call(Writer& out, const AddChaoTypeReport& call) {
  out.nodes(call.model_nodes);
  out.text(call.texture_list_name);
  out.text(call.type_name);
  out.text(call.identifier);
  out.text(call.check_name);
  out.text(call.raw);
}
void write_call(Writer& out, const RegisterTextureListReport& call) {
  out.text(call.name);
  out.list(call.texture_list);
}
void write_call(Writer& out, const RegisterAccessoryReport& call) {
  out.i32(call.kind);
  out.nodes(call.model_nodes);
  out.list(call.texture_list);
  out.text(call.attributes);
  out.text(call.name);
  out.text(call.description);
  out.u32(call.result);
}
void write_call(Writer& out, const AccessoryFollowUpReport& call) {
  out.u32(call.value);
}

CallReport read_call(Reader& in) {
  switch (in.u32()) {  // the alternative's index in CallReport
    case 0: {
      // Filled by separate statements, since their order is the order of the reads.
      AddChaoTypeReport call;
      call.model_nodes = in.nodes();
      call.texture_list_name = in.text();
      call.type_name = in.text();
      call.identifier = in.text();
      call.check_name = in.text();
      call.raw = in.text();
      return call;
    }
    case 1: {
      RegisterTextureListReport call;
      call.name = in.text();
      call.texture_list = in.list();
      return call;
    }
    case 2: {
      RegisterAccessoryReport call{};
      call.kind = in.i32();
      call.model_nodes = in.nodes();
      call.texture_list = in.list();
      call.attributes = in.text();
      call.name = in.text();
      call.description = in.text();
      call.result = in.u32();
      return call;
    }
    case 3:
      return AccessoryFollowUpReport{.value = in.u32()};
  }
  throw WireError("a call of no known entry");
}

}  // namespace

std::string encode(const DllRunFindings& findings) {
  Writer out;
  out.size(findings.calls.size());
  for (const CallReport& call : findings.calls) {
    // The index goes first, as read_call needs it to choose the type; reordering the alternatives
    // of CallReport changes the format.
    out.size(call.index());
    std::visit([&](const auto& alternative) { write_call(out, alternative); }, call);
  }
  out.size(findings.opened.size());
  for (const bool opened : findings.opened)
    out.yes_no(opened);
  return out.take();
}

DllRunFindings decode_run_findings(std::string_view bytes) {
  Reader in(bytes);
  DllRunFindings findings;
  // A call takes at least the 4 bytes of its index, which bounds the count.
  for (std::size_t count = in.count(4); count > 0; --count)
    findings.calls.push_back(read_call(in));
  for (std::size_t count = in.count(1); count > 0; --count)
    findings.opened.push_back(in.yes_no());
  in.expect_end();
  return findings;
}

std::string encode(const std::vector<CheckAnswer>& answers) {
  Writer out;
  out.size(answers.size());
  for (const CheckAnswer& answer : answers) {
    out.text(answer.check);
    out.yes_no(answer.answer);
    out.size(answer.messages.size());
    for (const std::string& message : answer.messages)
      out.text(message);
  }
  return out.take();
}

std::vector<CheckAnswer> decode_check_answers(std::string_view bytes) {
  Reader in(bytes);
  std::vector<CheckAnswer> answers;
  // The smallest answer takes 9 bytes: 4 for the length of an empty check name, 1 for the yes or
  // no, 4 for a message count of zero.
  for (std::size_t count = in.count(9); count > 0; --count) {
    CheckAnswer& answer = answers.emplace_back();
    answer.check = in.text();
    answer.answer = in.yes_no();
    for (std::size_t messages = in.count(4); messages > 0; --messages)
      answer.messages.push_back(in.text());
  }
  in.expect_end();
  return answers;
}

}  // namespace oza::modhost
