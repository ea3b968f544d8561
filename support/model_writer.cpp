/*
 * Builds model files in memory as two byte buffers, a data block and a chunk list, which `bytes()`
 * joins behind a header. Each record goes through `reserve()`, and the file offset it returns is
 * what other records store as a reference, so targets are added before the records that name them
 * or patched in afterwards. Chunks are only appended, in call order. The functions at the end run
 * this sequence to make complete files for each format, or a fixed front for a chunk list given by
 * the caller.
 */
#include "model_writer.h"

#include <array>
#include <fstream>
#include <stdexcept>

namespace oza {

namespace {

// The closing zero is why callers count each text as its size plus one.
void append_text(std::vector<std::uint8_t>& bytes, std::string_view text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
}

}  // namespace

void append_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  // Shifting puts the lowest byte first whatever the machine's own order: 0x01020304 becomes 04 03
  // 02 01.
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

ModelWriter::ModelWriter(ModelFormat format) : format_(format) {}

std::uint32_t ModelWriter::reserve(std::uint32_t size) {
  // Rounds up to a multiple of 4 with zero bytes, so 5 becomes 8 and 8 stays. The padding goes in
  // front of the new bytes and not behind them, so the chunk list follows the last record
  // directly, aligned or not.
  block_.resize((block_.size() + 3) / 4 * 4);
  // Taken after the padding and before the growth. It counts from the start of the file, and
  // `put()` subtracts `kDataBlockOffset` again to index the block.
  const auto offset = static_cast<std::uint32_t>(kDataBlockOffset + block_.size());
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
  // `put()` checks no bounds, so `node` must be an offset that `add_node` returned.
  put_u32(node + offsetof(ObjectNode, child), child);
}

void ModelWriter::set_sibling(std::uint32_t node, std::uint32_t sibling) {
  put_u32(node + offsetof(ObjectNode, sibling), sibling);
}

std::uint32_t ModelWriter::add_vertex_list(const std::vector<std::uint32_t>& references) {
  // The extra entry is the ending one, so an empty input still gives a list of one entry.
  std::vector<Sa2bVertexEntry> entries(references.size() + 1);
  for (std::size_t i = 0; i < references.size(); ++i) {
    // Kinds run from 0 to 254 and start over: entry 255 gets 0, and no entry here gets 0xFF.
    entries[i].kind = static_cast<std::uint8_t>(i % 0xFF);
    entries[i].ref_a = references[i];
  }
  entries.back().kind = kVertexListEnd;
  return add_array(entries);
}

// `size` counts the payload without these 8 bytes. A walk of the list steps by 8 plus `size`, so a
// wrong figure would misplace every later chunk.
void ModelWriter::add_chunk_header(std::uint32_t tag, std::uint32_t size) {
  append_u32(chunks_, tag);
  append_u32(chunks_, size);
}

void ModelWriter::add_text_chunk(std::uint32_t tag, std::string_view text) {
  add_chunk_header(tag, static_cast<std::uint32_t>(text.size() + 1));
  append_text(chunks_, text);
}

void ModelWriter::add_name_chunk(std::uint32_t tag, const std::vector<std::string>& names) {
  std::vector<std::uint8_t> payload;
  // Offsets count from the start of the payload, and the texts start behind the table and its
  // ending word. For "idle.saanim" and "walk.saanim", 11 characters each, the table takes 12 bytes
  // and the offsets are 12 and 24.
  std::uint32_t text_offset = static_cast<std::uint32_t>(4 * (names.size() + 1));
  for (const std::string& name : names) {
    append_u32(payload, text_offset);
    text_offset += static_cast<std::uint32_t>(name.size() + 1);
  }
  append_u32(payload, kListEnd);
  // The texts must follow in the order in which the offsets were summed.
  for (const std::string& name : names)
    append_text(payload, name);
  add_chunk(tag, payload);
}

void ModelWriter::add_label_chunk(
    const std::vector<std::pair<std::uint32_t, std::string>>& labels) {
  std::vector<std::uint8_t> payload;
  // As in a name chunk, but each entry is two words. With the labels "root", "a" and "d" the table
  // takes 32 bytes, and the texts start at 32, 37 and 39.
  std::uint32_t text_offset = static_cast<std::uint32_t>(8 * (labels.size() + 1));
  for (const auto& [address, name] : labels) {
    append_u32(payload, address);
    append_u32(payload, text_offset);
    text_offset += static_cast<std::uint32_t>(name.size() + 1);
  }
  // The ending entry fills both words, which the table size above counts on.
  append_u32(payload, kListEnd);
  append_u32(payload, kListEnd);
  for (const auto& label : labels)
    append_text(payload, label.second);
  add_chunk(kLabelTag, payload);
}

void ModelWriter::add_chunk(std::uint32_t tag, const std::vector<std::uint8_t>& payload) {
  add_chunk_header(tag, static_cast<std::uint32_t>(payload.size()));
  chunks_.insert(chunks_.end(), payload.begin(), payload.end());
}

void ModelWriter::end_chunk_list() {
  // The marker is a tag without a size. Chunks added after this call would land behind it.
  append_u32(chunks_, kEndTag);
  ended_ = true;
}

std::vector<std::uint8_t> ModelWriter::bytes() const {
  FileHeader header{};
  // When no entry has the writer's format, the magic keeps the zeros of the empty header.
  for (const Magic& magic : kMagics) {
    if (magic.format == format_)
      header.magic = magic.bytes;
  }
  header.version = kVersion;
  header.root_offset = root_;
  // Depends on the block's final size, so it is worked out here and not when chunks are added.
  header.chunk_list_offset = chunk_list_offset();
  const auto* front = reinterpret_cast<const std::uint8_t*>(&header);
  std::vector<std::uint8_t> file(front, front + sizeof header);
  file.insert(file.end(), block_.begin(), block_.end());
  file.insert(file.end(), chunks_.begin(), chunks_.end());
  // The marker goes into the copy only, so the writer can still take chunks after this call.
  if (!ended_)
    append_u32(file, kEndTag);
  return file;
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
      // Both fields name one array with different counts, 2 and 1, so its first element is reached
      // twice.
      record.meshes_b = record.meshes_a;  // a shared array
      record.mesh_count_b = 1;
      model = writer.add(record);
      break;
    }
    case FormatNone:
      break;
  }
  // Children come before the root, which needs the offset of `left`. `right` does not exist yet
  // when `left` is written, so that link is patched in.
  const std::uint32_t left = writer.add_node(model);
  const std::uint32_t right = writer.add_node(model);  // a shared model
  writer.set_sibling(left, right);
  const std::uint32_t root = writer.add_node(model, left);
  writer.set_root(root);

  const std::string base(name);
  writer.add_label_chunk(
      {{root, base + "_root"}, {left, base + "_left"}, {right, base + "_right"}});
  writer.add_name_chunk(kAnimationTag, {base + "_idle.saanim", base + "_walk.saanim"});
  writer.add_text_chunk(kAuthorTag, "Oza mod samples");
  writer.add_text_chunk(kToolTag, "oza model writer");
  writer.add_text_chunk(kDescriptionTag, base + " sample model");
  return writer.bytes();
}

