// mdltool run as a user runs it: the built program, on files made by the
// writer, with what it prints and its exit status compared against what each
// file holds.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_line_table.h"
#include "costly_files.h"
#include "hex.h"
#include "load_problem.h"
#include "loaded_model.h"
#include "model_report.h"
#include "model_writer.h"
#include "run_program.h"
#include "sanitizer.h"
#include "test_folder.h"

namespace oza::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::string_view_literals;

constexpr std::uint32_t kModel = offsetof(ObjectNode, model);
constexpr std::uint32_t kChild = offsetof(ObjectNode, child);
constexpr std::uint32_t kSibling = offsetof(ObjectNode, sibling);

// A model file whose tree holds every kind of reference that the tool shows,
// and the offsets at which the writer put its records.
struct Sample {
  ModelFormat format;
  std::uint32_t data, first_model, second_model, root, a, b, c;
  std::map<std::uint32_t, std::uint32_t> refs;  // each rewritten field -> its target
  std::map<std::uint32_t, std::string> labels;
  std::vector<std::uint8_t> bytes;
};

// Adds one model of the sample's format, with an array or list that has
// references in its elements, and notes every reference it holds.
std::uint32_t add_model(Sample& sample, ModelWriter& writer, std::uint32_t data) {
  auto& refs = sample.refs;
  switch (sample.format) {
    case FormatSa1: {
      std::vector<Sa1Meshset> meshsets(2);
      meshsets[0].ref_a = data;
      meshsets[0].ref_e = data + 8;
      meshsets[1].ref_c = data + 4;
      Sa1Model model{};
      model.ref_a = data;
      model.meshset_array = writer.add_array(meshsets);
      model.meshset_count = 2;
      model.ref_c = data + 12;
      const std::uint32_t at = writer.add(model);
      const std::uint32_t array = model.meshset_array;
      refs.insert({{at, data},
                   {at + 0x0C, array},
                   {at + 0x10, data + 12},
                   {array + 0x04, data},
                   {array + 0x14, data + 8},
                   {array + 24 + 0x0C, data + 4}});
      return at;
    }
    case FormatSa2: {
      const std::uint32_t at = writer.add(Sa2Model{data, data + 8});
      refs.insert({{at, data}, {at + 4, data + 8}});
      return at;
    }
    case FormatSa2b: {
      Sa2bModel model{};
      model.vertex_list = writer.add_vertex_list({data, 0});
      model.meshes_a = writer.add_array(std::vector<Sa2bMeshEntry>(2, {data, 0, data + 4, 0}));
      model.mesh_count_a = 2;
      model.meshes_b = model.meshes_a;  // shared: its elements are walked once
      model.mesh_count_b = 1;
      const std::uint32_t at = writer.add(model);
      const std::uint32_t list = model.vertex_list;
      const std::uint32_t meshes = model.meshes_a;
      refs.insert({{at, list},
                   {list + 8, data},
                   {at + 0x08, meshes},
                   {at + 0x0C, meshes},
                   {meshes, data},
                   {meshes + 8, data + 4},
                   {meshes + 16, data},
                   {meshes + 24, data + 4}});
      return at;
    }
    case FormatNone:
      break;
  }
  return 0;
}

// root (first model) -> a (second model), b (first model again); a and b
// share the child c (no model), which the walk reaches twice.
Sample make_sample(ModelFormat format) {
  Sample s{};
  s.format = format;
  ModelWriter writer(format);
  s.data = writer.reserve(16);
  s.first_model = add_model(s, writer, s.data);
  s.second_model = add_model(s, writer, s.data + 4);
  s.c = writer.add_node();
  s.b = writer.add_node(s.first_model, s.c);
  s.a = writer.add_node(s.second_model, s.c, s.b);
  s.root = writer.add_node(s.first_model, s.a);
  writer.set_root(s.root);
  s.refs.insert({{s.root + kModel, s.first_model},
                 {s.root + kChild, s.a},
                 {s.a + kModel, s.second_model},
                 {s.a + kChild, s.c},
                 {s.a + kSibling, s.b},
                 {s.b + kModel, s.first_model},
                 {s.b + kChild, s.c}});

  // Labels are positions, not references: 0 and offsets past the block too.
  s.labels = {{s.root, "root"}, {s.a, "a"}, {s.data, "data"}, {0, "zero"}, {0xFFFFFFF0, "high"}};
  writer.add_label_chunk({s.labels.begin(), s.labels.end()});
  writer.add_name_chunk("ANIM", {"idle.saanim", "walk.saanim"});
  writer.add_name_chunk("MORF", {"blink.samorf"});
  writer.add_text_chunk("AUTH", "Oza");
  writer.add_text_chunk("TOOL", "oza model writer");
  writer.add_text_chunk("DESC", "the tool's sample");
  // "ZAAA" is 0x4141415A and comes before "AAAB", 0x42414141.
  writer.add_chunk("AAAB", {});
  writer.add_chunk("ZAAA", {1, 2, 3});
  s.bytes = writer.bytes();
  return s;
}

class Mdltool : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_test_folder(MDLTOOL_TEST_FILES); }

  // Writes a file into the test's folder and returns its name there.
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    write_bytes((dir_ / name).string(), bytes);
    return name;
  }

  // The test's folder.
  const fs::path& dir() const { return dir_; }

  // Runs the tool in the test's folder, where the files it names lie, with
  // its output captured or sent where `output` says.
  Result mdltool(const std::vector<std::string>& args, Output output = Output::Captured) const {
    std::vector<std::string> command{MDLTOOL};
    command.insert(command.end(), args.begin(), args.end());
    return run_program(command, {.directory = dir_, .output = output});
  }

  // `inspect --json` on one file: its one line, parsed.
  Json inspect_json(const std::string& file) const {
    const Result run = mdltool({"inspect", "--json", file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines(run.out).size(), 1u) << run.out;
    return Json::parse(run.out);
  }

 private:
  fs::path dir_;
};

Json nullable(std::uint32_t offset) {
  return offset == 0 ? Json(nullptr) : Json(offset);
}

class InspectFormat : public Mdltool, public ::testing::WithParamInterface<ModelFormat> {};

TEST_P(InspectFormat, ReportsEveryPositionAsAFileOffset) {
  const Sample s = make_sample(GetParam());
  const std::string file = write("model.sa2mdl", s.bytes);

  Json refs = Json::array();
  for (const auto& [field, target] : s.refs)
    refs.push_back({field, target});
  Json labels = Json::array();
  for (const auto& [at, name] : s.labels)
    labels.push_back({{"at", at}, {"name", name}});
  const auto node = [](std::uint32_t at, std::uint32_t model, std::uint32_t child,
                       std::uint32_t sibling) {
    return Json{{"at", at},
                {"model", nullable(model)},
                {"child", nullable(child)},
                {"sibling", nullable(sibling)}};
  };
  // Each node reads itself, and its model, if any, with its elements: 2
  // meshsets (SA1), none (SA2), 2 vertex entries and 2 + 1 mesh entries (SA2B).
  const std::uint32_t model = GetParam() == FormatSa1   ? 1 + 2
                              : GetParam() == FormatSa2 ? 1
                                                        : 1 + 2 + 3;
  const std::uint32_t c = 1;
  const std::uint32_t b = 1 + model + c;
  const std::uint32_t a = 1 + model + c + b;
  const Json expected = {
      {"schema", "oza-inspect/1"},
      {"file", file},
      {"format", GetParam() == FormatSa1   ? "sa1"
                 : GetParam() == FormatSa2 ? "sa2"
                                           : "sa2b"},
      {"loaded", true},
      {"problem", nullptr},
      {"root", s.root},
      {"tree_nesting", 4},  // root, a, b, c
      {"tree_reads", 1 + model + a},
      {"nodes",
       {node(s.root, s.first_model, s.a, 0), node(s.a, s.second_model, s.c, s.b),
        node(s.c, 0, 0, 0), node(s.b, s.first_model, s.c, 0)}},
      {"models", {s.first_model, s.second_model}},
      {"refs", refs},
      {"labels", labels},
      {"animations", {"idle.saanim", "walk.saanim"}},
      {"morphs", {"blink.samorf"}},
      {"author", "Oza"},
      {"tool", "oza model writer"},
      {"description", "the tool's sample"},
      {"chunks", {{{"tag", "ZAAA"}, {"size", 3}}, {{"tag", "AAAB"}, {"size", 0}}}},
  };
  const Json report = inspect_json(file);
  EXPECT_EQ(report, expected) << report.dump(1);

  // The fields come in the documented order, written as the whole document
  // dumped at once would be.
  const Result run = mdltool({"inspect", "--json", file});
  const auto ordered = nlohmann::ordered_json::parse(run.out);
  EXPECT_EQ(run.out, ordered.dump() + "\n");
  std::vector<std::string> keys;
  for (const auto& [key, value] : ordered.items())
    keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("schema", "file", "format", "loaded", "problem", "root",
                                           "tree_nesting", "tree_reads", "nodes", "models", "refs",
                                           "labels", "animations", "morphs", "author", "tool",
                                           "description", "chunks"));
}

