#pragma once
// Writes model files: a data block of records laid out by the caller, the
// header in front of it and a chunk list behind it. Tests, fuzz seeds,
// benchmarks and the sample mod folder are all made with it.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model_file_reader.h"
#include "model_format.h"
#include "model_nodes.h"

namespace oza {

class ModelWriter {
 public:
  // FormatNone writes a header without a magic.
  explicit ModelWriter(ModelFormat format);

  // Appends `size` zero bytes to the data block, 4-byte aligned, and returns
  // their file offset.
  std::uint32_t reserve(std::uint32_t size);

  // Appends a record and returns its file offset.
  template <class Record>
  std::uint32_t add(const Record& record) {
    const std::uint32_t offset = reserve(sizeof record);
    put(offset, record);
    return offset;
  }
  // Appends records one after another and returns the first one's offset.
  template <class Record>
  std::uint32_t add_array(const std::vector<Record>& records) {
    const auto offset = reserve(static_cast<std::uint32_t>(records.size() * sizeof(Record)));
    for (std::size_t i = 0; i < records.size(); ++i) {
      put(static_cast<std::uint32_t>(offset + i * sizeof(Record)), records[i]);
    }
    return offset;
  }
  // Overwrites bytes at a file offset inside the data block.
  template <class Value>
  void put(std::uint32_t offset, const Value& value) {
    std::memcpy(block_.data() + (offset - kDataBlockOffset), &value, sizeof value);
  }
  void put_u32(std::uint32_t offset, std::uint32_t value) { put(offset, value); }

  // Convenience for the records of a tree.
  std::uint32_t add_node(std::uint32_t model = 0, std::uint32_t child = 0,
                         std::uint32_t sibling = 0);
  void set_child(std::uint32_t node, std::uint32_t child);
  void set_sibling(std::uint32_t node, std::uint32_t sibling);
  // A vertex list of one entry for each of the given references, then the
  // ending entry; returns the list's offset.
  std::uint32_t add_vertex_list(const std::vector<std::uint32_t>& references);

  void set_root(std::uint32_t offset) { root_ = offset; }

  // Chunks, written in call order after the data block. A tag is one of the
  // format's (model_format.h) or, as tests write the ones that the reader does
  // not know, any four characters.
  void add_text_chunk(std::uint32_t tag, std::string_view text);
  void add_name_chunk(std::uint32_t tag, const std::vector<std::string>& names);
  void add_label_chunk(const std::vector<std::pair<std::uint32_t, std::string>>& labels);
  void add_chunk(std::uint32_t tag, const std::vector<std::uint8_t>& payload);
  void add_text_chunk(std::string_view tag, std::string_view text) {
    add_text_chunk(chunk_tag(tag), text);
  }
  void add_name_chunk(std::string_view tag, const std::vector<std::string>& names) {
    add_name_chunk(chunk_tag(tag), names);
  }
  void add_chunk(std::string_view tag, const std::vector<std::uint8_t>& payload) {
    add_chunk(chunk_tag(tag), payload);
  }
  // Adds the END marker. `bytes()` adds it too when it is missing.
  void end_chunk_list();

  std::uint32_t block_size() const { return static_cast<std::uint32_t>(block_.size()); }
  std::uint32_t chunk_list_offset() const { return kDataBlockOffset + block_size(); }

  // The whole file.
  std::vector<std::uint8_t> bytes() const;

 private:
  void add_chunk_header(std::uint32_t tag, std::uint32_t size);

  ModelFormat format_;
  std::uint32_t root_ = 0;
  std::vector<std::uint8_t> block_;
  std::vector<std::uint8_t> chunks_;
  bool ended_ = false;
};

// A small, valid model of the given format: a root and its two children, all
// three with one shared model, the format's arrays with shared targets,
// labels, animation names and texts. `name` goes into its labels, animation
// names and description.
std::vector<std::uint8_t> sample_model_file(ModelFormat format, std::string_view name);

// Appends `value` as the format stores a word: 4 bytes, little-endian. For
// chunk payloads and lists written by hand.
void append_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value);

// Writes `bytes` as the whole file at `path`; throws std::runtime_error when it
// cannot.
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A small, valid model of the given format that holds every case the reader
// handles: shared models, arrays and subtrees, an empty vertex list and a
// negative count (SA2B), labels, animation and morph names, texts, a repeated
// chunk and an unrecognised one.
std::vector<std::uint8_t> rich_model_file(ModelFormat format);

// A valid header and data block with `chunk_list` behind them as it stands,
// however malformed. The block ends in kChunkListFrontRun bytes without a zero.
std::vector<std::uint8_t> file_with_chunk_list(std::span<const std::uint8_t> chunk_list);
inline constexpr std::uint32_t kChunkListFrontRun = 300;

}  // namespace oza
