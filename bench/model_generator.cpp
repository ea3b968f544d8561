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
// Deep, as a tail or a strand of hair is, yet with room above it for where
// it hangs: the game nests a call per child or sibling step.
constexpr std::uint32_t kChainLength = 800;
// As in heavy real files: most nodes draw a model, each model drawn by about
// four nodes; vertex lists (meshset arrays in SA1) each shared by about three
// models, mesh arrays by about three; and every element's references point
// into bulk vertex data that nothing else reads.
constexpr double kModelsPerNode = 0.23;
constexpr std::uint32_t kNodesWithoutModel = 12;  // one in twelve
constexpr std::uint32_t kModelsPerList = 3;
constexpr std::uint32_t kModelsPerMeshArray = 2;
constexpr std::uint32_t kListEntries[] = {2, 6};  // fewest and most, the end entry aside
constexpr std::uint32_t kMeshEntries = 2;
constexpr std::uint32_t kBulkBytesPerNode = 3;
constexpr std::uint32_t kBulkPiece = 256;  // bulk data lies about in pieces of this size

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

// File offsets of the records, by index, and the sizes of the arrays.
struct Layout {
  std::vector<std::uint32_t> bulk;  // pieces of bulk data
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint32_t> models;
  std::vector<std::uint32_t> lists;  // vertex lists (SA2B), meshset arrays (SA1)
  std::vector<std::uint32_t> list_entries;
  std::vector<std::uint32_t> mesh_arrays;  // SA2B
};

Layout place_records(ModelWriter& writer, ModelFormat format, std::uint32_t node_count,
                     std::mt19937& random) {
  const auto model_count = std::max(1u, static_cast<std::uint32_t>(node_count * kModelsPerNode));
  std::uint32_t model_size = sizeof(Sa2Model);
  std::uint32_t entry_size = 0;
  if (format == FormatSa1) {
    model_size = sizeof(Sa1Model);
    entry_size = sizeof(Sa1Meshset);
  } else if (format == FormatSa2b) {
    model_size = sizeof(Sa2bModel);
    entry_size = sizeof(Sa2bVertexEntry);
  }

  Layout layout;
  layout.bulk.resize(std::max(1u, node_count * kBulkBytesPerNode / kBulkPiece));
  layout.nodes.resize(node_count);
  layout.models.resize(model_count);
  if (entry_size != 0) {
    const std::uint32_t list_count = (model_count + kModelsPerList - 1) / kModelsPerList;
    layout.lists.resize(list_count);
    std::uniform_int_distribution<std::uint32_t> entries(kListEntries[0], kListEntries[1]);
    for (std::uint32_t k = 0; k < list_count; ++k)
      layout.list_entries.push_back(entries(random));
  }
  if (format == FormatSa2b)
    layout.mesh_arrays.resize((model_count + kModelsPerMeshArray - 1) / kModelsPerMeshArray);

  std::vector<std::pair<std::uint32_t*, std::uint32_t>> records;  // where to note it, size
  for (std::uint32_t& offset : layout.bulk)
    records.emplace_back(&offset, kBulkPiece);
  for (std::uint32_t& offset : layout.nodes)
    records.emplace_back(&offset, sizeof(ObjectNode));
  for (std::uint32_t& offset : layout.models)
    records.emplace_back(&offset, model_size);
  for (std::uint32_t k = 0; k < layout.lists.size(); ++k) {
    // A vertex list holds its end entry too.
    const std::uint32_t entries = layout.list_entries[k] + (format == FormatSa2b ? 1 : 0);
    records.emplace_back(&layout.lists[k], entries * entry_size);
  }
  for (std::uint32_t& offset : layout.mesh_arrays)
    records.emplace_back(&offset, kMeshEntries * sizeof(Sa2bMeshEntry));
  std::shuffle(records.begin(), records.end(), random);
  for (const auto& [offset, size] : records)
    *offset = writer.reserve(size);
  return layout;
}

