#pragma once
// The records of a model tree as they lie in the data block.

#include <cstddef>
#include <cstdint>

#include "model_format.h"

namespace oza {

// Layouts are byte-exact: the walk checks a record's whole size against the
// block before it touches a field, so sizeof must be the size in the file.
#pragma pack(push, 1)

// A node of a model tree. Reference fields hold file offsets in the file and
// 32-bit addresses once the walk has relocated them; 0 means none.
struct ObjectNode {
  std::uint32_t unused_00;
  std::uint32_t model;
  std::uint8_t unused_08[36];
  std::uint32_t child;
  std::uint32_t sibling;
};
static_assert(sizeof(ObjectNode) == 0x34);
static_assert(offsetof(ObjectNode, model) == 0x04);
static_assert(offsetof(ObjectNode, child) == 0x2C);
static_assert(offsetof(ObjectNode, sibling) == 0x30);

struct Sa1Model {
  std::uint32_t ref_a;
  std::uint32_t ref_b;
  std::uint32_t unused_08;
  std::uint32_t meshset_array;
  std::uint32_t ref_c;
  std::uint16_t meshset_count;  // unsigned
};
static_assert(sizeof(Sa1Model) == 0x16);
static_assert(offsetof(Sa1Model, meshset_array) == 0x0C);
static_assert(offsetof(Sa1Model, ref_c) == 0x10);
static_assert(offsetof(Sa1Model, meshset_count) == 0x14);

struct Sa1Meshset {
  std::uint32_t unused_00;
  std::uint32_t ref_a;
  std::uint32_t ref_b;
  std::uint32_t ref_c;
  std::uint32_t ref_d;
  std::uint32_t ref_e;
};
static_assert(sizeof(Sa1Meshset) == 24);
static_assert(offsetof(Sa1Meshset, ref_a) == 0x04);
static_assert(offsetof(Sa1Meshset, ref_e) == 0x14);

struct Sa2Model {
  std::uint32_t ref_a;
  std::uint32_t ref_b;
};
static_assert(sizeof(Sa2Model) == 8);

struct Sa2bModel {
  std::uint32_t vertex_list;
  std::uint32_t unused_04;
  std::uint32_t meshes_a;
  std::uint32_t meshes_b;
  std::int16_t mesh_count_a;  // 0 or less: no elements
  std::int16_t mesh_count_b;
};
static_assert(sizeof(Sa2bModel) == 0x14);
static_assert(offsetof(Sa2bModel, meshes_a) == 0x08);
static_assert(offsetof(Sa2bModel, meshes_b) == 0x0C);
static_assert(offsetof(Sa2bModel, mesh_count_a) == 0x10);
static_assert(offsetof(Sa2bModel, mesh_count_b) == 0x12);

struct Sa2bVertexEntry {
  std::uint8_t kind;  // 0xFF ends the list
  std::uint8_t unused_01[7];
  std::uint32_t ref_a;
  std::uint32_t unused_0c;
};
static_assert(sizeof(Sa2bVertexEntry) == 16);
static_assert(offsetof(Sa2bVertexEntry, ref_a) == 0x08);

struct Sa2bMeshEntry {
  std::uint32_t ref_a;
  std::uint32_t unused_04;
  std::uint32_t ref_b;
  std::uint32_t unused_0c;
};
static_assert(sizeof(Sa2bMeshEntry) == 16);
static_assert(offsetof(Sa2bMeshEntry, ref_b) == 0x08);

#pragma pack(pop)

inline constexpr std::uint8_t kVertexListEnd = 0xFF;

// The size of a model record in `format`; 0 for none.
constexpr std::uint32_t model_size(ModelFormat format) {
  switch (format) {
    case FormatSa1:
      return sizeof(Sa1Model);
    case FormatSa2:
      return sizeof(Sa2Model);
    case FormatSa2b:
      return sizeof(Sa2bModel);
    case FormatNone:
      break;
  }
  return 0;
}

}  // namespace oza