INSTANTIATE_TEST_SUITE_P(Formats, InspectFormat,
                         ::testing::Values(FormatSa1, FormatSa2, FormatSa2b));

TEST_F(Mdltool, InspectTextShowsEachField) {
  const Sample s = make_sample(FormatSa2);
  const std::string file = write("model.sa2mdl", s.bytes);
  const Result run = mdltool({"inspect", file});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{
                                file,
                                "  format: sa2",
                                "  loaded: yes",
                                "  nodes: 4, tree depth 3 (child levels)",
                                "  nesting: 4 (most nodes on a path of child and sibling steps; "
                                "at most 1024)",
                                "  reads: 8 (nodes, models and elements one drawing reads; at "
                                "most 67108864)",
                                "  models: 2",
                                "  labels: 5",
                                "    0x0 \"zero\"",
                                "    " + hex(s.data) + " \"data\"",
                                "    " + hex(s.a) + " \"a\"",
                                "    " + hex(s.root) + " \"root\"",
                                "    0xFFFFFFF0 \"high\"",
                                "  animations: \"idle.saanim\", \"walk.saanim\"",
                                "  morphs: \"blink.samorf\"",
                                "  author: \"Oza\"",
                                "  tool: \"oza model writer\"",
                                "  description: \"the tool's sample\"",
                                "  other chunks: \"ZAAA\" (3 bytes) \"AAAB\" (0 bytes)",
                            }));
}

// A file that does not load whole, and what every command makes of it.
struct BrokenFile {
  const char* name;
  // The file's bytes; nothing for a file that does not exist.
  std::function<std::optional<std::vector<std::uint8_t>>()> bytes;
  const char* format;
  bool loaded;  // the tree loaded and only the chunk list was cut short
  const char* kind;
  std::optional<std::uint32_t> offset;
  std::string message;  // a part of the problem's message, with its numbers
  // The lines of `tree`, the tree as far as the walk came, and the last one.
  std::size_t tree_lines = 0;
  std::string tree_last = {};
};
void PrintTo(const BrokenFile& c, std::ostream* os) {
  *os << c.name;
}

std::vector<std::uint8_t> tree_with_labels() {
  ModelWriter writer(FormatSa2);
  const std::uint32_t root = writer.add_node();
  writer.set_root(root);
  writer.add_label_chunk({{root, "root"}});
  return writer.bytes();
}

// `levels` nodes, each the child of the next one written, the last one the
// root; with `doubled`, each node's sibling is its child too: no cycle, but
// one drawing reads the deepest node 2^(levels - 1) times. The first node
// written lies at 0x10.
std::vector<std::uint8_t> chain(std::uint32_t levels, bool doubled) {
  ModelWriter writer(FormatSa2);
  std::uint32_t node = 0;
  for (std::uint32_t level = 0; level < levels; ++level)
    node = writer.add_node(0, node, doubled ? node : 0);
  writer.set_root(node);
  return writer.bytes();
}
// Where chain() puts the node written `index`th and its references.
constexpr std::uint32_t chain_node(std::uint32_t index) {
  return 16 + index * sizeof(ObjectNode);
}

// The root's child field, in tree_with_child_past_end().
constexpr std::uint32_t kFirstNodeChild = 16 + kChild;

std::vector<std::uint8_t> tree_with_child_past_end() {
  ModelWriter writer(FormatSa2);
  const std::uint32_t root = writer.add_node();
  writer.set_child(root, 0x1000);
  writer.set_root(root);
  writer.add_label_chunk({{root, "root"}});
  return writer.bytes();
}

class Broken : public Mdltool, public ::testing::WithParamInterface<BrokenFile> {};

TEST_P(Broken, ReportsTheProblem) {
  const BrokenFile& c = GetParam();
  const auto bytes = c.bytes();
  const std::string file = bytes ? write("broken.sa2mdl", *bytes) : "missing.sa2mdl";

  const Json report = inspect_json(file);
  EXPECT_EQ(report["format"], c.format);
  EXPECT_EQ(report["loaded"], c.loaded);
  EXPECT_EQ(report["problem"]["kind"], c.kind);
  EXPECT_EQ(report["problem"]["offset"], c.offset ? Json(*c.offset) : Json(nullptr));
  // The game draws the model when its tree loaded, and nothing otherwise.
  const std::string effect = c.loaded ? "visible" : "invisible";
  EXPECT_EQ(report["problem"].value("effect", "none"), effect);
  EXPECT_EQ(report["problem"].size(), 4u) << report["problem"];
  const std::string message = report["problem"]["message"];
  EXPECT_NE(message, "");
  EXPECT_THAT(message, HasSubstr(c.message));
  EXPECT_EQ(report["root"].is_null(), !c.loaded);
  // The trees that load here are one node.
  EXPECT_EQ(report["tree_nesting"], c.loaded ? 1 : 0);
  EXPECT_EQ(report["tree_reads"], c.loaded ? 1 : 0);
  EXPECT_EQ(report["nodes"].empty(), !c.loaded);
  EXPECT_EQ(report["models"].empty(), true);  // no tree that loads here has a model
  EXPECT_EQ(report["refs"].empty(), true);
  EXPECT_EQ(report["labels"].empty(), !c.loaded);

  const Result check = mdltool({"check", file});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out,
            file + ": " + (c.offset ? "offset " + hex(*c.offset) + ": " : "") + message + "\n");

  // The text says it on the line after the problem.
  const std::vector<std::string> text = lines(mdltool({"inspect", file}).out);
  const auto problem = std::find_if(text.begin(), text.end(), [](const std::string& line) {
    return line.starts_with("  problem: ");
  });
  ASSERT_NE(problem, text.end());
  ASSERT_NE(problem + 1, text.end());
  EXPECT_EQ(problem[1], c.loaded ? "  effect: visible in the game: the tree loaded; labels or "
                                   "texts of the chunk list are lost"
                                 : "  effect: invisible in the game: the tree did not load, so "
                                   "the reader holds no model");

  // The tree shows what the walk reached; the problem goes to the error
  // stream, exiting 1: the file did not load whole, as check says.
  const Result tree = mdltool({"tree", file});
  EXPECT_EQ(tree.status, 1);
  EXPECT_EQ(tree.err, check.out);
  const std::vector<std::string> tree_lines = lines(tree.out);
  EXPECT_EQ(tree_lines.size(), c.tree_lines);
  if (!tree_lines.empty()) {
    EXPECT_EQ(tree_lines.back(), c.tree_last);
  }
  // Graphviz gets the same: a box for each node listed, but for those shown
  // above.
  const Result dot = mdltool({"tree", "--dot", file});
  EXPECT_EQ(dot.status, 1);
  EXPECT_EQ(dot.err, check.out);
  EXPECT_THAT(dot.out, StartsWith("digraph model {\n"));
  const auto boxes = std::count_if(tree_lines.begin(), tree_lines.end(), [](const auto& line) {
    return !line.ends_with(", shown above");
  });
  const std::vector<std::string> dot_lines = lines(dot.out);
  EXPECT_EQ(std::count_if(dot_lines.begin(), dot_lines.end(),
                          [](const auto& line) { return line.find(" [label=<") != line.npos; }),
            boxes);
  for (const char* picture : {"tree", "map"})
    EXPECT_EQ(mdltool({picture, "--svg", file}).status, 1) << picture;
  EXPECT_NE(mdltool({"map", "--svg", file}).out, "");  // drawn all the same
}

