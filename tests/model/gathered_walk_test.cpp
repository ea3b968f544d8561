// The walk's first pass, which gathers the order the walk will enter the
// nodes in so that it can prefetch far ahead: the order it tells is the
// walk's, it gives up on what it does not expect, it runs on large blocks by
// default, and a load with it is the load without it (load.h compares the
// two on every load; here the costly shapes too).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_failure.h"
#include "costly_files.h"
#include "load.h"
#include "model_writer.h"
#include "prefetch.h"
#include "relocation_walk.h"

namespace oza::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Loads `file` with `gathering` set for the load, and back to the default
// after it.
Loaded load_gathering(Gathering gathering, std::vector<std::uint8_t> file) {
  set_gathering(gathering);
  Loaded loaded = load(std::move(file));
  set_gathering(Gathering::BySize);
  return loaded;
}

struct Tree {
  const char* name;
  ModelFormat format;
  // Builds the tree and returns its root.
  std::function<std::uint32_t(ModelWriter&)> build;
};
void PrintTo(const Tree& tree, std::ostream* os) {
  *os << tree.name;
}

// A chain of `length` nodes, each the child (or else the sibling) of the one
// before; returns its first node.
std::uint32_t chain(ModelWriter& w, int length, bool children) {
  std::uint32_t next = 0;
  for (int i = 0; i < length; ++i)
    next = children ? w.add_node(0, next) : w.add_node(0, 0, next);
  return next;
}

// `2 * leaves - 1` nodes, each with a child and a sibling but the `leaves`
// last, below a root: level by level from the leaves, the nodes of a level
// are the children and siblings of the one above.
std::uint32_t binary_tree(ModelWriter& w, std::size_t leaves) {
  std::vector<std::uint32_t> level(2 * leaves, 0);
  while (level.size() > 1) {
    std::vector<std::uint32_t> above;
    for (std::size_t i = 0; i < level.size(); i += 2)
      above.push_back(w.add_node(0, level[i], level[i + 1]));
    level = above;
  }
  return w.add_node(0, level[0]);
}

class GatheredTree : public ::testing::TestWithParam<Tree> {};