namespace {

// The models of rich_model_file: the first with arrays that the second shares
// or leaves empty. `data` is where their plain references point.
std::pair<std::uint32_t, std::uint32_t> add_rich_models(ModelFormat format, ModelWriter& writer,
                                                        std::uint32_t data) {
  switch (format) {
    case FormatSa1: {
      Sa1Meshset meshset{};
      // The references not set here stay 0, so present and absent ones occur in one record.
      meshset.ref_a = data;
      meshset.ref_e = data + 8;
      Sa1Model first{};
      first.ref_a = data;
      first.ref_b = data + 4;
      first.ref_c = data + 8;
      first.meshset_array = writer.add_array(std::vector<Sa1Meshset>(2, meshset));
      first.meshset_count = 2;
      Sa1Model second = first;  // the same array, fewer elements: nothing more to relocate
      second.meshset_count = 1;
      // A braced list is evaluated from left to right, so the first model gets the lower offset.
      return {writer.add(first), writer.add(second)};
    }
    case FormatSa2:
      return {writer.add(Sa2Model{data, data + 4}), writer.add(Sa2Model{data + 8, 0})};
    case FormatSa2b: {
      Sa2bModel first{};
      first.vertex_list = writer.add_vertex_list({data, data + 4});
      first.meshes_a = writer.add_array(std::vector<Sa2bMeshEntry>(2, {data, 0, data + 8, 0}));
      first.mesh_count_a = 2;
      first.meshes_b = first.meshes_a;
      first.mesh_count_b = 1;
      Sa2bModel second{};
      second.vertex_list = writer.add_vertex_list({});
      second.meshes_b = writer.add_array(std::vector<Sa2bMeshEntry>(1, {data, 0, data, 0}));
      // The array holds one entry although the count is negative, and `meshes_a` stays 0 with a
      // count of 0.
      second.mesh_count_b = -1;
      return {writer.add(first), writer.add(second)};
    }
    case FormatNone:
      break;
  }
  return {0, 0};
}

}  // namespace