INSTANTIATE_TEST_SUITE_P(
    Files, Broken,
    ::testing::Values(
        BrokenFile{"Missing", [] { return std::nullopt; }, "none", false, "open-failed",
                   std::nullopt, "the file cannot be opened: No such file or directory"},
        BrokenFile{"ShortHeader",
                   []() -> std::optional<std::vector<std::uint8_t>> {
                     return std::vector<std::uint8_t>{'S', 'A', '2', 'M', 'D', 'L'};
                   },
                   "none", false, "short-header", std::nullopt,
                   "the file holds fewer than 8 bytes, too few for a header"},
        BrokenFile{"BadVersion",
                   []() -> std::optional<std::vector<std::uint8_t>> {
                     auto bytes = tree_with_labels();
                     bytes[7] = 2;
                     return bytes;
                   },
                   "none", false, "bad-version", 7, "version 0x2 is not 0x3"},
        BrokenFile{
            "ChildPastTheBlock",
            []() -> std::optional<std::vector<std::uint8_t>> { return tree_with_child_past_end(); },
            "sa2", false, "node-outside-block", kFirstNodeChild,
            "node reference at 0x3C designates 0x1000, where 0x34 bytes do "
            "not fit in the data block (file offsets 0x10 to 0x44)",
            1, "0x10 no model"},
        // The README's example: the sample jewel with its left
        // node's child set far past the data block.
        BrokenFile{"TheReadmesExample",
                   []() -> std::optional<std::vector<std::uint8_t>> {
                     auto bytes = sample_model_file(FormatSa1, "OzaPelliJewel");
                     const std::uint32_t far = 0x4000;
                     std::memcpy(bytes.data() + 0xC4, &far, sizeof far);
                     return bytes;
                   },
                   "sa1", false, "node-outside-block", 0xC4,
                   "node reference at 0xC4 designates 0x4000, where 0x34 bytes do "
                   "not fit in the data block (file offsets 0x10 to 0x134)",
                   2, "  0x98 model 0x80"},
        BrokenFile{
            "NoEndMarker",
            []() -> std::
                     optional<std::vector<std::uint8_t>> {
                       auto bytes = tree_with_labels();
                       bytes.resize(bytes.size() - 4);
                       return bytes;
                     },
            "sa2", true, "chunk-list-unterminated",
            static_cast<std::uint32_t>(tree_with_labels().size() - 4),
            "the chunk list reaches the end of the file at 0x61 without an "
            "END marker",
            1, "0x10 \"root\" no model"},
        BrokenFile{"NestsPastTheLimit",
                   []() -> std::optional<std::vector<std::uint8_t>> { return chain(1025, false); },
                   "sa2", false, "nesting-too-deep", chain_node(1) + kChild,
                   "child reference at " + hex(chain_node(1) + kChild) +
                       " leads to the node at 0x10, which makes a path of 1025 "
                       "nodes",
                   1025, std::string(64, ' ') + "[level 1025] 0x10 not walked"},
        BrokenFile{"ReadsPastTheLimit",
                   []() -> std::optional<std::vector<std::uint8_t>> { return chain(27, true); },
                   "sa2", false, "too-many-reads", chain_node(26) + kSibling,
                   "sibling reference at " + hex(chain_node(26) + kSibling) +
                       " leads to the node at " + hex(chain_node(25)) +
                       ", which brings what one drawing of the tree reads to "
                       "134217727 nodes",
                   53, "0x524, shown above"}),
    [](const auto& info) { return std::string(info.param.name); });

// One file of each problem kind that a file at rest can have, as small as
// the kind allows; nothing for a kind that needs a stream. The example
// lines of docs/problems.md are what `check` prints for these.
struct KindFile {
  std::vector<std::uint8_t> bytes = {};
  std::uint64_t length = 0;  // if longer, the file runs on in zero bytes (sparse) to this length
  bool missing = false;      // no file at all
};

// A chunk list entry's words, then its texts.
std::vector<std::uint8_t> words_then(std::initializer_list<std::uint32_t> words,
                                     std::string_view texts = {}) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t word : words)
    append_u32(bytes, word);
  bytes.insert(bytes.end(), texts.begin(), texts.end());
  return bytes;
}

// A one-node tree with one chunk, without the END marker that bytes() adds:
// the file ends with the chunk.
std::vector<std::uint8_t> tree_ending_with(std::string_view tag,
                                           const std::vector<std::uint8_t>& payload) {
  ModelWriter writer(FormatSa2);
  writer.set_root(writer.add_node());
  writer.add_chunk(tag, payload);
  std::vector<std::uint8_t> bytes = writer.bytes();
  bytes.resize(bytes.size() - 4);
  return bytes;
}

std::optional<KindFile> kind_file(ProblemKind kind) {
  const auto tree = [](ModelFormat format,
                       const std::function<std::uint32_t(ModelWriter&)>& build) {
    ModelWriter writer(format);
    writer.set_root(build(writer));
    return KindFile{writer.bytes()};
  };
  switch (kind) {
    case ProblemKind::OpenFailed:
      return KindFile{.missing = true};
    case ProblemKind::ShortHeader:
      return KindFile{{'S', 'A', '2', 'M', 'D', 'L'}};
    case ProblemKind::BadVersion: {
      std::vector<std::uint8_t> bytes = tree_with_labels();
      bytes[7] = 2;
      return KindFile{bytes};
    }
    case ProblemKind::BadMagic:
      return tree(FormatNone, [](ModelWriter& w) { return w.add_node(); });
    case ProblemKind::TruncatedHeader: {
      std::vector<std::uint8_t> bytes = tree_with_labels();
      bytes.resize(10);
      return KindFile{bytes};
    }
    case ProblemKind::BadChunkListOffset: {
      std::vector<std::uint8_t> bytes = tree_with_labels();
      bytes[offsetof(FileHeader, chunk_list_offset) + 1] = 0x10;  // 0x10xx, past the end
      return KindFile{bytes};
    }
    case ProblemKind::AllocationFailed: {
      // A data block of 1.5 GiB, more than a 64-bit build's window holds.
      if (sizeof(void*) != 8)
        return std::nullopt;
      std::vector<std::uint8_t> bytes = tree_with_labels();
      const std::uint32_t chunk_list = 0x60000000;
      std::memcpy(bytes.data() + offsetof(FileHeader, chunk_list_offset), &chunk_list, 4);
      bytes.resize(kDataBlockOffset);
      return KindFile{bytes, chunk_list};
    }
    case ProblemKind::ShortDataBlock:
      return std::nullopt;  // a file at rest is as long as its stream says
    case ProblemKind::RootOutsideBlock:
      return tree(FormatSa2, [](ModelWriter& w) {
        w.add_node();
        return 4u;
      });
    case ProblemKind::NodeOutsideBlock:
      return KindFile{tree_with_child_past_end()};
    case ProblemKind::ModelOutsideBlock:
      return tree(FormatSa2, [](ModelWriter& w) { return w.add_node(0xFFFFFFF0); });
    case ProblemKind::ArrayOutsideBlock:
      return tree(FormatSa1, [](ModelWriter& w) {
        Sa1Model model{};
        model.meshset_array = w.add_array(std::vector<Sa1Meshset>(2));
        model.meshset_count = 0xFFFF;
        return w.add_node(w.add(model));
      });
    case ProblemKind::VertexListOutsideBlock:
      return tree(FormatSa2b, [](ModelWriter& w) {
        const std::uint32_t model = w.add(Sa2bModel{});
        const std::uint32_t root = w.add_node(model);
        w.put_u32(model, w.add_array(std::vector<Sa2bVertexEntry>(3)));  // no end entry
        return root;
      });
    case ProblemKind::ReferenceOutsideBlock:
      return tree(FormatSa2, [](ModelWriter& w) {
        const std::uint32_t model = w.add(Sa2Model{0, 0});
        w.put_u32(model + 4, w.chunk_list_offset() + 0x100);
        return w.add_node(model);
      });
    case ProblemKind::SharedRecordKind:
      return tree(FormatSa2, [](ModelWriter& w) {
        const std::uint32_t other = w.add_node();
        return w.add_node(other, other);  // a model and a child at once
      });
    case ProblemKind::RecordsOverlap:
      return tree(FormatSa2, [](ModelWriter& w) {
        const std::uint32_t root = w.add_node();
        w.reserve(8);
        w.put_u32(root + kModel, root + kChild - 1);
        return root;
      });
    case ProblemKind::NodeCycle:
      return tree(FormatSa2, [](ModelWriter& w) {
        const std::uint32_t root = w.add_node();
        w.set_child(root, root);
        return root;
      });
    case ProblemKind::NestingTooDeep:
      return KindFile{chain(1025, false)};
    case ProblemKind::TooManyReads:
      return KindFile{chain(27, true)};
    case ProblemKind::ChunkListUnterminated: {
      std::vector<std::uint8_t> bytes = tree_with_labels();
      bytes.resize(bytes.size() - 4);
      return KindFile{bytes};
    }
    case ProblemKind::ChunkCutShort: {
      std::vector<std::uint8_t> bytes = tree_ending_with("TOOL", words_then({}, "tool\0"sv));
      bytes.pop_back();
      return KindFile{bytes};
    }
    case ProblemKind::ListCutShort:
      return KindFile{tree_ending_with("ANIM", words_then({4}, "ab\0"sv))};
    case ProblemKind::TextCutShort:
      return KindFile{tree_ending_with("AUTH", words_then({}, "no zero"))};
    case ProblemKind::NameOutsideFile: {
      ModelWriter writer(FormatSa2);
      writer.set_root(writer.add_node());
      writer.add_chunk("ANIM", words_then({0x7FFFFFFF, 0xFFFFFFFF}));
      return KindFile{writer.bytes()};
    }
    case ProblemKind::FileTooLarge: {
      ModelWriter writer(FormatSa2);
      writer.set_root(writer.add_node());
      return KindFile{writer.bytes(), std::uint64_t{1} << 32};
    }
  }
  return std::nullopt;
}

