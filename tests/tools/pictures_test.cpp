// mdltool's pictures looked at as a person would: each SVG that the built tool
// writes is parsed with libxml2, whose parsed tree the assertions read, and
// drawn to PNG with rsvg-convert, which must succeed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hex.h"
#include "model_writer.h"
#include "run_program.h"
#include "test_folder.h"

namespace oza::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

constexpr std::uint32_t kModel = offsetof(ObjectNode, model);
constexpr std::uint32_t kSibling = offsetof(ObjectNode, sibling);

// What mdltool's pictures promise besides their looks (tree_picture.h,
// byte_map.h).
constexpr std::size_t kMaxTreeNodes = 1000;
constexpr std::size_t kMapBytes = 2'000'000;
constexpr const char* kProblemColour = "#d00000";

// An SVG as libxml2 reads it, queried by XPath with the prefix "s" for SVG's
// namespace.
class Svg {
 public:
  explicit Svg(const std::string& text)
      : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), "picture.svg", nullptr,
                           XML_PARSE_NONET),
             xmlFreeDoc) {}

  bool parsed() const { return doc_ != nullptr; }

  // The text content of each node that `path` selects, in document order.
  std::vector<std::string> texts(const std::string& path) const {
    std::vector<std::string> found;
    const std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(
        xmlXPathNewContext(doc_.get()), xmlXPathFreeContext);
    xmlXPathRegisterNs(context.get(), BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
    xmlXPathRegisterNs(context.get(), BAD_CAST "xlink", BAD_CAST "http://www.w3.org/1999/xlink");
    const std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(BAD_CAST path.c_str(), context.get()), xmlXPathFreeObject);
    EXPECT_NE(result, nullptr) << path;
    if (result == nullptr || result->nodesetval == nullptr)
      return found;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
      found.emplace_back(reinterpret_cast<const char*>(content));
      xmlFree(content);
    }
    return found;
  }

 private:
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc_;
};

// What one run of `mdltool COMMAND --svg FILE` drew.
struct Picture {
  Result run;
  Svg svg;
  Result render;  // of rsvg-convert, drawing it to PNG
};

class Pictures : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_test_folder(MDLTOOL_TEST_FILES); }

  // Writes `bytes` as `name` (in folders of its own, if it names any), runs `mdltool COMMAND --svg
  // NAME` on it and draws what it wrote.
  Picture draw(const std::string& command, const std::string& name,
               const std::vector<std::uint8_t>& bytes) const {
    fs::create_directories((dir_ / name).parent_path());
    write_bytes((dir_ / name).string(), bytes);
    Result run = run_program({MDLTOOL, command, "--svg", name}, {.directory = dir_});
    const fs::path svg = dir_ / (name + "." + command + ".svg");
    std::ofstream(svg, std::ios::binary) << run.out;
    Result render = run_program({RSVG_CONVERT, "-o", (dir_ / (name + ".png")).string(), svg});
    Svg parsed(run.out);
    return {std::move(run), std::move(parsed), std::move(render)};
  }

 private:
  fs::path dir_;
};

// Checks that the picture parsed and rsvg-convert drew it.
void expect_drawn(const Picture& picture) {
  EXPECT_TRUE(picture.svg.parsed()) << picture.run.out.substr(0, 400);
  EXPECT_EQ(picture.render.status, 0) << picture.render.err;
}

// root -> a, b; a and b share the child c; a and c share a model. The
// label chunk names root, and b with what markup and Graphviz's labels read
// as their own.
struct Tree {
  std::uint32_t model, root, a, b, c;
  std::uint32_t vertex_list, meshes;
  std::vector<std::uint8_t> bytes;
};

Tree shared_tree() {
  Tree t{};
  ModelWriter writer(FormatSa2b);
  const std::uint32_t data = writer.reserve(16);
  Sa2bModel model{};
  model.vertex_list = t.vertex_list = writer.add_vertex_list({data, data + 4});
  model.meshes_a = t.meshes = writer.add_array(std::vector<Sa2bMeshEntry>(3, {data, 0, data, 0}));
  model.mesh_count_a = 3;
  t.model = writer.add(model);
  t.c = writer.add_node(t.model);
  t.b = writer.add_node(0, t.c);
  t.a = writer.add_node(t.model, t.c, t.b);
  t.root = writer.add_node(0, t.a);
  writer.set_root(t.root);
  writer.add_label_chunk({{t.root, "root"}, {t.b, "<b> & \"\\n\""}});
  writer.add_text_chunk("AUTH", std::string(300, 'x'));  // wide enough for its tag
  t.bytes = writer.bytes();
  return t;
}

