#include "model_writer.h"

#include <fstream>
#include <stdexcept>

namespace oza {

namespace {

void append_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append_text(std::vector<std::uint8_t>& bytes, std::string_view text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
}

}  // namespace

std::uint32_t chunk_tag(std::string_view tag) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < tag.size(); ++i) {
    value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(tag[i])) << (8 * i);
  }
  return value;
}

ModelWriter::ModelWriter(ModelFormat format) : format_(format) {}

std::uint32_t ModelWriter::reserve(std::uint32_t size) {
  block_.resize((block_.size() + 3) / 4 * 4);
  const auto offset = static_cast<std::uint32_t>(16 + block_.size());
  block_.resize(block_.size() + size);
  return offset;
}

std::uint32_t ModelWriter::add_node(std::uint32_t model, std::uint32_t child,
                                    std::uint32_t sibling) {
  ObjectNode node{};
  node.model = model;
  node.child = child;
  node.sibling = sibling;
  return add(node);
}

void ModelWriter::set_child(std::uint32_t node, std::uint32_t child) {
  put_u32(node + offsetof(ObjectNode, child), child);
}

void ModelWriter::set_sibling(std::uint32_t node, std::uint32_t sibling) {
  put_u32(node + offsetof(ObjectNode, sibling), sibling);
}

std::uint32_t ModelWriter::add_vertex_list(const std::vector<std::uint32_t>& references) {
  std::vector<Sa2bVertexEntry> entries(references.size() + 1);
  for (std::size_t i = 0; i < references.size(); ++i) {
    entries[i].kind = static_cast<std::uint8_t>(i % 0xFF);
    entries[i].ref_a = references[i];
  }
  entries.back().kind = kVertexListEnd;
  return add_array(entries);
}

void ModelWriter::add_chunk_header(std::string_view tag, std::uint32_t size) {
  append_u32(chunks_, chunk_tag(tag));
  append_u32(chunks_, size);
}

void ModelWriter::add_text_chunk(std::string_view tag, std::string_view text) {
  add_chunk_header(tag, static_cast<std::uint32_t>(text.size() + 1));
  append_text(chunks_, text);
}

void ModelWriter::add_name_chunk(std::string_view tag, const std::vector<std::string>& names) {
  std::vector<std::uint8_t> payload;
  std::uint32_t text_offset = static_cast<std::uint32_t>(4 * (names.size() + 1));
  for (const std::string& name : names) {
    append_u32(payload, text_offset);
    text_offset += static_cast<std::uint32_t>(name.size() + 1);
  }
  append_u32(payload, 0xFFFFFFFF);
  for (const std::string& name : names)
    append_text(payload, name);
  add_chunk(tag, payload);
}

void ModelWriter::add_label_chunk(
    const std::vector<std::pair<std::uint32_t, std::string>>& labels) {
  std::vector<std::uint8_t> payload;
  std::uint32_t text_offset = static_cast<std::uint32_t>(8 * (labels.size() + 1));
  for (const auto& [address, name] : labels) {
    append_u32(payload, address);
    append_u32(payload, text_offset);
    text_offset += static_cast<std::uint32_t>(name.size() + 1);
  }
  append_u32(payload, 0xFFFFFFFF);
  append_u32(payload, 0xFFFFFFFF);
  for (const auto& label : labels)
    append_text(payload, label.second);
  add_chunk("LABL", payload);
}

void ModelWriter::add_chunk(std::string_view tag, const std::vector<std::uint8_t>& payload) {
  add_chunk_header(tag, static_cast<std::uint32_t>(payload.size()));
  chunks_.insert(chunks_.end(), payload.begin(), payload.end());
}

void ModelWriter::end_chunk_list() {
  append_u32(chunks_, 0x00444E45);
  ended_ = true;
}

std::vector<std::uint8_t> ModelWriter::bytes() const {
  static constexpr char kMagics[4][8] = {{},
                                         {'S', 'A', '1', 'M', 'D', 'L', 0, 3},
                                         {'S', 'A', '2', 'M', 'D', 'L', 0, 3},
                                         {'S', 'A', '2', 'B', 'M', 'D', 'L', 3}};
  std::vector<std::uint8_t> file(kMagics[format_], kMagics[format_] + 8);
  append_u32(file, root_);
  append_u32(file, chunk_list_offset());
  file.insert(file.end(), block_.begin(), block_.end());
  file.insert(file.end(), chunks_.begin(), chunks_.end());
  if (!ended_)
    append_u32(file, 0x00444E45);
  return file;
}

void ModelWriter::write_file(const std::string& path) const {
  const std::vector<std::uint8_t> file = bytes();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> sample_model_file(ModelFormat format, std::string_view name) {
  ModelWriter writer(format);
  const std::uint32_t vertices = writer.reserve(64);
  std::uint32_t model = 0;
  switch (format) {
    case FormatSa1: {
      Sa1Meshset meshset{};
      meshset.ref_a = meshset.ref_b = meshset.ref_c = meshset.ref_d = meshset.ref_e = vertices;
      Sa1Model record{};
      record.ref_a = record.ref_b = record.ref_c = vertices;
      record.meshset_array = writer.add_array(std::vector<Sa1Meshset>(2, meshset));
      record.meshset_count = 2;
      model = writer.add(record);
      break;
    }
    case FormatSa2:
      model = writer.add(Sa2Model{vertices, vertices + 16});
      break;
    case FormatSa2b: {
      Sa2bModel record{};
      record.vertex_list = writer.add_vertex_list({vertices, vertices + 16, vertices + 32});
      record.meshes_a = writer.add_array(std::vector<Sa2bMeshEntry>(2, {vertices, 0, vertices, 0}));
      record.mesh_count_a = 2;
      record.meshes_b = record.meshes_a;  // a shared array
      record.mesh_count_b = 1;
      model = writer.add(record);
      break;
    }
    case FormatNone:
      break;
  }
  const std::uint32_t left = writer.add_node(model);
  const std::uint32_t right = writer.add_node(model);  // a shared model
  writer.set_sibling(left, right);
  const std::uint32_t root = writer.add_node(model, left);
  writer.set_root(root);

  const std::string base(name);
  writer.add_label_chunk(
      {{root, base + "_root"}, {left, base + "_left"}, {right, base + "_right"}});
  writer.add_name_chunk("ANIM", {base + "_idle.saanim", base + "_walk.saanim"});
  writer.add_text_chunk("AUTH", "Oza mod samples");
  writer.add_text_chunk("TOOL", "oza model writer");
  writer.add_text_chunk("DESC", base + " sample model");
  return writer.bytes();
}

}  // namespace oza