// A row of the table in docs/problems.md, its cells as written.
struct ReferenceRow {
  std::string kind;  // its name, between backquotes
  std::string cause;
  std::string example;  // between backquotes
  std::string effect;
};

// The table's rows: the lines that start with "| `".
std::vector<ReferenceRow> reference_rows() {
  std::ifstream file(PROBLEMS_REFERENCE);
  EXPECT_TRUE(file.is_open()) << PROBLEMS_REFERENCE;
  std::vector<ReferenceRow> rows;
  const auto unquoted = [](std::string cell) {
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`')
      return cell.substr(1, cell.size() - 2);
    ADD_FAILURE() << "not between backquotes: " << cell;
    return cell;
  };
  for (std::string line; std::getline(file, line);) {
    if (!line.starts_with("| `"))
      continue;
    std::vector<std::string> cells;
    std::size_t at = 1;
    for (std::size_t bar; (bar = line.find(" |", at)) != std::string::npos; at = bar + 2) {
      const std::size_t start = line.find_first_not_of(' ', at);
      cells.push_back(line.substr(start, bar - start));
    }
    if (cells.size() != 4) {
      ADD_FAILURE() << "not 4 cells: " << line;
      continue;
    }
    rows.push_back({unquoted(cells[0]), cells[1], unquoted(cells[2]), cells[3]});
  }
  return rows;
}

// The effects that a row names in bold, in the order of ProblemEffect.
std::vector<std::string> named_effects(const std::string& cell) {
  std::vector<std::string> named;
  for (const ProblemEffect effect : {ProblemEffect::Invisible, ProblemEffect::Visible}) {
    const std::string bold = "**" + std::string(problem_effect_name(effect)) + "**";
    if (cell.find(bold) != std::string::npos)
      named.emplace_back(problem_effect_name(effect));
  }
  return named;
}

class ProblemsReference : public Mdltool, public ::testing::WithParamInterface<ProblemKind> {};

