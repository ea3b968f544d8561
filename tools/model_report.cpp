#include "model_report.h"

#include <cstddef>
#include <cstring>

#include "hex.h"
#include "model_tree.h"
#include "walk_record.h"

namespace oza::tools {

namespace {

constexpr std::uint32_t kBlockStart = 16;  // the data block's first file offset

Json nullable(std::optional<std::uint32_t> value) {
  return value ? Json(*value) : Json(nullptr);
}

// A tag is four bytes, shown as they stand, zero bytes included.
std::string tag_bytes(std::uint32_t tag) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &tag, 4);
  return bytes;
}

template <class Texts>
std::string quoted_list(const Texts& texts) {
  if (texts.empty())
    return "none";
  std::string line;
  for (const std::string& text : texts)
    line += (line.empty() ? "" : ", ") + quoted_text(text);
  return line;
}

std::string or_none(const std::string& text) {
  return text.empty() ? "none" : quoted_text(text);
}

}  // namespace

std::string_view format_name(ModelFormat format) {
  switch (format) {
    case FormatSa1:
      return "sa1";
    case FormatSa2:
      return "sa2";
    case FormatSa2b:
      return "sa2b";
    case FormatNone:
      break;
  }
  return "none";
}

ModelReport inspect_model_file(const std::string& path) {
  WalkRecord walk;
  const ModelFileReader reader(path, &walk);
  ModelReport report;
  report.file = path;
  report.format = reader.format;
  report.problem = reader.problem;

  // Addresses minus the relocation base, modulo 2^32, are file offsets.
  const std::uint32_t base = reader.relocation_base();
  for (const auto& [address, name] : reader.labels_by_address)
    report.labels.emplace(address - base, name);
  report.animations = reader.animations;
  report.morphs = reader.morphs;
  report.author = reader.author;
  report.tool = reader.tool;
  report.description = reader.description;
  for (const auto& [tag, chunk] : reader.metadata)
    report.chunks.emplace(tag, chunk.first);

  if (reader.root == nullptr)
    return report;
  // The reader keeps its data block below 4 GiB, so every address fits 32 bits.
  report.root = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(reader.root)) - base;
  // The walk checked that every node it processed lies whole in the data block.
  const std::uint8_t* block = reader.data_block();
  const auto field = [&](std::uint32_t offset) -> std::optional<std::uint32_t> {
    std::uint32_t value;
    std::memcpy(&value, block + (offset - kBlockStart), sizeof value);
    if (value == 0)
      return std::nullopt;
    return value - base;
  };
  for (std::uint32_t node : walk.nodes) {
    report.nodes.push_back({node, field(node + offsetof(ObjectNode, model)),
                            field(node + offsetof(ObjectNode, child)),
                            field(node + offsetof(ObjectNode, sibling))});
  }
  report.models = walk.models;
  report.refs = walk.references;
  return report;
}

Json to_json(const ModelReport& report) {
  Json problem = nullptr;
  if (report.problem) {
    problem = {{"kind", problem_kind_name(report.problem->kind)},
               {"offset", nullable(report.problem->offset)},
               {"message", report.problem->message}};
  }
  Json nodes = Json::array();
  for (const NodeReport& node : report.nodes) {
    nodes.push_back({{"at", node.at},
                     {"model", nullable(node.model)},
                     {"child", nullable(node.child)},
                     {"sibling", nullable(node.sibling)}});
  }
  Json refs = Json::array();
  for (const auto& [field, target] : report.refs)
    refs.push_back({field, target});
  Json labels = Json::array();
  for (const auto& [at, name] : report.labels)
    labels.push_back({{"at", at}, {"name", utf8_from_latin1(name)}});
  const auto texts = [](const std::list<std::string>& names) {
    Json list = Json::array();
    for (const std::string& name : names)
      list.push_back(utf8_from_latin1(name));
    return list;
  };
  Json chunks = Json::array();
  for (const auto& [tag, size] : report.chunks)
    chunks.push_back({{"tag", utf8_from_latin1(tag_bytes(tag))}, {"size", size}});

  return {{"file", report.file},
          {"format", format_name(report.format)},
          {"loaded", report.loaded()},
          {"problem", problem},
          {"root", nullable(report.root)},
          {"nodes", nodes},
          {"models", report.models},
          {"refs", refs},
          {"labels", labels},
          {"animations", texts(report.animations)},
          {"morphs", texts(report.morphs)},
          {"author", utf8_from_latin1(report.author)},
          {"tool", utf8_from_latin1(report.tool)},
          {"description", utf8_from_latin1(report.description)},
          {"chunks", chunks}};
}

void write_text(std::ostream& out, const ModelReport& report) {
  out << report.file << "\n";
  out << "  format: " << format_name(report.format) << "\n";
  out << "  loaded: " << (report.loaded() ? "yes" : "no") << "\n";
  if (report.problem) {
    out << "  problem: " << problem_kind_name(report.problem->kind);
    if (report.problem->offset)
      out << " at offset " << hex(*report.problem->offset);
    out << ": " << report.problem->message << "\n";
  }
  out << "  nodes: " << report.nodes.size() << ", tree depth " << tree_depth(node_tree(report))
      << "\n";
  out << "  models: " << report.models.size() << "\n";
  out << "  labels: " << report.labels.size() << "\n";
  for (const auto& [at, name] : report.labels)
    out << "    " << hex(at) << " " << quoted_text(name) << "\n";
  out << "  animations: " << quoted_list(report.animations) << "\n";
  out << "  morphs: " << quoted_list(report.morphs) << "\n";
  out << "  author: " << or_none(report.author) << "\n";
  out << "  tool: " << or_none(report.tool) << "\n";
  out << "  description: " << or_none(report.description) << "\n";
  out << "  other chunks:";
  if (report.chunks.empty())
    out << " none";
  for (const auto& [tag, size] : report.chunks)
    out << " " << quoted_text(tag_bytes(tag)) << " (" << size << " bytes)";
  out << "\n";
}

std::string problem_line(const std::string& file, const LoadProblem& problem) {
  std::string line = file + ": ";
  if (problem.offset)
    line += "offset " + hex(*problem.offset) + ": ";
  return line + problem.message;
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
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto byte = static_cast<unsigned char>(json[i]);
    const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
    if (byte == 0x7F) {
      escaped += "\\u007f";
    } else if (byte == 0xC2 && next >= 0x80 && next < 0xA0) {
      escaped += "\\u00";
      escaped += kDigits[next >> 4];
      escaped += kDigits[next & 0xF];
      ++i;
    } else {
      escaped += json[i];
    }
  }
  return escaped;
}

std::string quoted_text(std::string_view bytes) {
  return json_text(utf8_from_latin1(bytes));
}

}  // namespace oza::tools