void write_models(ModelWriter& writer, ModelFormat format, const Layout& at, std::mt19937& random) {
  const auto pick = [&](std::uint32_t below) {
    return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random);
  };
  // A word of bulk data somewhere, as a plain reference designates it.
  const auto bulk = [&] { return at.bulk[pick(at.bulk.size())] + 4 * pick(kBulkPiece / 4); };
  // A list, and how many of its entries a model names, some fewer than it holds.
  const auto some_list = [&](std::uint32_t& entries) {
    const std::uint32_t k = pick(at.lists.size());
    entries = at.list_entries[k] - pick(2);
    return at.lists[k];
  };
  for (const std::uint32_t offset : at.models) {
    switch (format) {
      case FormatSa1: {
        Sa1Model model{};
        std::uint32_t entries;
        model.ref_a = bulk();
        model.ref_b = bulk();
        model.ref_c = bulk();
        model.meshset_array = some_list(entries);
        model.meshset_count = static_cast<std::uint16_t>(entries);
        writer.put(offset, model);
        break;
      }
      case FormatSa2:
        writer.put(offset, Sa2Model{bulk(), bulk()});
        break;
      case FormatSa2b: {
        Sa2bModel model{};
        std::uint32_t unused;
        model.vertex_list = some_list(unused);
        model.meshes_a = at.mesh_arrays[pick(at.mesh_arrays.size())];
        model.mesh_count_a = static_cast<std::int16_t>(kMeshEntries - pick(2));
        if (pick(2) == 0) {
          model.meshes_b = at.mesh_arrays[pick(at.mesh_arrays.size())];
          model.mesh_count_b = static_cast<std::int16_t>(kMeshEntries - pick(2));
        }
        writer.put(offset, model);
        break;
      }
      case FormatNone:
        break;
    }
  }

  for (std::uint32_t k = 0; k < at.lists.size(); ++k) {
    const std::uint32_t entries = at.list_entries[k];
    if (format == FormatSa1) {
      for (std::uint32_t e = 0; e < entries; ++e) {
        writer.put(at.lists[k] + e * sizeof(Sa1Meshset),
                   Sa1Meshset{0, bulk(), bulk(), bulk(), bulk(), bulk()});
      }
    } else {
      for (std::uint32_t e = 0; e <= entries; ++e) {
        Sa2bVertexEntry entry{};
        entry.kind = e < entries ? static_cast<std::uint8_t>(e) : kVertexListEnd;
        entry.ref_a = bulk();
        writer.put(at.lists[k] + e * sizeof(Sa2bVertexEntry), entry);
      }
    }
  }
  for (const std::uint32_t array : at.mesh_arrays) {
    for (std::uint32_t e = 0; e < kMeshEntries; ++e)
      writer.put(array + e * sizeof(Sa2bMeshEntry), Sa2bMeshEntry{bulk(), 0, bulk(), 0});
  }
}

}  // namespace

std::vector<std::uint8_t> generated_model_file(const ModelShape& shape) {
  std::mt19937 random(shape.nodes);
  const Tree tree = make_tree(shape.nodes, random);
  ModelWriter writer(shape.format);
  const Layout at = place_records(writer, shape.format, shape.nodes, random);
  write_models(writer, shape.format, at, random);

  const auto node_at = [&](std::uint32_t index) { return index == kNone ? 0 : at.nodes[index]; };
  std::uniform_int_distribution<std::uint32_t> any_model(0, at.models.size() - 1);
  for (std::uint32_t i = 0; i < shape.nodes; ++i) {
    const std::uint32_t model = i % kNodesWithoutModel == 0 ? 0 : at.models[any_model(random)];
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
  constexpr double kSa2bBytesPerNode = 70.4;
  std::vector<BenchmarkFile> files{{"Chao/Sa1", {FormatSa1, 300, 100}},
                                   {"Chao/Sa2", {FormatSa2, 300, 100}},
                                   {"Chao/Sa2b", {FormatSa2b, 300, 100}}};
  for (int mib : {4, 16, 64}) {
    const auto nodes = static_cast<std::uint32_t>(mib * double{1 << 20} / kSa2bBytesPerNode);
    files.push_back({"Large/" + std::to_string(mib) + "MiB", {FormatSa2b, nodes, nodes / 19}});
  }
  files.push_back({"Labels/250k", {FormatSa2, 300, 250'000}});
  return files;
}

}  // namespace oza::bench
