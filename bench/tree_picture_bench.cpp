// How long mdltool takes to lay out and draw the tree picture, by shape and
// node count: the figures that the tree cap and the layout settings in
// report/tree_graph are chosen from. Each row loads a generated file and
// times write_tree_svg() alone.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench_usage.h"
#include "loaded_model.h"
#include "model_writer.h"
#include "tree_picture.h"

namespace oza::bench {
namespace {

constexpr std::uint32_t kPoolSize = 16;

// n nodes of a binary tree in heap order: node i's child is node 2i + 1,
// whose sibling is node 2i + 2. `model` for each node, if any, or with
// `own_models` a model of its own, drawn beside it.
std::vector<std::uint32_t> binary_tree(ModelWriter& writer, std::uint32_t n, std::uint32_t model,
                                       bool own_models = false) {
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t i = 0; i < n; ++i)
    nodes.push_back(writer.add_node(own_models ? writer.add(Sa2Model{}) : model));
  for (std::uint32_t i = 0; 2 * i + 1 < n; ++i) {
    writer.set_child(nodes[i], nodes[2 * i + 1]);
    if (2 * i + 2 < n)
      writer.set_sibling(nodes[2 * i + 1], nodes[2 * i + 2]);
  }
  writer.set_root(nodes[0]);
  return nodes;
}

// Fills the free child (and, with `siblings`, sibling) fields of every
// `every`-th node of the binary tree with nodes of a pool that the tree
// shares.
void share_leaves(ModelWriter& writer, const std::vector<std::uint32_t>& nodes, std::uint32_t every,
                  bool siblings) {
  std::vector<std::uint32_t> pool;
  for (std::uint32_t i = 0; i < kPoolSize; ++i)
    pool.push_back(writer.add_node());
  const auto n = static_cast<std::uint32_t>(nodes.size());
  std::uint32_t next = 0;
  for (std::uint32_t i = 0; i < n; i += every) {
    if (2 * i + 1 >= n)
      writer.set_child(nodes[i], pool[next++ % kPoolSize]);
    const bool has_sibling = i % 2 == 1 && i + 1 < n;
    if (siblings && i != 0 && !has_sibling)
      writer.set_sibling(nodes[i], pool[next++ % kPoolSize]);
  }
}

std::vector<std::uint8_t> shape(const std::string& name, std::uint32_t n) {
  ModelWriter writer(FormatSa2);
  if (name == "binary") {
    binary_tree(writer, n, 0, true);
  } else if (name == "wide") {
    // The root's children in one sibling chain, as long as the game's
    // nesting allows, and the rest under the first of them.
    std::uint32_t first_children = 0, children = 0;
    for (std::uint32_t i = 1; i < n && i < 1000; ++i)
      children = writer.add_node(0, 0, children);
    for (std::uint32_t i = 1000; i < n; ++i)
      first_children = writer.add_node(0, 0, first_children);
    writer.set_child(children, first_children);
    writer.set_root(writer.add_node(0, children));
  } else if (name == "chain") {
    std::uint32_t below = 0;
    for (std::uint32_t i = 0; i < n; ++i)
      below = writer.add_node(0, below);
    writer.set_root(below);
  } else if (name == "shared_leaves") {
    share_leaves(writer, binary_tree(writer, n - kPoolSize, 0), 3, false);
  } else if (name == "shared_everywhere") {
    share_leaves(writer, binary_tree(writer, n - kPoolSize, 0), 1, true);
  } else if (name == "shared_model") {
    binary_tree(writer, n, writer.add(Sa2Model{}));
  }
  return writer.bytes();
}

// Counts what it is given and keeps nothing.
class NullBuffer final : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

void Layout(benchmark::State& state, const std::string& name) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const std::string path = std::filesystem::temp_directory_path() /
                           ("oza_tree_bench_" + std::to_string(getpid()) + "_" + name);
  write_bytes(path, shape(name, n));
  const tools::LoadedModel model(path);
  std::filesystem::remove(path);
  if (!model.root()) {
    state.SkipWithError("the generated file does not load");
    return;
  }
  NullBuffer null;
  std::ostream out(&null);
  for (auto _ : state)
    tools::write_tree_svg(out, model);
  state.counters["nodes"] = static_cast<double>(model.nodes().size());
}

#define OZA_SHAPE(name)                  \
  BENCHMARK_CAPTURE(Layout, name, #name) \
      ->Arg(250)                         \
      ->Arg(500)                         \
      ->Arg(1000)                        \
      ->Arg(2000)                        \
      ->Unit(benchmark::kMillisecond)    \
      ->Iterations(1)
OZA_SHAPE(binary);
OZA_SHAPE(wide);
OZA_SHAPE(shared_leaves);
OZA_SHAPE(shared_everywhere);
OZA_SHAPE(shared_model);
BENCHMARK_CAPTURE(Layout, chain, "chain")->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace oza::bench

int main(int argc, char** argv) {
  static constexpr oza::bench::Usage kUsage{"tree_picture_bench",
                                            "usage: tree_picture_bench [BENCHMARK OPTIONS]\n"};
  if (const std::optional<int> status = oza::bench::initialize_benchmarks(kUsage, &argc, argv))
    return *status;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