// Each kind has its row: its name as the tools print it, the effect that the
// code gives it, and an example that is what `check` prints for a file of it.
TEST_P(ProblemsReference, HasTheKindsRow) {
  const ProblemKind kind = GetParam();
  const std::string name(problem_kind_name(kind));
  const std::vector<ReferenceRow> rows = reference_rows();
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const ReferenceRow& each) { return each.kind == name; });
  ASSERT_NE(row, rows.end()) << "docs/problems.md has no row for " << name;
  EXPECT_NE(row->cause, "");

  std::vector<std::string> effects;
  for (const bool tree_loaded : {false, true}) {
    const std::string effect(problem_effect_name(problem_effect(kind, tree_loaded)));
    if (std::find(effects.begin(), effects.end(), effect) == effects.end())
      effects.push_back(effect);
  }
  std::sort(effects.begin(), effects.end());
  std::vector<std::string> named = named_effects(row->effect);
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, effects) << row->effect;

  const std::optional<KindFile> made = kind_file(kind);
  if (!made) {
    // A data block cut short: a stream that cannot tell its length.
    if (kind != ProblemKind::ShortDataBlock)
      GTEST_SKIP() << "no file of this kind on this build";
    struct Unseekable : std::stringbuf {
      explicit Unseekable(std::string bytes) : std::stringbuf(std::move(bytes)) {}
      pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
        return pos_type(off_type(-1));
      }
    };
    Unseekable buffer(std::string(reinterpret_cast<const char*>(tree_with_labels().data()),
                                  tree_with_labels().size()));
    std::istream stream(&buffer);
    const ModelFileReader reader(stream);
    ASSERT_TRUE(reader.problem);
    EXPECT_EQ(problem_kind_name(reader.problem->kind), name);
    EXPECT_EQ(tools::problem_line("model.sa2mdl", *reader.problem), row->example);
    return;
  }
  if (!made->missing)
    write("model.sa2mdl", made->bytes);
  if (made->length > made->bytes.size()) {
    std::error_code error;
    fs::resize_file(dir() / "model.sa2mdl", made->length, error);
    if (error)
      GTEST_SKIP() << "this file system holds no file of " << made->length << " bytes";
  }
  const Result check = mdltool({"check", "model.sa2mdl"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, row->example + "\n");
  const Json report = inspect_json("model.sa2mdl");
  EXPECT_EQ(report["problem"]["kind"], name);
  // The game draws the model exactly when its tree loaded.
  EXPECT_EQ(report["problem"].value("effect", "none"), report["loaded"] ? "visible" : "invisible");
  // What check found, as the page gives it, says the same.
  const std::optional<tools::FileProblem> found =
      tools::load_problem((dir() / "model.sa2mdl").string());
  ASSERT_TRUE(found);
  EXPECT_EQ(problem_effect_name(found->effect), report["problem"].value("effect", "none"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProblemsReference, ::testing::ValuesIn(kProblemKinds),
                         [](const auto& info) {
                           std::string name(problem_kind_name(info.param));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// No row names what is no kind, none names one twice, and no kind past the
// list that every kind's row is checked from has a name.
TEST(ProblemsReferenceRows, NameEachKindOnce) {
  std::vector<std::string> names;
  for (const ProblemKind kind : kProblemKinds)
    names.emplace_back(problem_kind_name(kind));
  std::vector<std::string> seen;
  for (const ReferenceRow& row : reference_rows()) {
    EXPECT_THAT(names, ::testing::Contains(row.kind)) << "a row for no kind";
    EXPECT_THAT(seen, ::testing::Not(::testing::Contains(row.kind))) << "a second row";
    seen.push_back(row.kind);
  }
  EXPECT_EQ(seen.size(), names.size());
  EXPECT_EQ(problem_kind_name(static_cast<ProblemKind>(kProblemKinds.size())), "unknown");
}

// What is no regular file is refused before anything opens it, as a problem
// of the file: opening a FIFO would wait for a writer forever.
TEST_F(Mdltool, PathsToWhatIsNoRegularFileAreRefused) {
  ASSERT_EQ(mkfifo((dir() / "fifo.sa2mdl").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir() / "device.sa2mdl");
  ASSERT_EQ(mknod((dir() / "socket.sa2mdl").c_str(), S_IFSOCK | 0600, 0), 0);
  const std::pair<std::string, std::string> cases[] = {{"fifo.sa2mdl", "a FIFO"},
                                                       {"device.sa2mdl", "a character device"},
                                                       {"socket.sa2mdl", "a socket"}};
  for (const auto& [file, what] : cases) {
    SCOPED_TRACE(file);
    const std::string message = "not a regular file: " + what;
    const Result tree = mdltool({"tree", file});
    EXPECT_EQ(tree.status, 1);
    EXPECT_EQ(tree.out, "");
    EXPECT_EQ(tree.err, file + ": " + message + "\n");
    const Result check = mdltool({"check", file});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, file + ": " + message + "\n");
    const Json report = inspect_json(file);
    EXPECT_EQ(report["format"], "none");
    EXPECT_EQ(report["loaded"], false);
    EXPECT_EQ(report["problem"], (Json{{"kind", "open-failed"},
                                       {"offset", nullptr},
                                       {"message", message},
                                       {"effect", "invisible"}}));
    EXPECT_THAT(mdltool({"inspect", file}).out,
                HasSubstr("\n  problem: open-failed: " + message + "\n  effect: invisible"));
  }
}

// A file that cannot be opened says why, as the system says it, in every
// command.
class OpenFailure : public Mdltool {
 protected:
  void expect_reason(const std::string& file, const std::string& reason) const {
    SCOPED_TRACE(file);
    const std::string message = "the file cannot be opened: " + reason;
    const Result check = mdltool({"check", file});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, file + ": " + message + "\n");
    const Result tree = mdltool({"tree", file});
    EXPECT_EQ(tree.status, 1);
    EXPECT_EQ(tree.err, check.out);
    EXPECT_EQ(inspect_json(file)["problem"]["message"], message);
  }
};

TEST_F(OpenFailure, CarriesTheSystemsReason) {
  write("good.sa2mdl", make_sample(FormatSa2).bytes);
  fs::create_symlink("nowhere", dir() / "dangling.sa2mdl");
  expect_reason("missing.sa2mdl", "No such file or directory");
  expect_reason("dangling.sa2mdl", "No such file or directory");
  expect_reason(std::string(300, 'a') + ".sa2mdl", "File name too long");
  expect_reason("good.sa2mdl/inside.sa2mdl", "Not a directory");
}

TEST_F(OpenFailure, OfAFileWithoutReadPermission) {
  // Root opens a file without read permission all the same; a sysfs
  // attribute that can only be written refuses even root.
  write("unreadable.sa2mdl", make_sample(FormatSa2).bytes);
  fs::permissions(dir() / "unreadable.sa2mdl", fs::perms::none);
  for (const std::string file : {"unreadable.sa2mdl", "/sys/bus/pci/rescan"}) {
    const int descriptor = open((dir() / file).c_str(), O_RDONLY);
    if (descriptor < 0 && errno == EACCES) {
      expect_reason(file, "Permission denied");
      return;
    }
    if (descriptor >= 0)
      close(descriptor);
  }
  GTEST_SKIP() << "this process may read a file without read permission, and no file here "
                  "refuses it";
}

// A directory stands for every entry in it whose name ends in ".sa2mdl", in
// byte order of the names; nothing below it counts.
TEST_F(Mdltool, DirectoriesStandForTheirModelFiles) {
  fs::create_directories(dir() / "mod" / "gd_PC" / "sub.sa2mdl");
  const std::vector<std::uint8_t> good = make_sample(FormatSa2).bytes;
  const std::vector<std::uint8_t> bad = tree_with_child_past_end();
  write("mod/gd_PC/b.sa2mdl", bad);
  write("mod/gd_PC/a.sa2mdl", good);
  write("mod/gd_PC/B.sa2mdl", bad);
  write("mod/gd_PC/\xC3\xA9.sa2mdl", bad);
  write("mod/gd_PC/notes.txt", bad);
  write("mod/gd_PC/upper.SA2MDL", bad);
  write("mod/gd_PC/sub.sa2mdl/deep.sa2mdl", bad);
  write("elsewhere.bin", bad);
  fs::create_symlink(dir() / "elsewhere.bin", dir() / "mod/gd_PC/link.sa2mdl");
  // What is no regular file is named as a shell's *.sa2mdl would name it.
  ASSERT_EQ(mkfifo((dir() / "mod/gd_PC/fifo.sa2mdl").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir() / "mod/gd_PC/device.sa2mdl");
  fs::create_symlink(dir() / "nowhere", dir() / "mod/gd_PC/dangling.sa2mdl");
  // Each problem line after the file's name.
  const std::vector<std::pair<std::string, std::string>> problems_shown{
      {"B.sa2mdl", ": offset "},
      {"b.sa2mdl", ": offset "},
      {"dangling.sa2mdl", ": the file cannot be opened: No such file or directory"},
      {"device.sa2mdl", ": not a regular file: a character device"},
      {"fifo.sa2mdl", ": not a regular file: a FIFO"},
      {"link.sa2mdl", ": offset "},
      {"sub.sa2mdl", ": not a regular file: a directory"},
      {"upper.SA2MDL", ": offset "},  // named on Windows, in any case
      {"\xC3\xA9.sa2mdl", ": offset "}};

  for (const std::string folder : {"mod/gd_PC", "mod/gd_PC/"}) {
    SCOPED_TRACE(folder);
    const Result check = mdltool({"check", folder});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "");
    const std::vector<std::string> problems = lines(check.out);
    ASSERT_EQ(problems.size(), problems_shown.size()) << check.out;
    for (std::size_t i = 0; i < problems_shown.size(); ++i)
      EXPECT_THAT(problems[i],
                  StartsWith("mod/gd_PC/" + problems_shown[i].first + problems_shown[i].second));
  }

  // Files and directories mix, in argument order.
  const Result json = mdltool({"inspect", "--json", "mod/gd_PC/a.sa2mdl", "mod/gd_PC"});
  EXPECT_EQ(json.status, 0);
  std::vector<std::string> reported;
  for (const std::string& line : lines(json.out))
    reported.push_back(Json::parse(line)["file"]);
  EXPECT_THAT(reported,
              ::testing::ElementsAre(
                  "mod/gd_PC/a.sa2mdl", "mod/gd_PC/B.sa2mdl", "mod/gd_PC/a.sa2mdl",
                  "mod/gd_PC/b.sa2mdl", "mod/gd_PC/dangling.sa2mdl", "mod/gd_PC/device.sa2mdl",
                  "mod/gd_PC/fifo.sa2mdl", "mod/gd_PC/link.sa2mdl", "mod/gd_PC/sub.sa2mdl",
                  "mod/gd_PC/upper.SA2MDL", "mod/gd_PC/\xC3\xA9.sa2mdl"));
  const Result text = mdltool({"inspect", "mod/gd_PC"});
  EXPECT_EQ(text.status, 0);
  EXPECT_THAT(text.out, StartsWith("mod/gd_PC/B.sa2mdl\n"));
  EXPECT_THAT(text.out, HasSubstr("\n\nmod/gd_PC/a.sa2mdl\n"));

  // tree takes one file.
  const Result tree = mdltool({"tree", "mod/gd_PC"});
  EXPECT_EQ(tree.status, 1);
  EXPECT_EQ(tree.out, "");
  EXPECT_EQ(tree.err, "mod/gd_PC: not a regular file: a directory\n");
}

// A directory without model files is most likely the wrong one: it is said in
// one line, and the run fails once the other arguments are done.
TEST_F(Mdltool, ADirectoryWithoutModelFilesFailsTheRun) {
  fs::create_directory(dir() / "empty");
  write("empty/notes.txt", {});
  const std::string good = write("good.sa2mdl", make_sample(FormatSa2).bytes);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", "empty", good}, {"inspect", "--json", "empty", good}}) {
    SCOPED_TRACE(args.front());
    const Result run = mdltool(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "mdltool: empty: no .sa2mdl file in this directory\n");
    EXPECT_EQ(lines(run.out).size(), args.front() == "check" ? 0u : 1u) << run.out;
  }
}

// A folder laid out for the mod folder rows: "d name" makes a directory,
// "f name" a file that does not load (its line names it), "g name" one that
// loads whole, "l name target" a symbolic link.
struct ModFolder {
  const char* name;
  std::vector<std::string> entries;
  // What `check mod` prints: the files it names, in order, each with a line.
  std::vector<std::string> checked;
  std::string err;  // its error stream
  // The folder that `mod` stands for, which says the same; empty if none.
  std::string same_as = {};
};
void PrintTo(const ModFolder& c, std::ostream* os) {
  *os << c.name;
}

class ModFolders : public Mdltool, public ::testing::WithParamInterface<ModFolder> {};

// A directory that holds no model file but a gd_PC folder, in any case of
// its name, stands for that folder's files, named by the path through it;
// one that holds model files stands for its own, as before.
TEST_P(ModFolders, StandForTheirGdPcFiles) {
  const ModFolder& c = GetParam();
  for (const std::string& entry : c.entries) {
    const std::string name = entry.substr(2);
    switch (entry[0]) {
      case 'd':
        fs::create_directories(dir() / name);
        break;
      case 'f':
        write(name, tree_with_child_past_end());
        break;
      case 'g':
        write(name, make_sample(FormatSa2).bytes);
        break;
      case 'l': {
        const std::size_t space = name.find(' ');
        fs::create_directory_symlink(name.substr(space + 1), dir() / name.substr(0, space));
        break;
      }
    }
  }
  for (const std::string folder : {"mod", "mod/"}) {
    SCOPED_TRACE(folder);
    // The error stream names the folder as it is given.
    std::string err = c.err;
    if (err.starts_with("mdltool: mod:"))
      err.replace(9, 3, folder);
    const Result check = mdltool({"check", folder});
    EXPECT_EQ(check.err, err);
    EXPECT_EQ(check.status, 1);
    std::vector<std::string> checked;
    for (const std::string& line : lines(check.out))
      checked.push_back(line.substr(0, line.find(": ")));
    EXPECT_EQ(checked, c.checked) << check.out;

    // inspect reports the same files, and says the same on its error stream.
    const Result json = mdltool({"inspect", "--json", folder});
    EXPECT_EQ(json.err, err);
    EXPECT_EQ(json.status, c.err.empty() ? 0 : 1);
    std::vector<std::string> reported;
    for (const std::string& line : lines(json.out)) {
      if (Json::parse(line)["problem"].is_object())
        reported.push_back(Json::parse(line)["file"]);
    }
    EXPECT_EQ(reported, c.checked);

    if (!c.same_as.empty()) {
      const Result direct = mdltool({"check", c.same_as});
      EXPECT_EQ(direct.out, check.out);
      EXPECT_EQ(direct.err, check.err);
      EXPECT_EQ(direct.status, check.status);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ModFolders,
    ::testing::Values(ModFolder{"GdPcFiles",
                                {"d mod/gd_PC", "f mod/gd_PC/b.sa2mdl", "g mod/gd_PC/a.sa2mdl",
                                 "f mod/gd_PC/A.sa2mdl", "f mod/gd_PC/notes.txt",
                                 "f mod/other.bin"},
                                {"mod/gd_PC/A.sa2mdl", "mod/gd_PC/b.sa2mdl"},
                                "",
                                "mod/gd_PC"},
                      ModFolder{"UpperCaseName",
                                {"d mod/GD_PC", "f mod/GD_PC/a.sa2mdl"},
                                {"mod/GD_PC/a.sa2mdl"},
                                "",
                                "mod/GD_PC"},
                      // Of several, the first in byte order: upper case before lower.
                      ModFolder{"SeveralCasesTakeTheFirstInByteOrder",
                                {"d mod/gd_pc", "f mod/gd_pc/c.sa2mdl", "d mod/gd_PC",
                                 "f mod/gd_PC/b.sa2mdl", "d mod/Gd_pc", "f mod/Gd_pc/a.sa2mdl"},
                                {"mod/Gd_pc/a.sa2mdl"},
                                "",
                                "mod/Gd_pc"},
                      // A file named gd_PC is passed over for a folder in another case.
                      ModFolder{"AFileNamedSoIsNoFolder",
                                {"d mod/gd_PC", "f mod/GD_PC", "f mod/gd_PC/a.sa2mdl"},
                                {"mod/gd_PC/a.sa2mdl"},
                                "",
                                "mod/gd_PC"},
                      ModFolder{"OnlyAFileNamedSo",
                                {"d mod", "f mod/gd_PC"},
                                {},
                                "mdltool: mod: no .sa2mdl file in this directory\n"},
                      ModFolder{"ALinkToAFolder",
                                {"d models", "f models/a.sa2mdl", "d mod", "l mod/gd_PC ../models"},
                                {"mod/gd_PC/a.sa2mdl"},
                                "",
                                "mod/gd_PC"},
                      ModFolder{"ALinkToNothing",
                                {"d mod", "l mod/gd_PC ../nowhere"},
                                {},
                                "mdltool: mod: no .sa2mdl file in this directory\n"},
                      ModFolder{"AnEmptyGdPc",
                                {"d mod/gd_PC", "f mod/gd_PC/notes.txt"},
                                {},
                                "mdltool: mod/gd_PC: no .sa2mdl file in this directory\n",
                                "mod/gd_PC"},
                      // One step only: a gd_PC in the gd_PC is not looked into.
                      ModFolder{"OneStepOnly",
                                {"d mod/gd_PC/gd_PC", "f mod/gd_PC/gd_PC/deep.sa2mdl"},
                                {},
                                "mdltool: mod/gd_PC: no .sa2mdl file in this directory\n"},
                      ModFolder{"ANameThatOnlyStartsSo",
                                {"d mod/gd_PC2", "f mod/gd_PC2/a.sa2mdl", "d mod/xgd_PC",
                                 "f mod/xgd_PC/b.sa2mdl"},
                                {},
                                "mdltool: mod: no .sa2mdl file in this directory\n"},
                      // A folder of model files is taken as it is, its gd_PC aside.
                      ModFolder{"OwnFilesFirst",
                                {"d mod/gd_PC", "f mod/gd_PC/a.sa2mdl", "f mod/own.sa2mdl"},
                                {"mod/own.sa2mdl"},
                                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Every form that mdltool writes about one file.
const std::vector<std::vector<std::string>>& every_form() {
  static const std::vector<std::vector<std::string>> forms{{"inspect"},       {"inspect", "--json"},
                                                           {"tree"},          {"tree", "--dot"},
                                                           {"tree", "--svg"}, {"map", "--svg"}};
  return forms;
}

// `count` labels at distinct offsets, each naming a suffix of one text of
// `count` bytes of `fill`: a small file whose labels name texts of every
// length up to its own.
std::vector<std::uint8_t> suffix_labels(std::uint32_t count, std::uint8_t fill) {
  ModelWriter writer(FormatSa2);
  writer.set_root(writer.add_node());
  std::vector<std::uint8_t> payload;
  const auto put = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
      payload.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    put(16 + i);
    put(8 * (count + 1) + i);
  }
  put(0xFFFFFFFF);
  put(0xFFFFFFFF);
  payload.insert(payload.end(), count, fill);
  payload.push_back(0);
  writer.add_chunk("LABL", payload);
  return writer.bytes();
}

// What mdltool writes about a file stays within 64 bytes per file byte and
// 1 MiB, however many labels name how much of one long text: a text is cut,
// and JSON gives its full length beside it.
TEST_F(Mdltool, OutputStaysLinearInTheFile) {
  for (const std::uint8_t fill : {std::uint8_t{'x'}, std::uint8_t{0x01}}) {
    const std::vector<std::uint8_t> bytes = suffix_labels(4096, fill);
    const std::string file = write("suffixes.sa2mdl", bytes);
    const std::size_t bound = 64 * bytes.size() + (1 << 20);
    for (const std::vector<std::string>& form : every_form()) {
      std::vector<std::string> args = form;
      args.push_back(file);
      const Result run = mdltool(args);
      EXPECT_EQ(run.status, 0) << args[1];
      EXPECT_LE(run.out.size(), bound) << args[1] << ", " << bytes.size() << " bytes";
    }
    const Json report = inspect_json(file);
    const Json& longest = report["labels"][0];
    EXPECT_EQ(longest["at"], 16);
    ASSERT_TRUE(longest.contains("name_length")) << longest.dump().substr(0, 100);
    EXPECT_EQ(longest["name_length"], 4096);
    EXPECT_THAT(longest["name"].get<std::string>(), ::testing::EndsWith("…"));
    EXPECT_FALSE(report["labels"][4095].contains("name_length"));  // one byte
  }
}

// `count` nodes, the root and its children, each with a label: all of them
// name one text of `text`, at the same byte with `shift` 0, or the i-th
// node's at byte i * `shift`. The labels cost the file 8 bytes a node, and
// a node 52: the most nodes that a tree picture draws naming one text.
std::vector<std::uint8_t> labelled_nodes(std::uint32_t count, const std::string& text,
                                         std::uint32_t shift) {
  ModelWriter writer(FormatSa2);
  std::uint32_t first = 0;
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t i = 1; i < count; ++i)
    nodes.push_back(first = writer.add_node(0, 0, first));
  nodes.push_back(writer.add_node(0, first));
  writer.set_root(nodes.back());
  std::vector<std::uint8_t> payload;
  const auto put = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
      payload.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    put(nodes[i]);
    put(8 * (count + 1) + shift * i);
  }
  put(0xFFFFFFFF);
  put(0xFFFFFFFF);
  payload.insert(payload.end(), text.begin(), text.end());
  payload.push_back(0);
  writer.add_chunk("LABL", payload);
  return writer.bytes();
}

// A file that makes the output cost most for its size.
struct CostlyOutput {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

void PrintTo(const CostlyOutput& row, std::ostream* os) {
  *os << row.name;
}

std::vector<CostlyOutput> costly_outputs() {
  std::vector<CostlyOutput> rows;
  // One label of 1,100 bytes on the most nodes a tree picture draws, in each
  // way that a picture, Graphviz or JSON escapes a byte.
  const std::pair<const char*, std::string> fills[] = {
      {"quote", "\""},     {"ampersand", "&"},  {"control", "\x01"},  {"letter", "A"},
      {"backslash", "\\"}, {"less_than", "<"},  {"not_utf8", "\xFF"}, {"two_byte", "\xC3\xA9"},
      {"del", "\x7F"},     {"apostrophe", "'"}, {"c1", "\xC2\x85"}};
  for (const auto& [name, fill] : fills) {
    std::string text;
    while (text.size() < 1100)
      text += fill;
    rows.push_back({std::string("shared_") + name, labelled_nodes(1000, text, 0)});
  }
  // Each node's label a suffix of one text, each long enough to be cut.
  rows.push_back({"suffixes_of_quotes", labelled_nodes(1000, std::string(2100, '"'), 1)});
  rows.push_back({"suffixes_of_ampersands", labelled_nodes(1000, std::string(2100, '&'), 1)});
  for (const CostlyShape shape : kCostlyShapes)
    rows.push_back({std::string(costly_shape_name(shape)), costly_file(shape, 1)});
  return rows;
}

class CostlyOutputs : public Mdltool, public ::testing::WithParamInterface<CostlyOutput> {};

// Each form stays within 64 bytes per file byte and 1 MiB, however often the
// file names one text and however it is escaped.
TEST_P(CostlyOutputs, StayWithinTheirBoundInEveryForm) {
  const CostlyOutput& row = GetParam();
  const std::string file = write("costly.sa2mdl", row.bytes);
  const std::size_t bound = 64 * row.bytes.size() + (1 << 20);
  for (const std::vector<std::string>& form : every_form()) {
    std::vector<std::string> args = form;
    args.push_back(file);
    const Result run = mdltool(args);
    EXPECT_EQ(run.status, 0) << args[0] << " " << args[1] << ": " << run.err;
    EXPECT_LE(run.out.size(), bound)
        << args[0] << " " << args[1] << ", " << row.bytes.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CostlyOutputs, ::testing::ValuesIn(costly_outputs()),
                         [](const auto& info) { return info.param.name; });

// A text from the file, and what every form shows of it: the text form,
// the tree as text and as Graphviz, and JSON, which gives a cut text's full
// length beside it.
struct CutText {
  const char* name;
  std::string text;
  std::string quoted;  // as a JSON string: at most 200 bytes between its quotes, "…" if cut
};

void PrintTo(const CutText& row, std::ostream* os) {
  *os << row.name;
}

std::string repeated(std::size_t count, const std::string& text) {
  std::string all;
  for (std::size_t i = 0; i < count; ++i)
    all += text;
  return all;
}

class CutTexts : public Mdltool, public ::testing::WithParamInterface<CutText> {};

TEST_P(CutTexts, AreCutAtTheirBoundInEveryForm) {
  const CutText& row = GetParam();
  const bool cut = row.quoted.ends_with("…\"");
  const std::string length = std::to_string(row.text.size());
  ModelWriter writer(FormatSa2);
  const std::uint32_t root = writer.add_node();
  writer.set_root(root);
  writer.add_label_chunk({{root, row.text}});
  // Cut or not, the first of several and a later one alike.
  writer.add_name_chunk("ANIM", {"idle", row.text});
  writer.add_name_chunk("MORF", {row.text, "blink"});
  writer.add_text_chunk("AUTH", row.text);
  writer.add_text_chunk("TOOL", "t");
  writer.add_text_chunk("DESC", row.text);
  const std::string file = write("texts.sa2mdl", writer.bytes());

  const Result json = mdltool({"inspect", "--json", file});
  EXPECT_EQ(json.status, 0) << json.err;
  const std::string name_length = cut ? ",\"name_length\":" + length : "";
  const auto lengths = [&](const std::string& field, const std::string& each) {
    return cut ? ",\"" + field + "_length\":[" + each + "]" : "";
  };
  const auto text_length = [&](const std::string& field) {
    return cut ? ",\"" + field + "_length\":" + length : "";
  };
  EXPECT_THAT(json.out, HasSubstr("\"labels\":[{\"at\":" + std::to_string(root) +
                                  ",\"name\":" + row.quoted + name_length + "}]"));
  EXPECT_THAT(json.out, HasSubstr("\"animations\":[\"idle\"," + row.quoted + "]" +
                                  lengths("animations", "4," + length) + ","));
  EXPECT_THAT(json.out, HasSubstr("\"morphs\":[" + row.quoted + ",\"blink\"]" +
                                  lengths("morphs", length + ",5") + ","));
  EXPECT_THAT(json.out,
              HasSubstr("\"author\":" + row.quoted + text_length("author") + ",\"tool\":\"t\","));
  EXPECT_THAT(json.out,
              HasSubstr("\"description\":" + row.quoted + text_length("description") + ","));
  EXPECT_TRUE(Json::accept(json.out)) << json.out;

  const Result text = mdltool({"inspect", file});
  EXPECT_THAT(text.out, HasSubstr("\n    " + hex(root) + " " + row.quoted + "\n"));
  EXPECT_THAT(text.out, HasSubstr("\n  animations: \"idle\", " + row.quoted + "\n"));
  EXPECT_THAT(text.out, HasSubstr("\n  description: " + row.quoted + "\n"));

  const Result tree = mdltool({"tree", file});
  EXPECT_EQ(tree.out, hex(root) + " " + row.quoted + " no model\n");
  const Result dot = mdltool({"tree", "--dot", file});
  std::string markup;
  for (const char c : row.quoted)
    markup += c == '"' ? std::string("&quot;") : std::string(1, c);
  EXPECT_THAT(dot.out, HasSubstr("[label=<" + hex(root) + "<br/>" + markup + "<br/>no model>]"));
}

const std::string k200(200, 'x');
const std::string kEAcute = "\xC3\xA9";  // what the byte 0xE9 becomes

INSTANTIATE_TEST_SUITE_P(
    Bounds, CutTexts,
    ::testing::Values(CutText{"ascii_at_the_bound", k200, "\"" + k200 + "\""},
                      CutText{"ascii_one_past", k200 + "y", "\"" + k200 + "…\""},
                      // A Latin-1 letter takes two bytes between the quotes.
                      CutText{"latin1_at_the_bound", std::string(100, '\xE9'),
                              "\"" + repeated(100, kEAcute) + "\""},
                      CutText{"latin1_one_past", std::string(101, '\xE9'),
                              "\"" + repeated(100, kEAcute) + "…\""},
                      CutText{"latin1_of_150_bytes", std::string(150, '\xE9'),
                              "\"" + repeated(100, kEAcute) + "…\""},
                      // An escaped control character six.
                      CutText{"controls_at_the_bound", std::string(33, '\x01') + "xx",
                              "\"" + repeated(33, "\\u0001") + "xx\""},
                      CutText{"controls_one_past", std::string(33, '\x01') + "xxx",
                              "\"" + repeated(33, "\\u0001") + "xx…\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader that has seen enough ends mdltool quietly, as it ends cat.
TEST_F(Mdltool, AClosedPipeEndsItQuietly) {
  const std::string file = write("suffixes.sa2mdl", suffix_labels(4096, 'x'));
  const Result run = mdltool({"inspect", "--json", file}, Output::ClosedPipe);
  EXPECT_EQ(run.status, 128 + SIGPIPE);
  EXPECT_EQ(run.err, "");
}

TEST_F(Mdltool, CheckPrintsOneLinePerProblemInArgumentOrder) {
  const std::string good = write("good.sa2mdl", make_sample(FormatSa2b).bytes);
  const std::string bad = write("bad.sa2mdl", tree_with_child_past_end());
  const std::string missing = "missing.sa2mdl";

  const Result all_good = mdltool({"check", good, good});
  EXPECT_EQ(all_good.status, 0);
  EXPECT_EQ(all_good.out, "");
  EXPECT_EQ(all_good.err, "");

  const Result mixed = mdltool({"check", missing, good, bad});
  EXPECT_EQ(mixed.status, 1);
  const std::vector<std::string> problems = lines(mixed.out);
  ASSERT_EQ(problems.size(), 2u) << mixed.out;
  EXPECT_EQ(problems[0], missing + ": the file cannot be opened: No such file or directory");
  EXPECT_THAT(problems[1], StartsWith(bad + ": offset " + hex(kFirstNodeChild) + ": "));
}

TEST_F(Mdltool, TextsAreWrittenByteForByte) {
  ModelWriter writer(FormatSa2);
  const std::uint32_t root = writer.add_node();
  writer.set_root(root);
  // Latin-1 letters, C0 and C1 controls, DEL, a quote and a backslash.
  const std::string author = "caf\xE9\x01\x1F\x7F\x80\x9F\xFF\"\\";
  writer.add_text_chunk("AUTH", author);
  writer.add_label_chunk({{root, "\xC0\n"}});
  writer.add_name_chunk("ANIM", {"\xE9t\xE9"});
  writer.add_chunk(std::string("\x80\0A\x7F", 4), {9});
  // 0xA0, just past the C1 controls, is a no-break space: written as it is.
  writer.add_text_chunk("DESC", "100\xA0km");
  const std::string file = write("bad\xFFname.sa2mdl", writer.bytes());

  const Result run = mdltool({"inspect", "--json", file});
  EXPECT_EQ(run.status, 0);
  const Json report = Json::parse(run.out);
  EXPECT_EQ(report["author"], "caf\u00e9\u0001\u001f\u007f\u0080\u009f\u00ff\"\\");
  EXPECT_EQ(report["labels"][0]["name"], "\u00c0\n");
  EXPECT_EQ(report["animations"][0], "\u00e9t\u00e9");
  EXPECT_EQ(report["chunks"][0]["tag"], std::string("\u0080\0A\u007f", 5));
  // A path is no text of the file: bytes that are not UTF-8 are replaced.
  EXPECT_EQ(report["file"], "bad\uFFFDname.sa2mdl");
  // Every control character is escaped, so the line is one line of printable text.
  EXPECT_THAT(run.out, HasSubstr(R"("caf)"
                                 "\u00e9"
                                 R"(\u0001\u001f\u007f\u0080\u009f)"
                                 "\u00ff"
                                 R"(\"\\")"));
  EXPECT_THAT(run.out, HasSubstr("\"description\":\"100\u00a0km\""));
  for (std::size_t i = 0; i + 1 < run.out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(run.out[i]);
    const auto next = static_cast<unsigned char>(run.out[i + 1]);
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "raw control byte at " << i;
    EXPECT_FALSE(byte == 0xC2 && next < 0xA0) << "raw C1 control at " << i;
  }

  const Result text = mdltool({"inspect", file});
  EXPECT_THAT(text.out, HasSubstr("  author: \"caf\u00e9\\u0001\\u001f\\u007f\\u0080\\u009f"
                                  "\u00ff\\\"\\\\\"\n"));
  EXPECT_THAT(text.out, HasSubstr("    " + hex(root) + " \"\u00c0\\n\"\n"));
  EXPECT_THAT(text.out, HasSubstr("  description: \"100\u00a0km\"\n"));
}

// In text, a file name's control bytes are escaped, so that a name can neither
// forge a line nor drive the terminal; every other byte is shown as it is.
TEST_F(Mdltool, ControlBytesOfFileNamesAreEscapedInText) {
  const std::string file = write("a\nb.sa2mdl: offset 0x10: fine\x1B[2J\x7F\t\\caf\xC3\xA9.sa2mdl",
                                 tree_with_child_past_end());
  const std::string shown =
      "a\\nb.sa2mdl: offset 0x10: fine\\u001b[2J\\u007f\\t\\caf\xC3\xA9.sa2mdl";

  const Result check = mdltool({"check", file});
  EXPECT_EQ(check.status, 1);
  EXPECT_THAT(lines(check.out), ::testing::ElementsAre(
                                    StartsWith(shown + ": offset " + hex(kFirstNodeChild) + ": ")));
  const Result inspect = mdltool({"inspect", file});
  EXPECT_THAT(inspect.out, StartsWith(shown + "\n  format: sa2\n"));
  const Result tree = mdltool({"tree", file});
  EXPECT_EQ(tree.err, check.out);
}

TEST_F(Mdltool, TreeShowsTheHierarchyAsTheWalkFoundIt) {
  const Sample s = make_sample(FormatSa2b);
  const std::string file = write("model.sa2mdl", s.bytes);

  const Result text = mdltool({"tree", file});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(lines(text.out), (std::vector<std::string>{
                                 hex(s.root) + " \"root\" model " + hex(s.first_model),
                                 "  " + hex(s.a) + " \"a\" model " + hex(s.second_model),
                                 "    " + hex(s.c) + " no model",
                                 "  " + hex(s.b) + " model " + hex(s.first_model),
                                 "    " + hex(s.c) + ", shown above",
                             }));

  const Result dot = mdltool({"tree", "--dot", file});
  EXPECT_EQ(dot.status, 0);
  const auto n = [](std::uint32_t offset) { return "n" + std::to_string(offset); };
  EXPECT_EQ(lines(dot.out),
            (std::vector<std::string>{
                "digraph model {",
                "  node [shape=box, fontname=\"monospace\"];",
                "  " + n(s.root) + " [label=<" + hex(s.root) + "<br/>&quot;root&quot;<br/>model " +
                    hex(s.first_model) + ">];",
                "  " + n(s.a) + " [label=<" + hex(s.a) + "<br/>&quot;a&quot;<br/>model " +
                    hex(s.second_model) + ">];",
                "  " + n(s.root) + " -> " + n(s.a) + ";",
                "  " + n(s.c) + " [label=<" + hex(s.c) + "<br/>no model>];",
                "  " + n(s.a) + " -> " + n(s.c) + ";",
                "  " + n(s.b) + " [label=<" + hex(s.b) + "<br/>model " + hex(s.first_model) + ">];",
                "  " + n(s.root) + " -> " + n(s.b) + ";",
                "  " + n(s.b) + " -> " + n(s.c) + " [style=dashed, label=\"child\"];",
                "}",
            }));
}

// The deepest tree that the game can draw, a chain of 1,024 children (a
// deeper one is refused, as in the table above).
TEST_F(Mdltool, DeepTreesAreWalkedAndMarkedBeyondTheIndentLimit) {
  constexpr std::uint32_t kDepth = 1024;
  const std::uint32_t deepest = chain_node(0);
  const std::string file = write("deep.sa2mdl", chain(kDepth, false));

  const Result inspect = mdltool({"inspect", file});
  EXPECT_EQ(inspect.status, 0);
  EXPECT_THAT(inspect.out, HasSubstr("  nodes: 1024, tree depth 1024 (child levels)\n"
                                     "  nesting: 1024 ("));

  const Result tree = mdltool({"tree", file});
  EXPECT_EQ(tree.status, 0);
  const std::vector<std::string> shown = lines(tree.out);
  ASSERT_EQ(shown.size(), kDepth);
  EXPECT_EQ(shown[32], std::string(64, ' ') + hex(deepest + (kDepth - 33) * 0x34) + " no model");
  EXPECT_EQ(shown.back(), std::string(64, ' ') + "[level 1024] " + hex(deepest) + " no model");
}

// The reports are written as they go, not built first: at its peak the tool
// takes less than four times the file, whatever it writes.
TEST_F(Mdltool, LargeFilesTakeLessThanFourTimesTheirSize) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "the sanitizer's memory is counted with the tool's";
  // The root's 500 children have 400 children each: 200,501 nodes, all
  // drawing one model, every 16th labelled, and no path of child and sibling
  // steps past the game's limit.
  std::size_t file_size = 0;
  {
    ModelWriter writer(FormatSa2);
    const std::uint32_t data = writer.reserve(16);
    const std::uint32_t model = writer.add(Sa2Model{data, data + 8});
    std::vector<std::pair<std::uint32_t, std::string>> labels;
    const auto add_node = [&](std::uint32_t child, std::uint32_t sibling) {
      const std::uint32_t node = writer.add_node(model, child, sibling);
      if (node % 16 == 0)
        labels.emplace_back(node, "node" + std::to_string(node));
      return node;
    };
    std::uint32_t children = 0;
    for (int child = 0; child < 500; ++child) {
      std::uint32_t grandchildren = 0;
      for (int grandchild = 0; grandchild < 400; ++grandchild)
        grandchildren = add_node(0, grandchildren);
      children = add_node(grandchildren, children);
    }
    writer.set_root(add_node(children, 0));
    writer.add_label_chunk(labels);
    file_size = writer.bytes().size();
    write("large.sa2mdl", writer.bytes());
  }

  // Peaks in KiB. The children's peak is the highest of any run so far, so
  // earlier runs must have stayed below the limit for this one to tell.
  const long limit = static_cast<long>(4 * file_size / 1024);
  const auto children_peak = [] {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
  };
  for (const std::vector<std::string>& args : {std::vector<std::string>{"inspect", "large.sa2mdl"},
                                               {"inspect", "--json", "large.sa2mdl"},
                                               {"tree", "large.sa2mdl"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ASSERT_LT(children_peak(), limit) << "an earlier run went past the limit, so this one cannot "
                                         "be told apart";
    EXPECT_EQ(mdltool(args).status, 0);
    EXPECT_LT(children_peak(), limit)
        << "KiB at the peak, for a file of " << file_size / 1024 << " KiB";
  }
}

// Whatever a file's bytes, every command finishes, with one report per file.
TEST_F(Mdltool, NoFileMakesItFail) {
  const std::vector<std::uint8_t> whole = make_sample(FormatSa2b).bytes;
  std::vector<std::string> files;
  for (std::size_t length = 0; length < whole.size(); length += 3)
    files.push_back(write("cut" + std::to_string(length), {whole.begin(), whole.begin() + length}));
  for (std::size_t position = 0; position < whole.size(); ++position) {
    for (const std::uint8_t value : {0x00, 0xFF}) {
      std::vector<std::uint8_t> changed = whole;
      changed[position] = value;
      files.push_back(
          write("byte" + std::to_string(position) + "_" + std::to_string(value), changed));
    }
  }
  const auto run_on_all = [&](std::vector<std::string> args) {
    args.insert(args.end(), files.begin(), files.end());
    return mdltool(args);
  };

  const Result json = run_on_all({"inspect", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::vector<std::string> reports = lines(json.out);
  ASSERT_EQ(reports.size(), files.size());
  std::size_t with_problem = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Json report = Json::parse(reports[i]);
    EXPECT_EQ(report["file"], files[i]);
    // The report is written as it goes, in the bytes of the whole document
    // dumped at once (these texts hold no DEL or C1 control, which the tool
    // escapes beyond what JSON asks).
    EXPECT_EQ(reports[i], nlohmann::ordered_json::parse(reports[i]).dump()) << files[i];
    with_problem += report["problem"].is_null() ? 0 : 1;
  }

  const Result check = run_on_all({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(lines(check.out).size(), with_problem);

  // The text form walks each loaded tree for its depth, as `tree` does.
  const Result text = run_on_all({"inspect"});
  EXPECT_EQ(text.status, 0) << text.err;
  std::size_t at = 0;
  for (const std::string& file : files) {
    at = text.out.find(file + "\n  format: ", at);
    ASSERT_NE(at, std::string::npos) << "no report for " << file;
  }
}

class CommandLines : public Mdltool, public ::testing::WithParamInterface<CommandLine> {};

TEST_P(CommandLines, KeepTheirPromise) {
  write("good.sa2mdl", make_sample(FormatSa2).bytes);
  write("bad.sa2mdl", tree_with_child_past_end());
  expect_promise_kept(GetParam(), [&](const std::vector<std::string>& args, Output output) {
    return mdltool(args, output);
  });
}

INSTANTIATE_TEST_SUITE_P(Mdltool, CommandLines,
                         ::testing::ValuesIn(command_lines_of(Tool::Mdltool)), command_line_name);

}  // namespace
}  // namespace oza::testing
