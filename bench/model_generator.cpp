// Decides the tree, places every record at a shuffled offset, then writes the
// records and the chunk list.

#include "model_generator.h"

#include <algorithm>
#include <random>
#include <string>
#include <utility>

#include "model_writer.h"
#include "relocation_walk.h"

namespace oza::bench {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;  // no node
constexpr std::uint32_t kNodesPerModel = 8;
// Deep, as a tail or a strand of hair is, yet with room above it for where
// it hangs: the game nests a call per child or sibling step.
constexpr std::uint32_t kChainLength = 768;
constexpr std::uint32_t kVertices = 6;
constexpr std::uint32_t kMeshEntries = 4;
constexpr std::uint32_t kMeshsets = 3;

// The first child and next sibling of every node, by node index; every node
// has one parent, so the tree shares no node.
struct Tree {
  std::vector<std::uint32_t> child;
  std::vector<std::uint32_t> sibling;
};

Tree make_tree(std::uint32_t nodes, std::mt19937& random) {
  const auto pick = [&](std::uint32_t below) {
    return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random);
  };
  Tree tree{std::vector<std::uint32_t>(nodes, kNone), std::vector<std::uint32_t>(nodes, kNone)};
  std::vector<std::uint32_t> last_child(nodes, kNone);
  // The nodes on the path of child and sibling steps from the root to each
  // node, itself included: the game's nesting when it draws that node.
  std::vector<std::uint32_t> nesting(nodes, 1);
  // The nesting that a new last child of `parent` gets.
  const auto next_nesting = [&](std::uint32_t parent) {
    const std::uint32_t last = last_child[parent];
    return (last == kNone ? nesting[parent] : nesting[last]) + 1;
  };
  const auto hang = [&](std::uint32_t node, std::uint32_t parent) {
    nesting[node] = next_nesting(parent);
    const std::uint32_t last = last_child[parent];
    (last == kNone ? tree.child[parent] : tree.sibling[last]) = node;
    last_child[parent] = node;
  };

  // Node i hangs under a node picked among those before it, except for the
  // last 1% or so, which form deep chains of only children.
  const std::uint32_t chains = (nodes / 100 + kChainLength / 2) / kChainLength;
  const std::uint32_t bushy = nodes - chains * kChainLength;
  for (std::uint32_t i = 1; i < bushy; ++i)
    hang(i, pick(i));
  // Each chain hangs where its last node stays within the game's nesting;
  // the root's children are few, so under the root one always does.
  for (std::uint32_t i = bushy; i < nodes; i += kChainLength) {
    std::uint32_t parent;
    do
      parent = pick(bushy);
    while (next_nesting(parent) + kChainLength - 1 > kMaxNesting);
    hang(i, parent);
    for (std::uint32_t k = 1; k < kChainLength; ++k)
      hang(i + k, i + k - 1);
  }
  return tree;
}

// File offsets of the records, by index.
struct Layout {
  std::uint32_t data = 0;  // where the plain references point
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint32_t> models;
  std::vector<std::uint32_t> arrays_a;  // meshset arrays (SA1), vertex lists (SA2B)
  std::vector<std::uint32_t> arrays_b;  // mesh arrays (SA2B)
};

Layout place_records(ModelWriter& writer, ModelFormat format, std::uint32_t node_count,
                     std::mt19937& random) {
  const std::uint32_t model_count = std::max(1u, node_count / kNodesPerModel);
  const std::uint32_t pair_count = (model_count + 1) / 2;  // two models share their arrays
  std::uint32_t model_size = sizeof(Sa2Model);
  std::uint32_t a_size = 0;
  std::uint32_t b_size = 0;
  if (format == FormatSa1) {
    model_size = sizeof(Sa1Model);
    a_size = kMeshsets * sizeof(Sa1Meshset);
  } else if (format == FormatSa2b) {
    model_size = sizeof(Sa2bModel);
    a_size = (kVertices + 1) * sizeof(Sa2bVertexEntry);
    b_size = kMeshEntries * sizeof(Sa2bMeshEntry);
  }

  Layout layout;
  layout.data = writer.reserve(256);
  layout.nodes.resize(node_count);
  layout.models.resize(model_count);
  layout.arrays_a.resize(a_size == 0 ? 0 : pair_count);
  layout.arrays_b.resize(b_size == 0 ? 0 : pair_count);
  std::vector<std::pair<std::uint32_t*, std::uint32_t>> records;  // where to note it, size
  for (std::uint32_t& offset : layout.nodes)
    records.emplace_back(&offset, sizeof(ObjectNode));
  for (std::uint32_t& offset : layout.models)
    records.emplace_back(&offset, model_size);
  for (std::uint32_t& offset : layout.arrays_a)
    records.emplace_back(&offset, a_size);
  for (std::uint32_t& offset : layout.arrays_b)
    records.emplace_back(&offset, b_size);
  std::shuffle(records.begin(), records.end(), random);
  for (const auto& [offset, size] : records)
    *offset = writer.reserve(size);
  return layout;
}

