/*
 * Turns the finished reports of a modhost run or evolve into JSON or text; it runs nothing of the
 * module and keeps no state between calls. For each kind of call into "CWE" there is one overload
 * that builds a JSON object and one that builds a text line, and std::visit picks between them by
 * the type held in the variant. The two pairs of public writers, for RunReport and EvolveReport,
 * loop over the report's vectors in stored order and share the small helpers above them for node
 * counts, texture lists and floats.
 */
#include "mod_report.h"

#include <bit>
#include <charconv>
#include <iomanip>

#include "hex.h"
#include "model_report.h"

namespace oza::modhost {

namespace {

using tools::quoted_text;
using tools::utf8_from_latin1;

// A null count and a count of 0 mean different things: null is a call that handed over no model,
// while 0 comes from a non-null root that does not lie whole in the module's memory, so that
// tree_size in mod_run.cpp counted nothing.
Json nodes_json(std::optional<std::size_t> nodes) {
  return nodes ? Json(*nodes) : Json(nullptr);
}

Json list_json(const TextureListReport& list) {
  return {{"id", list.id}, {"count", list.count}, {"entries_zero", list.entries_zero}};
}

// The overloads of call_json must cover each alternative of CallReport, because to_json visits the
// variant with a generic lambda: a new call type without its own overload here, and without one of
// call_line below, does not compile.
Json call_json(const AddChaoTypeReport& call) {
  return {{"entry", call.kEntry},
          {"model_nodes", nodes_json(call.model_nodes)},
          {"texture_list_name", utf8_from_latin1(call.texture_list_name)},
          {"type_name", utf8_from_latin1(call.type_name)},
          {"identifier", utf8_from_latin1(call.identifier)},
          {"evolution_check", utf8_from_latin1(call.check_name)},
          {"raw", call.raw}};
}
Json call_json(const RegisterTextureListReport& call) {
  return {{"entry", call.kEntry},
          {"name", utf8_from_latin1(call.name)},
          {"texture_list", list_json(call.texture_list)}};
}
Json call_json(const RegisterAccessoryReport& call) {
  return {{"entry", call.kEntry},
          {"kind", call.kind},
          {"model_nodes", nodes_json(call.model_nodes)},
          {"texture_list", list_json(call.texture_list)},
          {"attributes", call.attributes},
          {"name", utf8_from_latin1(call.name)},
          {"description", utf8_from_latin1(call.description)},
          {"result", call.result}};
}
Json call_json(const AccessoryFollowUpReport& call) {
  return {{"entry", call.kEntry}, {"value", call.value}};
}

// A check's name, made from the DLL's type name: its bytes as Latin-1, as
// the type name's, and escaped as a file name is.
std::string check_text(const std::string& name) {
  return tools::printable_name(utf8_from_latin1(name));
}

std::string nodes_text(std::optional<std::size_t> nodes) {
  // Tested for presence, not for zero: a count of 0 gives "model of 0 nodes", 1 gives "model of 1
  // node", and only a missing count reads as no model.
  if (!nodes)
    return "no model (null)";
  return "model of " + std::to_string(*nodes) + (*nodes == 1 ? " node" : " nodes");
}

// For example, id 2, count 3 and zeroed entries give "list 2 (3 entries, all zero)". Two calls
// that show the same id handed over the same list address.
std::string list_text(const TextureListReport& list) {
  return "list " + std::to_string(list.id) + " (" + std::to_string(list.count) + " entries, " +
         (list.entries_zero ? "all zero" : "not all zero") + ")";
}

std::string call_line(const AddChaoTypeReport& call) {
  return std::string(call.kEntry) + " " + quoted_text(call.type_name) + " " +
         quoted_text(call.identifier) + ": " + nodes_text(call.model_nodes) + ", texture list " +
         quoted_text(call.texture_list_name) + ", check " + check_text(call.check_name);
}
std::string call_line(const RegisterTextureListReport& call) {
  return std::string(call.kEntry) + " " + quoted_text(call.name) + ": " +
         list_text(call.texture_list);
}
std::string call_line(const RegisterAccessoryReport& call) {
  return std::string(call.kEntry) + " " + quoted_text(call.name) + " (" +
         quoted_text(call.description) + "): kind " + std::to_string(call.kind) + ", " +
         nodes_text(call.model_nodes) + ", " + list_text(call.texture_list) + ", attributes " +
         call.attributes + ", result " + hex(call.result);
}
std::string call_line(const AccessoryFollowUpReport& call) {
  return std::string(call.kEntry) + " " + hex(call.value);
}

// The shortest decimal that reads back as the same float, followed by its bit pattern: 1.5 shows
// as 1.5 with the bits 3FC00000. The bits tell apart values whose decimal text is the same, such
// as NaNs with different payloads.
std::string float_text(float value) {
  char text[32];
  // std::to_chars ignores the locale and writes no terminating zero, so the string is built from
  // the range up to the returned end. The shortest form of a float fits well within 32 characters.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end) + " (" + hex(std::bit_cast<std::uint32_t>(value)) + ")";
}

}  // namespace

Json to_json(const RunReport& report) {
  Json readers = Json::array();
  for (const ReaderReport& reader : report.readers) {
    readers.push_back({{"state", reader.reader_name},
                       {"path", reader.path},
                       {"format", tools::format_name(reader.format)},
                       {"loaded", reader.loaded},
                       {"problem", tools::problem_json(reader.problem)}});
  }
  Json calls = Json::array();
  for (const CallReport& call : report.calls)
    calls.push_back(std::visit([](const auto& entry) { return call_json(entry); }, call));
  Json json = {{"schema", kRunSchema},
               {"folder", report.folder},
               {"extension", extension_name(report.extension)}};
  // Whether a DLL ran decides the shape of the object: "files" for the DLL, "readers" for the
  // Linux build, never both. dll_run_report leaves the readers empty, so the array built above is
  // simply not used in that case.
  if (report.dll) {
    Json files = Json::array();
    for (const FileReport& file : report.files) {
      files.push_back({{"state", file.reader_name},
                       {"path", file.path},
                       {"opened", file.opened},
                       {"this_project_reader",
                        {{"format", tools::format_name(file.format)},
                         {"loads", file.loads},
                         {"problem", tools::problem_json(file.problem)}}}});
    }
    json["dll"] = *report.dll;
    json["files"] = files;
  } else {
    json["readers"] = readers;
  }
  json["calls"] = calls;
  return json;
}

void write_text(std::ostream& out, const RunReport& report) {
  out << "Calls into \"CWE\" (" << extension_name(report.extension) << "), in order:\n";
  if (report.calls.empty())
    out << "  none\n";
  for (const CallReport& call : report.calls)
    out << "  " << std::visit([](const auto& entry) { return call_line(entry); }, call) << "\n";

  if (report.dll) {
    out << "Model files of the DLL " << tools::printable_name(*report.dll)
        << ", in load order, each followed by what this project's reader makes of it:\n";
    for (const FileReport& file : report.files) {
      // std::setw holds for the next output only, so each column sets its own, while std::left
      // stays set on the stream. The path comes last because its length varies and it needs no
      // padding.
      out << "  " << std::left << std::setw(20) << file.reader_name << std::setw(12)
          << (file.opened ? "opened" : "not opened") << tools::printable_name(file.path) << "\n"
          << "    this project's reader: " << tools::format_name(file.format) << ", "
          << (file.loads ? "loads" : "does not load") << "\n";
      if (file.problem)
        out << "    problem: " << tools::problem_text(*file.problem) << "\n";
    }
    // The section on readers below belongs to the Linux build only.
    return;
  }
  out << "Readers, in load order:\n";
  for (const ReaderReport& reader : report.readers) {
    out << "  " << std::left << std::setw(20) << reader.reader_name << std::setw(6)
        << tools::format_name(reader.format) << std::setw(12)
        << (reader.loaded ? "loaded" : "not loaded") << tools::printable_name(reader.path) << "\n";
    if (reader.problem)
      out << "    problem: " << tools::problem_text(*reader.problem) << "\n";
  }
}

Json to_json(const EvolveReport& report) {
  Json answers = {{"schema", kEvolveSchema}};
  for (const CheckAnswer& answer : report.answers) {
    Json messages = Json::array();
    for (const std::string& message : answer.messages)
      messages.push_back(utf8_from_latin1(message));
    // The answer is written as the number 1 or 0, not as a JSON boolean, which matches the text
    // report and the schema comment in the header.
    answers[utf8_from_latin1(answer.check)] = {{"answer", answer.answer ? 1 : 0},
                                               {"messages", messages}};
  }
  return answers;
}

void write_text(std::ostream& out, const EvolveReport& report) {
  const ChaoDataRecord& record = report.record;
  // The int{} around the last two values makes them print as numbers even where the field is a
  // character type, which a stream would print as a character. The braces also refuse a field type
  // that int could not hold.
  out << "Chao record: b0 " << float_text(record.value_b0) << ", 82 " << record.value_82 << ", 8e "
      << record.value_8e << ", 32 " << int{record.torvik_value} << ", 33 "
      << int{record.pelli_value};
  if (report.null_link == NullLink::Object)
    out << " (the chao object's link at 0x34 is null)";
  if (report.null_link == NullLink::Block)
    out << " (the link at 0x5C of the block behind the chao is null)";
  out << "\n";
  for (const CheckAnswer& answer : report.answers) {
    out << check_text(answer.check) << ": " << (answer.answer ? 1 : 0);
    if (answer.messages.empty())
      out << ", no message";
    for (const std::string& message : answer.messages)
      out << ", message " << quoted_text(message);
    out << "\n";
  }
}

// Compares addresses, not names, so it can recognise only the two functions linked into this
// program. A null check also comes out as "other".
std::string_view check_name(EvolutionCheck check) {
  if (check == &CheckTorvikEvolution)
    return "CheckTorvikEvolution";
  if (check == &CheckPelliEvolution)
    return "CheckPelliEvolution";
  return "other";
}

std::string_view extension_name(host::Cwe cwe) {
  switch (cwe) {
    case host::Cwe::Present:
      return "present";
    case host::Cwe::Absent:
      return "absent";
    // Leaves the switch for the return below, which also answers for a value outside the
    // enumeration. With no default label, a compiler can warn when a new enumerator is not
    // handled.
    case host::Cwe::WithoutExport:
      break;
  }
  return "no-export";
}

}  // namespace oza::modhost