// The hover text of each box that the tree picture draws for a node.
std::vector<std::string> node_titles(const Svg& svg) {
  return svg.texts("//s:g[@class='node']/s:title[starts-with(., 'node ')]");
}

TEST_F(Pictures, TreeDrawsEachNodeOnceWithItsModelBeside) {
  const Tree t = shared_tree();
  const Picture picture = draw("tree", "shared.sa2mdl", t.bytes);
  EXPECT_EQ(picture.run.status, 0) << picture.run.err;
  expect_drawn(picture);
  const auto box = [](std::uint32_t at) { return "node " + hex(at) + ", 0x34 bytes"; };
  EXPECT_THAT(node_titles(picture.svg),
              ::testing::UnorderedElementsAre(box(t.root), box(t.a), box(t.b), box(t.c)));
  // The shared model once, with its counts, joined to both of its nodes.
  const std::string model = "model " + hex(t.model) + ", 0x14 bytes";
  EXPECT_THAT(picture.svg.texts("//s:g[@class='node']/s:title[starts-with(., 'model ')]"),
              ::testing::ElementsAre(model));
  EXPECT_THAT(picture.svg.texts("//s:g[@class='node'][s:title='" + model + "']/s:text"),
              IsSupersetOf({"sa2b", "vertex list of 2 entries", "meshes 3 + 0"}));
  EXPECT_THAT(picture.svg.texts("//s:g[@class='edge']/s:title"),
              IsSupersetOf({box(t.a) + "->" + model, box(t.c) + "->" + model}));
  // The shared child: an arrow from each of its parents, one of them dashed.
  EXPECT_THAT(picture.svg.texts("//s:g[@class='edge']/s:title"),
              IsSupersetOf({box(t.a) + "->" + box(t.c), box(t.b) + "->" + box(t.c)}));
  EXPECT_THAT(picture.svg.texts("//s:g[@class='node'][s:title='" + box(t.root) + "']/s:text"),
              ::testing::ElementsAre(hex(t.root), "\"root\""));
  EXPECT_THAT(picture.svg.texts("//s:g[@class='node'][s:title='" + box(t.b) + "']/s:text"),
              ::testing::ElementsAre(hex(t.b), R"("<b> & \"\\n\"")"));
}

// Texts that Graphviz, XML or a browser would read as their own, and what
// the pictures must show of each: as a node's label, in quotes in its box;
// as a file's name, on the map's header line (where it can be one).
struct HostileText {
  const char* name;
  std::string text;
  std::string label_shown;
  std::string name_shown;        // empty: no file name
  std::string title_shown = {};  // the box's hover text; empty: none
};

// What a box's hover text shows of a label of `length` bytes of 'x'.
std::string label_title(std::size_t length) {
  return "label \"" + std::string(std::min<std::size_t>(length, 256), 'x') +
         (length > 256 ? "…" : "") + "\" (" + std::to_string(length) + " bytes)";
}

std::vector<HostileText> hostile_texts() {
  return {
      {"character_reference", "&#1;", R"("&#1;")", "&#1;"},
      {"escape_reference", "&#x1b;", R"("&#x1b;")", "&#x1b;"},
      {"non_character_reference", "&#xFFFE;", R"("&#xFFFE;")", "&#xFFFE;"},
      {"surrogate_reference", "&#xD800;", R"("&#xD800;")", "&#xD800;"},
      {"letter_reference", "&#65;", R"("&#65;")", "&#65;"},
      {"entities", "&amp;&#0;&nbsp;", R"("&amp;&#0;&nbsp;")", "&amp;&#0;&nbsp;"},
      {"markup", "&#x3C;script&#x3E;<b>", R"("&#x3C;script&#x3E;<b>")", "&#x3C;script&#x3E;<b>"},
      {"graphviz_escapes", R"(\N\l\G")", R"("\\N\\l\\G\"")", R"(\N\l\G")"},
      {"control_bytes",
       "a\x01\x1b\x7f"
       "b",
       R"("a\x01\x1B\x7Fb")", R"(a\x01\x1B\x7Fb)"},
      {"not_utf8", "\xef\xbf\xbe\xed\xa0\x80\xff\xc3\xa9\xc3",
       R"("\xEF\xBF\xBE\xED\xA0\x80\xFFé\xC3")", R"(\xEF\xBF\xBE\xED\xA0\x80\xFFé\xC3)"},
      {"overlong_utf8", "x\xE0\x83\xA9y", R"("x\xE0\x83\xA9y")", R"(x\xE0\x83\xA9y)"},
      {"overlong_nul", "a\xC0\x80z", R"("a\xC0\x80z")", R"(a\xC0\x80z)"},
      {"long", std::string(100'000, 'x'), "\"" + std::string(64, 'x') + "…\"", "",
       label_title(100'000)},
      // Each cut at its length and one byte past it.
      {"label_at_the_cut", std::string(64, 'x'), "\"" + std::string(64, 'x') + "\"", ""},
      {"label_one_past_the_cut", std::string(65, 'x'), "\"" + std::string(64, 'x') + "…\"", "",
       label_title(65)},
      {"title_at_its_cut", std::string(256, 'x'), "\"" + std::string(64, 'x') + "…\"", "",
       label_title(256)},
      {"title_one_past_its_cut", std::string(257, 'x'), "\"" + std::string(64, 'x') + "…\"", "",
       label_title(257)},
  };
}

void PrintTo(const HostileText& text, std::ostream* os) {
  *os << text.name;
}

class HostileTexts : public Pictures, public ::testing::WithParamInterface<HostileText> {};

TEST_P(HostileTexts, AreShownAsStoredInWellFormedPictures) {
  const HostileText& row = GetParam();
  ModelWriter writer(FormatSa2);
  const std::uint32_t root = writer.add_node();
  writer.set_root(root);
  writer.add_label_chunk({{root, row.text}});
  const Picture tree = draw("tree", "label.sa2mdl", writer.bytes());
  EXPECT_EQ(tree.run.status, 0);
  EXPECT_EQ(tree.run.err, "");  // nothing from Graphviz either
  expect_drawn(tree);
  EXPECT_THAT(tree.svg.texts("//s:g[@class='node']//s:text"),
              ::testing::ElementsAre(hex(root), row.label_shown));
  // A cut label shows more of itself, and its length, when hovered over.
  const std::vector<std::string> titles = tree.svg.texts("//s:g[@class='node']//s:a/@xlink:title");
  if (row.title_shown.empty()) {
    EXPECT_THAT(titles, ::testing::IsEmpty());
  } else {
    EXPECT_THAT(titles, ::testing::ElementsAre(row.title_shown));
  }
  if (!row.name_shown.empty()) {
    const Picture map = draw("map", row.text + ".sa2mdl", writer.bytes());
    EXPECT_EQ(map.run.status, 0);
    expect_drawn(map);
    EXPECT_THAT(map.svg.texts("/s:svg/s:text"),
                ::testing::ElementsAre(HasSubstr(row.name_shown + ".sa2mdl, ")));
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, HostileTexts, ::testing::ValuesIn(hostile_texts()),
                         [](const auto& info) { return std::string(info.param.name); });

// A chunk's tag from the file is shown as the file holds it in the caption of
// both pictures and over the chunk's head in the map, and so is the name.
TEST_F(Pictures, ChunkTagsAndFileNamesInCaptionsAreShownAsStored) {
  ModelWriter writer(FormatSa2);
  writer.set_root(writer.add_node());
  writer.add_chunk("&#1;", std::vector<std::uint8_t>(300, 'x'));  // wide enough for its tag
  const Picture whole = draw("map", "tags.sa2mdl", writer.bytes());
  EXPECT_THAT(whole.svg.texts("//s:g[@class='chunk']/s:text"), Contains("&#1;"));
  std::vector<std::uint8_t> bytes = writer.bytes();
  bytes.resize(bytes.size() - 20);  // the chunk cut short
  for (const std::string command : {"tree", "map"}) {
    const Picture picture = draw(command, "a&#1;b\\x.sa2mdl", bytes);
    EXPECT_EQ(picture.run.status, 1) << command;
    expect_drawn(picture);
    std::string caption;
    for (const std::string& line : picture.svg.texts(
             "//s:text[@fill='" + std::string(kProblemColour) + "'] | //s:g[@id='caption']/s:text"))
      caption += line + " ";
    EXPECT_THAT(caption,
                AllOf(HasSubstr("a&#1;b\\x.sa2mdl: offset "), HasSubstr("chunk '&#1;' at")))
        << command;
  }
  // The tree loaded whole: its one node, and no reference marked.
  const Picture tree = draw("tree", "a&#1;b\\x.sa2mdl", bytes);
  EXPECT_THAT(node_titles(tree.svg), ::testing::ElementsAre("node 0x10, 0x34 bytes"));
  EXPECT_THAT(tree.svg.texts("//s:g[@class='node']/s:title[contains(., 'outside')]"),
              ::testing::IsEmpty());
}

// A file that the reader refuses is drawn as far as its walk came, the
// reference that broke the rule in red and the problem as the caption.
struct Refused {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::uint32_t field;   // the problem's offset
  std::string red_edge;  // the title of the edge drawn in red
  std::size_t nodes;     // drawn
  const char* message;   // a part of the caption
};

std::vector<Refused> refused_files() {
  std::vector<Refused> files;
  {
    // c's sibling leads back to a, whose walk is in progress.
    ModelWriter writer(FormatSa2);
    const std::uint32_t c = writer.add_node();
    const std::uint32_t a = writer.add_node(0, c);
    writer.set_sibling(c, a);
    const std::uint32_t root = writer.add_node(0, a);
    writer.set_root(root);
    files.push_back({"cycle", writer.bytes(), c + kSibling,
                     "node " + hex(c) + ", 0x34 bytes->node " + hex(a) + ", 0x34 bytes", 3,
                     "the node hierarchy has a cycle"});
  }
  {
    // The root's model reference designates bytes past the data block.
    ModelWriter writer(FormatSa2);
    const std::uint32_t child = writer.add_node();
    const std::uint32_t root = writer.add_node(0x7000, child);
    writer.set_root(root);
    files.push_back({"outside", writer.bytes(), root + kModel,
                     "node " + hex(root) + ", 0x34 bytes->0x7000, outside the data block", 1,
                     "do not fit in the data block"});
  }
  return files;
}

void PrintTo(const Refused& file, std::ostream* os) {
  *os << file.name;
}

class RefusedTree : public Pictures, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedTree, IsDrawnAsFarAsTheWalkCameWithTheProblemInRed) {
  const Refused& file = GetParam();
  const Picture picture = draw("tree", std::string(file.name) + ".sa2mdl", file.bytes);
  EXPECT_EQ(picture.run.status, 1);
  EXPECT_THAT(picture.run.err, HasSubstr("offset " + hex(file.field) + ": "));
  expect_drawn(picture);
  EXPECT_EQ(node_titles(picture.svg).size(), file.nodes);
  EXPECT_THAT(picture.svg.texts("//s:g[@class='edge'][s:path/@stroke='" +
                                std::string(kProblemColour) + "']/s:title"),
              ::testing::ElementsAre(file.red_edge));
  const std::vector<std::string> caption =
      picture.svg.texts("//s:text[@fill='" + std::string(kProblemColour) + "']");
  std::string joined;
  for (const std::string& line : caption)
    joined += line + " ";
  EXPECT_THAT(joined, AllOf(HasSubstr("offset " + hex(file.field)), HasSubstr(file.message)));
  // The caption's lines start at its left, as a paragraph does.
  EXPECT_THAT(
      picture.svg.texts("//s:text[@fill='" + std::string(kProblemColour) +
                        "'][not(ancestor::s:g[@class='edge' or @class='node'])]/@text-anchor"),
      ::testing::Each("start"));
  // What lies outside the data block is no record: a bare text, no box.
  EXPECT_THAT(picture.svg.texts("//s:g[@class='node'][contains(s:title, 'outside')]/s:polygon"),
              ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedTree, ::testing::ValuesIn(refused_files()),
                         [](const auto& info) { return std::string(info.param.name); });

// `count` nodes: the root's children, each with children of its own, so
// that no path nears the game's nesting limit. With `gaps`, each node after
// a gap of 0 to 60 bytes, so that the map's pixels each mix their own share.
std::vector<std::uint8_t> bushy_tree(std::uint32_t count, bool gaps = false) {
  ModelWriter writer(FormatSa2);
  const std::uint32_t fan = std::max<std::uint32_t>(40, count / 400);
  std::uint32_t children = 0;
  std::uint32_t random = 1;
  for (std::uint32_t made = 1; made < count;) {
    std::uint32_t grandchildren = 0;
    for (std::uint32_t i = 0; i < fan && made + 1 < count; ++i, ++made) {
      random = random * 1664525 + 1013904223;
      if (gaps && random >> 28 != 0)
        writer.reserve(4 * (random >> 28));
      grandchildren = writer.add_node(0, 0, grandchildren);
    }
    children = writer.add_node(0, grandchildren, children);
    ++made;
  }
  writer.set_root(writer.add_node(0, children));
  return writer.bytes();
}

TEST_F(Pictures, TreesPastTheCapAreLeftToTheMap) {
  const Picture at_cap = draw("tree", "cap.sa2mdl", bushy_tree(kMaxTreeNodes));
  EXPECT_EQ(at_cap.run.status, 0) << at_cap.run.err;
  expect_drawn(at_cap);
  EXPECT_EQ(node_titles(at_cap.svg).size(), kMaxTreeNodes);
  // Wider than 300 inches as laid out, and scaled down to them, which
  // renderers still draw.
  const std::vector<std::string> width = at_cap.svg.texts("/s:svg/@width");
  ASSERT_EQ(width.size(), 1u);
  EXPECT_LE(std::stod(width[0]), 300 * 72) << width[0];
  const std::vector<std::string> scale = at_cap.svg.texts("/s:svg/s:g/@transform");
  ASSERT_EQ(scale.size(), 1u);
  EXPECT_THAT(scale[0], ::testing::StartsWith("scale(0.")) << scale[0];

  const Picture picture = draw("tree", "big.sa2mdl", bushy_tree(kMaxTreeNodes + 1));
  EXPECT_EQ(picture.run.status, 1);
  EXPECT_TRUE(picture.run.out.empty()) << picture.run.out.size() << " bytes written";
  EXPECT_EQ(picture.run.err,
            "mdltool: big.sa2mdl: 1001 nodes are more than a tree picture lays "
            "out (1000); mdltool map --svg draws the file at any size\n");
}

// The fill of the map's pixel at `x` in the band `band`'s first row.
std::string fill_at(const Svg& svg, const std::string& band, int x) {
  const std::vector<std::string> fills =
      svg.texts("//s:g[@id='" + band + "']/s:rect[@x <= " + std::to_string(x) +
                " and @x + @width > " + std::to_string(x) + "][1]/@fill");
  return fills.empty() ? "" : fills.front();
}

TEST_F(Pictures, MapShowsTheBandsRecordsChunksAndLegend) {
  const Tree t = shared_tree();
  const Picture picture = draw("map", "shared.sa2mdl", t.bytes);
  EXPECT_EQ(picture.run.status, 0) << picture.run.err;
  expect_drawn(picture);
  for (const char* band : {"header", "data-block", "chunk-list"})
    EXPECT_EQ(picture.svg.texts("//s:g[@id='" + std::string(band) + "']/s:rect").empty(), false)
        << band;
  EXPECT_THAT(picture.svg.texts("//s:g[@id='legend']//s:text"),
              IsSupersetOf({"header", "node", "model", "array", "vertex list", "no record",
                            "chunk head", "problem"}));
  EXPECT_THAT(picture.svg.texts("//s:g[@class='chunk']/s:text"), Contains("AUTH"));
  // The block is narrower than a row: each byte several pixels wide, the
  // 16 bytes of data reserved first and covered by no record.
  EXPECT_EQ(fill_at(picture.svg, "data-block", 10), "#d9d9d9");  // the data nobody walks to
  EXPECT_THAT(picture.svg.texts("//s:g[@id='data-block']/s:rect/@fill"),
              IsSupersetOf({"#9ecae1", "#a1d99b", "#fdae6b", "#bcbddc"}));
  // Each record in its own kind's colour, where it lies: the block of 0x154
  // bytes fills one row, so a byte's pixel is its share of the row.
  const auto x = [](std::uint32_t offset) {
    return 10 + static_cast<int>((offset - 16) * 768 / 0x154) + 1;
  };
  EXPECT_EQ(fill_at(picture.svg, "data-block", x(t.vertex_list)), "#bcbddc");  // vertex list
  EXPECT_EQ(fill_at(picture.svg, "data-block", x(t.meshes)), "#fdae6b");       // array
  EXPECT_TRUE(picture.svg.texts("//s:g[@id='problem']").empty());
}

TEST_F(Pictures, MapMarksTheProblemOfARefusedFile) {
  const Refused file = refused_files().front();  // the cycle
  const Picture picture = draw("map", "cycle.sa2mdl", file.bytes);
  EXPECT_EQ(picture.run.status, 1);
  expect_drawn(picture);
  EXPECT_THAT(picture.svg.texts("//s:g[@id='problem']/s:title"),
              ::testing::ElementsAre("the problem at " + hex(file.field)));
  // The block of three nodes fills one row, so an offset's pixel is its
  // share of the row.
  const double block = 3 * sizeof(ObjectNode);
  const double x = 10 + (file.field - 16) * 768 / block;
  const std::vector<std::string> marks = picture.svg.texts("//s:g[@id='problem']/s:line/@x1");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_NEAR(std::stod(marks[0]), x, 0.5);
  // Against the data block's row, not the header's: the mark reaches from
  // just above the row to just below it.
  const std::vector<std::string> row = picture.svg.texts("//s:g[@id='data-block']/s:rect[1]/@y");
  const std::vector<std::string> top = picture.svg.texts("//s:g[@id='problem']/s:line/@y1");
  ASSERT_EQ(row.size(), 1u);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(std::stod(top[0]), std::stod(row[0]) - 2);
  const std::vector<std::string> caption = picture.svg.texts("//s:g[@id='caption']/s:text");
  ASSERT_FALSE(caption.empty());
  EXPECT_THAT(caption[0], HasSubstr("offset " + hex(file.field)));
  EXPECT_THAT(picture.svg.texts("//s:g[@id='chunk-list']/s:title"),
              Contains(HasSubstr("not read")));
}

// A file deep in folders keeps its name on the header line, which is one
// row wide: the folders give way in the middle.
TEST_F(Pictures, MapHeaderKeepsTheFileNameOfALongPath) {
  const std::string deep =
      std::string(30, 'd') + "/" + std::string(30, 'e') + "/" + std::string(30, 'f');
  const Tree t = shared_tree();
  const Picture picture = draw("map", deep + "/the_model_itself.sa2mdl", t.bytes);
  EXPECT_EQ(picture.run.status, 0) << picture.run.err;
  expect_drawn(picture);
  const std::vector<std::string> header = picture.svg.texts("/s:svg/s:text");
  ASSERT_EQ(header.size(), 1u);
  EXPECT_THAT(header[0], AllOf(::testing::StartsWith("ddd"), HasSubstr("…"),
                               HasSubstr("/the_model_itself.sa2mdl, ")));
  EXPECT_LE(header[0].size(), 100u);  // about 700 of the row's 768 pixels
}

// The problem's mark stands on the row of the band that holds its offset,
// also where that offset is the first of its band.
struct MarkedProblem {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::uint32_t offset;  // the problem's
  const char* band;      // the id of the band that holds it
  std::uint32_t first;   // the band's first offset
};

std::vector<MarkedProblem> marked_problems() {
  std::vector<MarkedProblem> rows;
  {
    ModelWriter writer(FormatSa2);
    writer.set_root(writer.add_node());
    writer.add_text_chunk("AUTH", std::string(300, 'x'));
    std::vector<std::uint8_t> bytes = writer.bytes();
    const auto list = static_cast<std::uint32_t>(16 + sizeof(ObjectNode));
    std::vector<std::uint8_t> header_cut = bytes;
    header_cut.resize(list + 6);  // in the first chunk's head
    std::vector<std::uint8_t> payload_cut = bytes;
    payload_cut.resize(list + 8 + 100);  // in its payload
    rows.push_back({"first_chunk_head_cut", header_cut, list, "chunk-list", list});
    rows.push_back({"first_chunk_payload_cut", payload_cut, list, "chunk-list", list});
    bytes[7] = 2;  // the version
    rows.push_back({"bad_version", bytes, 7, "header", 0});
  }
  const Refused cycle = refused_files().front();
  rows.push_back({"cycle", cycle.bytes, cycle.field, "data-block", 16});
  return rows;
}

void PrintTo(const MarkedProblem& row, std::ostream* os) {
  *os << row.name;
}

class MarkedProblems : public Pictures, public ::testing::WithParamInterface<MarkedProblem> {};

TEST_P(MarkedProblems, StandOnTheRowOfTheirBand) {
  const MarkedProblem& row = GetParam();
  const Picture picture = draw("map", std::string(row.name) + ".sa2mdl", row.bytes);
  EXPECT_EQ(picture.run.status, 1);
  EXPECT_THAT(picture.run.err, HasSubstr(": offset " + hex(row.offset) + ": "));
  expect_drawn(picture);
  EXPECT_THAT(picture.svg.texts("//s:g[@id='problem']/s:title"),
              ::testing::ElementsAre("the problem at " + hex(row.offset)));
  const std::vector<std::string> band_top =
      picture.svg.texts("//s:g[@id='" + std::string(row.band) + "']/s:rect[1]/@y");
  const std::vector<std::string> mark_top = picture.svg.texts("//s:g[@id='problem']/s:line/@y1");
  ASSERT_EQ(band_top.size(), 1u);
  ASSERT_EQ(mark_top.size(), 1u);
  EXPECT_EQ(std::stod(mark_top[0]), std::stod(band_top[0]) - 2);
  // At the left of the band for its first offset.
  const std::vector<std::string> mark_x = picture.svg.texts("//s:g[@id='problem']/s:line/@x1");
  ASSERT_EQ(mark_x.size(), 1u);
  if (row.offset == row.first) {
    EXPECT_EQ(std::stod(mark_x[0]), 10);
  } else {
    EXPECT_GT(std::stod(mark_x[0]), 10);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, MarkedProblems, ::testing::ValuesIn(marked_problems()),
                         [](const auto& info) { return std::string(info.param.name); });

// The header line holds 72 bytes of the path, and the title 1024: a path of
// each length is shown whole, one byte longer loses the middle of its folders,
// and a file name past the limit is cut at its end, no folder shown.
struct ShownPath {
  const char* name;
  std::string folders;  // each at most 250 bytes, as a file system holds them
  std::string file;
  std::string header;  // what the header line shows before ", "
  std::string title;   // what the title shows before ": byte map"
};

std::string folders_of(std::size_t count, std::size_t length) {
  std::string folders;
  for (std::size_t i = 0; i < count; ++i)
    folders += std::string(length, static_cast<char>('a' + i)) + "/";
  return folders;
}

std::vector<ShownPath> shown_paths() {
  const std::string d30(30, 'd');
  // 30 + 1 + 41 = 72 bytes, then 73.
  const std::string at_header = d30 + "/" + std::string(34, 'n') + ".sa2mdl";
  const std::string past_header = d30 + "d/" + std::string(34, 'n') + ".sa2mdl";
  const std::string long_name = std::string(93, 'n') + ".sa2mdl";  // 100 bytes
  // Four folders of 250 bytes and their slashes, 1004 bytes, then a name of
  // 20 bytes: 1024.
  const std::string title_folders = folders_of(4, 250);
  const std::string name20 = std::string(13, 'n') + ".sa2mdl";
  const auto e_acutes = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
      text += "\xC3\xA9";
    return text;
  };
  const std::string e15 = e_acutes(15), e125 = e_acutes(125);
  return {
      {"header_at_its_limit", d30, std::string(34, 'n') + ".sa2mdl", at_header, at_header},
      {"header_one_past", d30 + "d", std::string(34, 'n') + ".sa2mdl",
       d30 + "…/" + std::string(34, 'n') + ".sa2mdl", past_header},
      {"name_past_the_header", "dir", long_name, "…/" + long_name.substr(0, 71) + "…",
       "dir/" + long_name},
      {"title_at_its_limit", title_folders.substr(0, title_folders.size() - 1), name20, "",
       title_folders + name20},
      {"title_one_past", title_folders + "e", name20, "",
       title_folders.substr(0, 1003) + "…/" + name20},
      // Shortened between characters: the cut would fall inside an "é".
      {"header_between_characters", "d" + e15, std::string(34, 'n') + ".sa2mdl",
       "d" + e15.substr(0, 28) + "…/" + std::string(34, 'n') + ".sa2mdl",
       "d" + e15 + "/" + std::string(34, 'n') + ".sa2mdl"},
      {"title_between_characters", folders_of(3, 250) + "d" + e125, name20, "",
       folders_of(3, 250) + "d" + e125.substr(0, 248) + "…/" + name20},
  };
}

void PrintTo(const ShownPath& row, std::ostream* os) {
  *os << row.name;
}

class ShownPaths : public Pictures, public ::testing::WithParamInterface<ShownPath> {};

TEST_P(ShownPaths, KeepTheFileNameWithinTheirLimit) {
  const ShownPath& row = GetParam();
  const Picture picture = draw("map", row.folders + "/" + row.file, shared_tree().bytes);
  EXPECT_EQ(picture.run.status, 0) << picture.run.err;
  expect_drawn(picture);
  const std::vector<std::string> header = picture.svg.texts("/s:svg/s:text");
  ASSERT_EQ(header.size(), 1u);
  if (!row.header.empty()) {
    EXPECT_EQ(header[0].substr(0, header[0].find(", ")), row.header);
  }
  EXPECT_THAT(picture.svg.texts("/s:svg/s:title"),
              ::testing::ElementsAre(row.title + ": byte map"));
}

INSTANTIATE_TEST_SUITE_P(Paths, ShownPaths, ::testing::ValuesIn(shown_paths()),
                         [](const auto& info) { return std::string(info.param.name); });

// The tree's lines are drawn straight, which Graphviz finds at once: each
// edge's path is one curve whose control points lie on the line between its
// ends.
TEST_F(Pictures, TreeLinesAreStraight) {
  const Picture picture = draw("tree", "shared.sa2mdl", shared_tree().bytes);
  EXPECT_EQ(picture.run.status, 0) << picture.run.err;
  const std::vector<std::string> paths = picture.svg.texts("//s:g[@class='edge']/s:path/@d");
  ASSERT_GE(paths.size(), 6u);
  for (const std::string& d : paths) {
    std::vector<double> xy;
    std::string number;
    for (const char c : d + " ") {
      if ((c >= '0' && c <= '9') || c == '.' || c == '-') {
        number += c;
      } else if (!number.empty()) {
        xy.push_back(std::stod(number));
        number.clear();
      }
    }
    ASSERT_EQ(xy.size(), 8u) << d;  // M and one C: four points
    const double dx = xy[6] - xy[0], dy = xy[7] - xy[1];
    const double length = std::hypot(dx, dy);
    for (std::size_t k = 2; k < 6; k += 2) {
      const double off_line = std::abs(dx * (xy[k + 1] - xy[1]) - dy * (xy[k] - xy[0])) / length;
      EXPECT_LT(off_line, 1.0) << d;
    }
  }
}

// Each band is drawn in rows of 768 pixels, at most 24 for the data block
// and 4 for the chunk list, each pixel then standing for more than one byte.
TEST_F(Pictures, MapBandsKeepToTheirRows) {
  ModelWriter writer(FormatSa2);
  writer.reserve(768 * 48 - sizeof(ObjectNode));  // a block of 2 bytes a pixel
  writer.set_root(writer.add_node());
  writer.add_chunk("BIGC", std::vector<std::uint8_t>(768 * 4 * 3, 'x'));
  const Picture picture = draw("map", "rows.sa2mdl", writer.bytes());
  EXPECT_EQ(picture.run.status, 0) << picture.run.err;
  expect_drawn(picture);
  const auto rows = [&](const std::string& band) {
    std::vector<std::string> tops = picture.svg.texts("//s:g[@id='" + band + "']/s:rect/@y");
    std::sort(tops.begin(), tops.end());
    tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
    return tops.size();
  };
  EXPECT_EQ(rows("header"), 1u);
  EXPECT_EQ(rows("data-block"), 24u);
  EXPECT_EQ(rows("chunk-list"), 4u);
  // Every full row ends at the same right edge, 768 pixels from its left.
  for (const char* band : {"data-block", "chunk-list"}) {
    const std::vector<std::string> x =
        picture.svg.texts("//s:g[@id='" + std::string(band) + "']/s:rect/@x");
    const std::vector<std::string> width =
        picture.svg.texts("//s:g[@id='" + std::string(band) + "']/s:rect/@width");
    ASSERT_EQ(x.size(), width.size());
    double right = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
      right = std::max(right, std::stod(x[i]) + std::stod(width[i]));
    EXPECT_EQ(right, 10 + 768) << band;
  }
  EXPECT_THAT(picture.svg.texts("//s:g[@id='data-block']/s:title"),
              ::testing::ElementsAre("data block, file offsets 0x10 to 0x9010, 36864 bytes, 2 "
                                     "bytes a pixel"));
}

// A large file is drawn in a bounded picture: one rectangle at most for each
// pixel of the bands, whatever the records' count, even where each pixel
// has a colour of its own.
TEST_F(Pictures, MapOfALargeFileStaysSmall) {
  const std::vector<std::uint8_t> bytes = bushy_tree(200'000, true);
  const Picture picture = draw("map", "large.sa2mdl", bytes);
  EXPECT_EQ(picture.run.status, 0) << picture.run.err;
  expect_drawn(picture);
  EXPECT_GT(bytes.size(), 10'000'000u);
  EXPECT_LT(picture.run.out.size(), kMapBytes);
  EXPECT_LE(picture.svg.texts("//s:rect").size(), 768u * (1 + 24 + 4) + 20);
}

}  // namespace
}  // namespace oza::testing