void write_models(ModelWriter& writer, ModelFormat format, const Layout& at) {
  const std::uint32_t data = at.data;
  for (std::uint32_t i = 0; i < at.models.size(); ++i) {
    const std::uint32_t pair = i / 2;
    switch (format) {
      case FormatSa1: {
        Sa1Model model{};
        model.ref_a = data;
        model.ref_b = data + 4;
        model.ref_c = data + 8;
        model.meshset_array = at.arrays_a[pair];
        model.meshset_count = i % 2 == 0 ? kMeshsets : kMeshsets - 1;
        writer.put(at.models[i], model);
        break;
      }
      case FormatSa2:
        writer.put(at.models[i], Sa2Model{data + 4 * (i % 16), data + 64});
        break;
      case FormatSa2b: {
        Sa2bModel model{};
        model.vertex_list = at.arrays_a[pair];
        model.meshes_a = at.arrays_b[pair];
        model.mesh_count_a = kMeshEntries;
        model.meshes_b = at.arrays_b[(pair + 1) % at.arrays_b.size()];
        model.mesh_count_b = kMeshEntries / 2;
        writer.put(at.models[i], model);
        break;
      }
      case FormatNone:
        break;
    }
  }

  for (std::uint32_t array : at.arrays_a) {
    if (format == FormatSa1) {
      Sa1Meshset meshset{};
      meshset.ref_a = meshset.ref_b = meshset.ref_c = meshset.ref_d = meshset.ref_e = data + 12;
      for (std::uint32_t e = 0; e < kMeshsets; ++e)
        writer.put(array + e * sizeof(Sa1Meshset), meshset);
    } else {
      for (std::uint32_t e = 0; e <= kVertices; ++e) {
        Sa2bVertexEntry entry{};
        entry.kind = e < kVertices ? static_cast<std::uint8_t>(e) : kVertexListEnd;
        entry.ref_a = data + 16 * e;
        writer.put(array + e * sizeof(Sa2bVertexEntry), entry);
      }
    }
  }
  for (std::uint32_t array : at.arrays_b) {
    for (std::uint32_t e = 0; e < kMeshEntries; ++e)
      writer.put(array + e * sizeof(Sa2bMeshEntry), Sa2bMeshEntry{data, 0, data + 32, 0});
  }
}

}  // namespace

std::vector<std::uint8_t> generated_model_file(const ModelShape& shape) {
  std::mt19937 random(shape.nodes);
  const Tree tree = make_tree(shape.nodes, random);
  ModelWriter writer(shape.format);
  const Layout at = place_records(writer, shape.format, shape.nodes, random);
  write_models(writer, shape.format, at);

  const auto node_at = [&](std::uint32_t index) { return index == kNone ? 0 : at.nodes[index]; };
  std::uniform_int_distribution<std::uint32_t> any_model(0, at.models.size() - 1);
  for (std::uint32_t i = 0; i < shape.nodes; ++i) {
    const std::uint32_t model = i % kNodesPerModel == 0 ? 0 : at.models[any_model(random)];
    writer.put(at.nodes[i],
               ObjectNode{0, model, {}, node_at(tree.child[i]), node_at(tree.sibling[i])});
  }
  writer.set_root(at.nodes[0]);

  std::vector<std::pair<std::uint32_t, std::string>> labels;
  labels.reserve(shape.labels);
  for (std::uint32_t k = 0; k < shape.labels; ++k) {
    const std::uint32_t byte_in_node = k / shape.nodes % sizeof(ObjectNode);
    labels.emplace_back(at.nodes[k % shape.nodes] + byte_in_node, "node_" + std::to_string(k));
  }
  writer.add_label_chunk(labels);
  writer.add_name_chunk(kAnimationTag, {"idle.saanim", "walk.saanim", "run.saanim"});
  writer.add_name_chunk(kMorphTag, {"blink.samorf"});
  writer.add_text_chunk(kAuthorTag, "Oza");
  writer.add_text_chunk(kToolTag, "oza benchmark generator");
  writer.add_text_chunk(kDescriptionTag, "generated for the load benchmarks");
  return writer.bytes();
}

std::vector<BenchmarkFile> benchmark_files() {
  // About this many bytes of file per node of a generated SA2B file.
  constexpr double kSa2bBytesPerNode = 66.7;
  std::vector<BenchmarkFile> files{{"Chao/Sa1", {FormatSa1, 300, 100}},
                                   {"Chao/Sa2", {FormatSa2, 300, 100}},
                                   {"Chao/Sa2b", {FormatSa2b, 300, 100}}};
  for (int mib : {4, 16, 64}) {
    const auto nodes = static_cast<std::uint32_t>(mib * double{1 << 20} / kSa2bBytesPerNode);
    files.push_back({"Large/" + std::to_string(mib) + "MiB", {FormatSa2b, nodes, nodes / 16}});
  }
  files.push_back({"Labels/250k", {FormatSa2, 300, 250'000}});
  return files;
}

}  // namespace oza::bench