// Breadth first and depth first part where a node has both a child and a
// sibling, each with more below: the order told is the walk's all the same.
TEST_P(GatheredTree, IsTheOrderTheWalkEntersTheNodesIn) {
  ModelWriter writer(GetParam().format);
  writer.set_root(GetParam().build(writer));
  const Loaded gathered = load_gathering(Gathering::Always, writer.bytes());
  ASSERT_NE(gathered->root, nullptr);
  EXPECT_THAT(gathered.walk.gathered, ElementsAreArray(gathered.walk.nodes));

  const Loaded not_gathered = load_gathering(Gathering::Never, writer.bytes());
  EXPECT_THAT(not_gathered.walk.gathered, IsEmpty());
  EXPECT_EQ(not_gathered.walk.nodes, gathered.walk.nodes);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, GatheredTree,
    ::testing::Values(
        Tree{"RootAlone", FormatSa2, [](ModelWriter& w) { return w.add_node(); }},
        Tree{"ChildChain", FormatSa2, [](ModelWriter& w) { return chain(w, 40, true); }},
        Tree{"SiblingChain", FormatSa2, [](ModelWriter& w) { return chain(w, 40, false); }},
        Tree{"ChildAndSiblingEachWithMore", FormatSa2b,
             [](ModelWriter& w) {
               const std::uint32_t sibling = w.add_node(0, chain(w, 3, false), chain(w, 3, true));
               const std::uint32_t child = w.add_node(0, chain(w, 3, true), chain(w, 3, false));
               return w.add_node(0, w.add_node(0, child, sibling), chain(w, 2, true));
             }},
        Tree{"BinaryTree", FormatSa1, [](ModelWriter& w) { return binary_tree(w, 32); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct Unexpected {
  const char* name;
  std::function<std::uint32_t(ModelWriter&)> build;  // returns the root
  const char* problem;                               // the load's, as without the first pass
  std::size_t gathered;  // the nodes in the order told; 0 when it gave up
};
void PrintTo(const Unexpected& c, std::ostream* os) {
  *os << c.name;
}

// `count` nodes 8 bytes apart, each the child of the one before, in a block
// of room for `fit` nodes apart.
std::uint32_t packed_chain(ModelWriter& w, std::uint32_t count, std::uint32_t fit) {
  const std::uint32_t first = w.reserve(fit * sizeof(ObjectNode));
  for (std::uint32_t i = 0; i + 1 < count; ++i)
    w.put_u32(first + 8 * i + kChild, first + 8 * (i + 1));
  return first;
}

class FirstPass : public ::testing::TestWithParam<Unexpected> {};

TEST_P(FirstPass, GivesUpOnWhatItDoesNotExpect) {
  ModelWriter writer(FormatSa2);
  writer.set_root(GetParam().build(writer));
  const Loaded loaded = load_gathering(Gathering::Always, writer.bytes());
  EXPECT_EQ(problem_kind(*loaded.reader), GetParam().problem);
  EXPECT_THAT(loaded.walk.gathered, SizeIs(GetParam().gathered));
}

INSTANTIATE_TEST_SUITE_P(
    Files, FirstPass,
    ::testing::Values(
        Unexpected{"NodeReachedTwice",
                   [](ModelWriter& w) {
                     const std::uint32_t shared = w.add_node();
                     const std::uint32_t second = w.add_node(0, shared);
                     return w.add_node(0, w.add_node(0, shared, second));
                   },
                   "none", 0},
        Unexpected{"CycleToTheRoot",
                   [](ModelWriter& w) {
                     const std::uint32_t root = w.add_node();
                     w.set_child(root, w.add_node(0, 0, root));
                     return root;
                   },
                   "node-cycle", 0},
        Unexpected{"SiblingPastTheEnd",
                   [](ModelWriter& w) { return w.add_node(0, w.add_node(), 0x7FFFFFF0); },
                   "node-outside-block", 0},
        Unexpected{"ChildCutByTheEnd",
                   [](ModelWriter& w) {
                     // Room for two nodes apart, so that only the cut stops it.
                     const std::uint32_t root = w.add_node();
                     w.reserve(sizeof(ObjectNode) + 8);
                     w.set_child(root, w.chunk_list_offset() - sizeof(ObjectNode) + 4);
                     return root;
                   },
                   "node-outside-block", 0},
        Unexpected{"TwoNodesStartInOneGranule",
                   [](ModelWriter& w) {
                     // A granule of the block: 8 bytes from an offset 16 + 8k.
                     w.reserve(w.block_size() % 8 == 0 ? 0 : 4);
                     const std::uint32_t child = w.add_node();
                     w.add_node();
                     return w.add_node(0, child, child + 4);
                   },
                   "records-overlap", 0},
        Unexpected{"AsManyNodesAsFitApart", [](ModelWriter& w) { return packed_chain(w, 4, 4); },
                   "records-overlap", 4},
        Unexpected{"OneNodeMoreThanFitApart", [](ModelWriter& w) { return packed_chain(w, 5, 4); },
                   "records-overlap", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// By default the walk gathers the order of a block of 32 MiB or more, which
// outgrows the caches, and not of a smaller one.
TEST(FirstPass, RunsByDefaultFromItsBlockSize) {
  constexpr std::uint32_t kFrom = 32 << 20;
  for (const std::uint32_t size : {kFrom - 4, kFrom}) {
    SCOPED_TRACE("a block of " + std::to_string(size) + " bytes");
    ModelWriter writer(FormatSa2);
    writer.set_root(writer.add_node(0, writer.add_node()));
    writer.reserve(size - writer.block_size());
    ASSERT_EQ(writer.block_size(), size);
    const Loaded loaded = load(writer.bytes());
    ASSERT_NE(loaded->root, nullptr);
    EXPECT_THAT(loaded.walk.gathered, SizeIs(size == kFrom ? 2u : 0u));
  }
}

// Out of memory for its scratch the first pass gives up, and the load goes
// on as without it: of the load's allocations failing one at a time, those
// of the first pass leave a whole tree, loaded as without the pass.
TEST(FirstPass, WithoutMemoryGivesUpAndTheWalkGoesOn) {
  ModelWriter writer(FormatSa2b);
  writer.set_root(writer.add_node(0, chain(writer, 5, true), chain(writer, 5, false)));
  writer.add_text_chunk(kAuthorTag, "a");
  writer.end_chunk_list();
  const std::vector<std::uint8_t> file = writer.bytes();
  const Loaded expected = load_gathering(Gathering::Never, file);
  ASSERT_NE(expected->root, nullptr);

  set_gathering(Gathering::Always);
  // Only the load allocates while the count runs: its stream, its observer's
  // room and the reader's place are made before.
  std::uint32_t allocations = 0;
  const auto loaded = [&](std::uint32_t failing, WalkRecord& walk) {
    std::istringstream stream(std::string(file.begin(), file.end()));
    walk.nodes.reserve(64);
    walk.models.reserve(64);
    walk.references.reserve(256);
    walk.extents.reserve(64);
    walk.chunks.reserve(64);
    walk.gathered.reserve(64);
    std::optional<ModelFileReader> reader;
    count_allocations(failing);
    reader.emplace(stream, &walk);
    allocations = counted_allocations();
    count_allocations(0);
    return reader->root != nullptr && !reader->problem;
  };
  WalkRecord counting;
  ASSERT_TRUE(loaded(0, counting));
  const std::uint32_t load_allocations = allocations;
  ASSERT_THAT(counting.gathered, ElementsAreArray(expected.walk.nodes));

  int whole = 0;
  for (std::uint32_t failing = 1; failing <= load_allocations; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing) + " of " +
                 std::to_string(load_allocations));
    WalkRecord walk;
    if (!loaded(failing, walk))
      continue;
    ++whole;
    EXPECT_THAT(walk.gathered, IsEmpty());
    EXPECT_EQ(walk.nodes, expected.walk.nodes);
    EXPECT_EQ(walk.references, expected.walk.references);
  }
  set_gathering(Gathering::BySize);
  EXPECT_GT(whole, 0);
}

// What the walk asks for and enters, in order: prefetches by address, the
// records entered by file offset.
struct Event {
  enum Kind { Prefetch, Node, Model, Extent } kind;
  std::uintptr_t at;
};
std::vector<Event>* watched = nullptr;

class Watching final : public WalkObserver {
 public:
  void node_entered(std::uint32_t node) override { watched->push_back({Event::Node, node}); }
  void model_entered(std::uint32_t model) override { watched->push_back({Event::Model, model}); }
  void reference_rewritten(std::uint32_t, std::uint32_t) override {}
  void extent_entered(RecordKind, std::uint32_t offset, std::uint32_t) override {
    watched->push_back({Event::Extent, offset});
  }
  void chunk_read(std::uint32_t, std::uint64_t, std::uint32_t) override {}
};

// Loads a file with the first pass as asked, recording what the walk asks
// for and enters.
struct WatchedLoad {
  std::vector<Event> events;
  Watching watching;
  std::unique_ptr<ModelFileReader> reader;

  WatchedLoad(const std::vector<std::uint8_t>& file, Gathering gathering) {
    watched = &events;
    prefetch_watcher = [](const void* address) {
      watched->push_back({Event::Prefetch, reinterpret_cast<std::uintptr_t>(address)});
    };
    set_gathering(gathering);
    std::istringstream stream(std::string(file.begin(), file.end()));
    reader = std::make_unique<ModelFileReader>(stream, &watching);
    set_gathering(Gathering::BySize);
    prefetch_watcher = nullptr;
  }
};

struct Lookahead {
  const char* name;
  Gathering gathering;
  bool far;  // whether records are asked for many nodes ahead
};
void PrintTo(const Lookahead& c, std::ostream* os) {
  *os << c.name;
}

class Prefetches : public ::testing::TestWithParam<Lookahead> {};

// A chain of 100 nodes, each the only child of the one before, each with a
// model of its own that names a vertex list and a mesh array: each step
// reaches the next node only, so a record asked for before the node one
// step back is entered was asked for by looking ahead in a gathered order.
TEST_P(Prefetches, AskForEachRecordBeforeTheWalkEntersIt) {
  constexpr std::uint32_t kNodes = 100;
  ModelWriter writer(FormatSa2b);
  const std::uint32_t data = writer.reserve(16);
  std::uint32_t next = 0;
  std::vector<std::uint32_t> models, lists, meshes;  // by node, the root's last
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    lists.push_back(writer.add_vertex_list({data}));
    meshes.push_back(writer.add_array(std::vector<Sa2bMeshEntry>{{data, 0, data, 0}}));
    models.push_back(writer.add(Sa2bModel{lists.back(), 0, meshes.back(), 0, 1, 0}));
    next = writer.add_node(models.back(), next);
  }
  writer.set_root(next);
  const std::vector<std::uint8_t> file = writer.bytes();

  const WatchedLoad load(file, GetParam().gathering);
  const ModelFileReader& reader = *load.reader;
  const std::vector<Event>& events = load.events;
  ASSERT_NE(reader.root, nullptr);

  // Prefetches in the block by file offset; the others are of the map.
  const auto block = reinterpret_cast<std::uintptr_t>(reader.data_block());
  const auto in_block = [&](std::uintptr_t address) {
    return address >= block && address - block < reader.data_block_size();
  };
  std::vector<std::uint32_t> nodes;
  std::map<std::uint32_t, std::size_t> entered;      // a record's entry, by event
  std::map<std::uint32_t, std::size_t> asked_first;  // a byte's first prefetch after the root's
  std::size_t block_bytes = 0;
  std::size_t map_bytes = 0;
  for (std::size_t e = 0; e < events.size(); ++e) {
    const Event& event = events[e];
    if (event.kind != Event::Prefetch) {
      if (event.kind == Event::Node)
        nodes.push_back(static_cast<std::uint32_t>(event.at));
      entered.emplace(static_cast<std::uint32_t>(event.at), e);
    } else if (!nodes.empty() && in_block(event.at)) {
      asked_first.emplace(static_cast<std::uint32_t>(event.at - block + kDataBlockOffset), e);
      ++block_bytes;
    } else if (!nodes.empty()) {
      ++map_bytes;
    }
  }
  ASSERT_EQ(nodes.size(), kNodes);
  // Where a byte was first asked for, past the end when it never was.
  const auto asked = [&](std::uint32_t offset) {
    const auto found = asked_first.find(offset);
    return found == asked_first.end() ? events.size() : found->second;
  };
  // Each record's first and last bytes before it is entered; and looking
  // ahead, a node's 32 nodes before, its model 16 and the model's list and
  // array 8 (less one: the step from the node before comes last).
  bool far = true;
  for (std::uint32_t k = 0; k < kNodes; ++k) {
    SCOPED_TRACE("node " + std::to_string(k) + " of the chain");
    const std::uint32_t node = nodes[k];
    const std::size_t built = kNodes - 1 - k;
    const std::uint32_t model = models[built];
    if (k != 0) {  // the root is where the walk starts
      EXPECT_LT(asked(node), entered.at(node));
      EXPECT_LT(asked(node + sizeof(ObjectNode) - 1), entered.at(node));
    }
    EXPECT_LT(asked(model), entered.at(model));
    EXPECT_LT(asked(model + sizeof(Sa2bModel) - 1), entered.at(model));
    EXPECT_LT(asked(lists[built]), entered.at(lists[built]));
    EXPECT_LT(asked(meshes[built]), entered.at(meshes[built]));
    far = far && (k < 32 || asked(node) < entered.at(nodes[k - 31])) &&
          (k < 16 || asked(model) < entered.at(nodes[k - 15])) &&
          (k < 8 || asked(lists[built]) < entered.at(nodes[k - 7])) &&
          (k < 8 || asked(meshes[built]) < entered.at(nodes[k - 7]));
  }
  EXPECT_EQ(far, GetParam().far);
  // Each record asked for, first and last byte, with its byte in the map,
  // and nothing else: no map byte for a null reference.
  EXPECT_GE(map_bytes, 4 * kNodes - 1);
  EXPECT_EQ(block_bytes, 2 * map_bytes);
}

INSTANTIATE_TEST_SUITE_P(Walks, Prefetches,
                         ::testing::Values(Lookahead{"Gathered", Gathering::Always, true},
                                           Lookahead{"NotGathered", Gathering::Never, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Breadth first, the first pass asks for the node 32 places ahead of the one
// it reads, when it has found it: of a bushy tree, for most nodes, first and
// last byte, once each, and for nothing else.
TEST(FirstPass, AsksForEachNodeAheadOfReadingIt) {
  ModelWriter writer(FormatSa2);
  writer.set_root(binary_tree(writer, 256));
  const std::vector<std::uint8_t> file = writer.bytes();
  const WatchedLoad load(file, Gathering::Always);
  const ModelFileReader& reader = *load.reader;
  const std::vector<Event>& events = load.events;
  ASSERT_NE(reader.root, nullptr);

  // Until the root is entered, only the first pass runs.
  const auto block = reinterpret_cast<std::uintptr_t>(reader.data_block());
  std::map<std::uint32_t, int> asked;
  std::vector<std::uint32_t> nodes;
  for (const Event& event : events) {
    if (event.kind == Event::Node)
      nodes.push_back(static_cast<std::uint32_t>(event.at));
    else if (event.kind == Event::Prefetch && nodes.empty())
      ++asked[static_cast<std::uint32_t>(event.at - block + kDataBlockOffset)];
  }
  ASSERT_EQ(nodes.size(), 512u);
  std::size_t asked_nodes = 0;
  for (const std::uint32_t node : nodes) {
    if (asked.contains(node)) {
      ++asked_nodes;
      EXPECT_EQ(asked[node], 1);
      EXPECT_EQ(asked[node + sizeof(ObjectNode) - 1], 1);
    }
  }
  EXPECT_GT(asked_nodes, nodes.size() / 2);
  EXPECT_EQ(asked.size(), 2 * asked_nodes);
}

class CostlyFile : public ::testing::TestWithParam<CostlyShape> {};

TEST_P(CostlyFile, LoadsTheSameWithAndWithoutTheFirstPass) {
  EXPECT_THAT(gathering_differences(costly_file(GetParam(), 2)), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Shapes, CostlyFile, ::testing::ValuesIn(kCostlyShapes),
                         [](const auto& info) {
                           return std::string(costly_shape_name(info.param));
                         });

}  // namespace
}  // namespace oza::testing
