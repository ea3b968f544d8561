#pragma once
// The records of a model tree as they lie in the data block, and what a walk
// has found where in it.

#include <cstddef>
#include <cstdint>
#include <vector>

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

// What one drawing of a tree may cost the game, which follows a node's child
// and sibling by nested calls and reads a shared record once per path to it.
// Nesting: the most nodes on a path of child and sibling steps from the root
// (1,024 frames of a few hundred bytes fit the game thread's 1 MiB stack).
// Reads: the nodes, models and model elements (meshsets, mesh entries, vertex
// entries before the ending one) that one drawing reads, counted once per
// path. No real model comes near either; a file past one would crash or hang
// the game, so the load refuses it.
inline constexpr std::uint32_t kMaxNesting = 1024;
inline constexpr std::uint32_t kMaxReads = std::uint32_t{1} << 26;

// The kinds of record that the game reads by following the tree.
enum class RecordKind : std::uint8_t { None, Node, Model, Array, VertexList };

// What a finished node's subtree, with the rest of its sibling chain, costs
// one drawing: reads under kMaxReads and nesting at most kMaxNesting, or the
// walk would have stopped.
struct NodeCost {
  std::uint32_t reads;
  std::uint16_t nesting;
};

// What the current walk has found where in the data block: the kind of record
// that starts at each entered offset, the bytes that entered records cover,
// a count for each entered model, array and vertex list, which nodes are
// still being walked and what each finished node costs. Positions are file
// offsets inside the block; the walk checks each record against the block
// before it asks.
//
// Records may not overlap, and the smallest is 8 bytes long, so each 8-byte
// granule of the block holds at most one record start. Every 64 bytes of the
// block get one 16-byte chunk: a bit per byte that records cover, and a start
// byte per granule (kind and place in the granule, or, inside a record, what
// the set keeps about it: its count, a node's finished mark and cost). That is a
// quarter of the block's size, and a record's look-up, check and entry touch
// one or two chunks, where a hash set of records needs several times the
// memory and a cache miss per probe on a large tree.
class RelocatedSet {
 public:
  // Prepares the set for a walk over a data block of `size` bytes.
  void cover(std::uint32_t size);

  // What a reference to a record of `kind`, `size` bytes at `offset`, finds.
  enum class Found {
    New,        // nothing: the record is entered now
    Same,       // a record of the same kind starts there
    OtherKind,  // a record of another kind starts there
    Overlap,    // another record covers one of its bytes, the first being `first_covered`
  };
  // Enters the record at `offset` when it is New.
  Found reach(std::uint32_t offset, RecordKind kind, std::uint64_t size,
              std::uint32_t& first_covered);
  // Marks the `size` bytes at `offset` as covered by the record before them,
  // unless one of them is covered already (as in reach()).
  bool claim(std::uint32_t offset, std::uint64_t size, std::uint32_t& first_covered);
  // Notes that a record of `kind` starts at `offset`, whose bytes it claimed.
  void mark_start(std::uint32_t offset, RecordKind kind);

  // The kind of record entered at `offset`, None when none starts there.
  RecordKind kind_at(std::uint32_t offset) const;
  // The start of the entered record that covers the byte at `offset`.
  std::uint32_t record_covering(std::uint32_t offset) const;

  // A node's walk is in progress from its entry until its subtree and the
  // rest of its sibling chain are done; then it is finished. Its cost, which
  // takes no memory of its own, is set once asked for.
  bool in_progress(std::uint32_t node) const;
  void finish(std::uint32_t node);
  bool has_cost(std::uint32_t node) const;
  NodeCost cost(std::uint32_t node) const;
  void set_cost(std::uint32_t node, NodeCost cost);

  // The count of the record entered at `offset`, 0 until one is set: the
  // elements relocated in an array, the entries before a vertex list's end,
  // the elements that the game reads in an SA1 or SA2B model. Only records
  // of 16 bytes or more have one.
  std::uint32_t count(std::uint32_t offset);
  void set_count(std::uint32_t offset, std::uint32_t count);

  bool empty() const { return chunks_.empty(); }
  // Empties the set and releases its memory.
  void clear();

 private:
  struct Chunk {
    std::uint64_t covered;  // bit i: block byte 64 × chunk + i
    std::uint8_t starts[8];
  };
  bool covers_any(std::uint32_t offset, std::uint64_t size, std::uint32_t& first) const;
  bool claim_in(std::uint64_t index, Chunk* chunk, std::uint64_t size,
                std::uint32_t& first_covered);
  std::uint8_t& start_of(std::uint32_t offset);
  std::uint8_t start_of(std::uint32_t offset) const;
  std::uint64_t cost_bits(std::uint32_t node) const;
  std::uint8_t& granule_start(std::uint32_t granule);
  std::uint8_t granule_start(std::uint32_t granule) const;

  std::vector<Chunk> chunks_;
  // Counts by offset, in a table with open addressing: one cache line per
  // look-up, and no allocation per record. Offset 0, which no record has,
  // marks a free slot.
  struct Count {
    std::uint32_t offset;
    std::uint32_t count;
  };
  Count& count_slot(std::uint32_t offset);
  std::vector<Count> counts_;  // a power of two long, at most half full
  std::size_t counted_ = 0;
  std::uint32_t count_factor_ = 1;  // odd, secret
};

}  // namespace oza