std::vector<std::uint8_t> rich_model_file(ModelFormat format) {
  ModelWriter writer(format);
  const std::uint32_t data = writer.reserve(16);
  const auto [first_model, second_model] = add_rich_models(format, writer, data);

  // root -> a, b, c (siblings); a and b share the child d, and c's child is
  // d's sibling e, so that d's subtree and e are each reached twice.
  const std::uint32_t e = writer.add_node();
  // Nodes are added from the leaves up, because each needs the offsets of its child and sibling.
  const std::uint32_t d = writer.add_node(second_model, 0, e);
  const std::uint32_t c = writer.add_node(0, e);
  const std::uint32_t b = writer.add_node(second_model, d, c);
  const std::uint32_t a = writer.add_node(first_model, d, b);
  const std::uint32_t root = writer.add_node(first_model, a);
  writer.set_root(root);

  writer.add_label_chunk({{root, "root"}, {a, "a"}, {d, "d"}, {data, "data"}});
  writer.add_name_chunk(kAnimationTag, {"idle.saanim", "walk.saanim"});
  writer.add_name_chunk(kMorphTag, {"blink.samorf"});
  writer.add_text_chunk(kAuthorTag, "Oza");
  writer.add_text_chunk(kToolTag, "first tool");
  // A repeated tag appends a second chunk and leaves the first in place.
  writer.add_text_chunk(kToolTag, "oza model writer");
  writer.add_text_chunk(kDescriptionTag, "every case the reader handles");
  writer.add_chunk("OZAX", {1, 2, 3, 4, 0xFF, 0, 0xFF, 0});
  writer.end_chunk_list();
  return writer.bytes();
}

std::vector<std::uint8_t> file_with_chunk_list(std::span<const std::uint8_t> chunk_list) {
  // Built on the first call and copied on each one, so repeated calls pay only for the copy.
  static const std::vector<std::uint8_t> front = [] {
    ModelWriter writer(FormatSa2);
    const std::uint32_t data = writer.reserve(8);
    writer.set_root(writer.add_node(writer.add(Sa2Model{data, data + 4})));
    // The block ends in a long run of bytes without a zero, so that a name
    // that starts there runs on into the chunk list.
    std::array<std::uint8_t, kChunkListFrontRun> run;
    run.fill('x');
    // This must be the last reservation: anything after it would part the run from the chunk list.
    writer.put(writer.reserve(run.size()), run);
    std::vector<std::uint8_t> file = writer.bytes();
    // `bytes()` has added an END marker, which is cut off here. Otherwise the caller's list would
    // stand behind it and a walk would stop too early.
    file.resize(writer.chunk_list_offset());
    return file;
  }();
  std::vector<std::uint8_t> file = front;
  file.insert(file.end(), chunk_list.begin(), chunk_list.end());
  return file;
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, in which `write` does nothing, so one
  // test covers both.
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

}  // namespace oza
