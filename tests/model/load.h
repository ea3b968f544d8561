#pragma once
// Loads model bytes made by the writer, the way tests need them.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model_file_reader.h"
#include "model_writer.h"
#include "reader_checks.h"
#include "walk_record.h"

namespace oza::testing {

// Where a node's reference fields lie, to name them in fixtures.
inline constexpr std::uint32_t kModel = offsetof(ObjectNode, model);
inline constexpr std::uint32_t kChild = offsetof(ObjectNode, child);
inline constexpr std::uint32_t kSibling = offsetof(ObjectNode, sibling);

struct Loaded {
  std::unique_ptr<ModelFileReader> reader;
  WalkRecord walk;
  std::vector<std::uint8_t> file;

  ModelFileReader* operator->() const { return reader.get(); }
  // The address that file offset `offset` has in the loaded block.
  std::uint32_t address(std::uint32_t offset) const { return reader->relocation_base() + offset; }
  // The 32-bit field at file offset `offset` of the data block, as it stands.
  std::uint32_t field(std::uint32_t offset) const {
    std::uint32_t value;
    std::memcpy(&value, reader->data_block() + (offset - 16), sizeof value);
    return value;
  }
};

// Loads `file` through a stream and checks the invariants that hold for any
// load.
inline Loaded load(std::vector<std::uint8_t> file) {
  Loaded loaded;
  loaded.file = std::move(file);
  loaded.reader = load_from_memory(loaded.file, loaded.walk);
  for (const std::string& broken :
       reader_invariant_violations(*loaded.reader, loaded.walk, loaded.file)) {
    ADD_FAILURE() << broken;
  }
  return loaded;
}

// Loads what `writer` wrote, which must load whole.
inline Loaded load_whole(const ModelWriter& writer) {
  Loaded loaded = load(writer.bytes());
  EXPECT_NE(loaded->root, nullptr);
  EXPECT_FALSE(loaded->problem) << loaded->problem->message;
  return loaded;
}

inline std::string problem_kind(const ModelFileReader& reader) {
  return reader.problem ? std::string(problem_kind_name(reader.problem->kind)) : "none";
}

}  // namespace oza::testing
