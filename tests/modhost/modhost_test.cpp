// modhost run as a user runs it: the built program (through the emulator that
// runs 32-bit programs here, where one is needed) on mod folders written with
// the project's writer, with its JSON compared against what each folder holds
// and what the module is to register.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_line_table.h"
#include "content.h"
#include "extension_api.h"
#include "filter_probe.h"
#include "hex.h"
#include "leftover_processes.h"
#include "model_files.h"
#include "model_writer.h"
#include "pe_format.h"
#include "run_program.h"
#include "tiny_dll.h"

namespace oza::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The name that the module appends to the folder text for `file`.
std::string stored_name(std::size_t file) {
  return std::string(kModelFiles[file].stored_name);
}
// The stored name read as Windows reads it: "/gd_PC/...".
std::string linux_stored_name(std::size_t file) {
  std::string relative = stored_name(file);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}
// Where `file` of the mod folder `folder` lies on Linux.
fs::path model_path(const fs::path& folder, std::size_t file) {
  return folder.string() + linux_stored_name(file);
}

const std::map<ModelFormat, std::string> kFormatNames{
    {FormatNone, "none"}, {FormatSa1, "sa1"}, {FormatSa2, "sa2"}, {FormatSa2b, "sa2b"}};

// A model file whose tree has `nodes` nodes, the last of them reachable more
// than once: the root's child starts a sibling chain, and each node of the
// chain has the chain's last node as its child.
std::vector<std::uint8_t> model_with_nodes(ModelFormat format, int nodes) {
  ModelWriter writer(format);
  std::vector<std::uint32_t> chain;
  for (int i = 1; i < nodes; ++i)
    chain.push_back(writer.add_node());
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i + 1 < chain.size()) {
      writer.set_sibling(chain[i], chain[i + 1]);
      writer.set_child(chain[i], chain.back());
    }
  }
  const std::uint32_t root = writer.add_node(0, chain.empty() ? 0 : chain.front());
  writer.set_root(root);
  return writer.bytes();
}

// `count` SA2 nodes in file order, each the child of the one before; with
// `doubled`, each one's sibling too. The first is the root, at 0x10.
std::vector<std::uint8_t> chain(int count, bool doubled) {
  ModelWriter writer(FormatSa2);
  std::vector<std::uint32_t> nodes;
  for (int i = 0; i < count; ++i)
    nodes.push_back(writer.add_node());
  for (int i = 0; i + 1 < count; ++i) {
    writer.set_child(nodes[i], nodes[i + 1]);
    if (doubled)
      writer.set_sibling(nodes[i], nodes[i + 1]);
  }
  writer.set_root(nodes.front());
  return writer.bytes();
}
// Where chain() puts node `index`.
constexpr std::uint32_t chain_node(int index) {
  return 16 + index * sizeof(ObjectNode);
}

// What one model file of the folder holds.
struct FileContent {
  // NoEndMarker: a Model whose chunk list lacks its end marker, which the
  // reader loads with a problem. DoubledChain: a chain whose nodes' child
  // and sibling both lead to the next (no cycle), of which one drawing would
  // read 2^nodes - 1 nodes. DeepChain: a chain of children that would nest
  // the game's calls `nodes` deep.
  enum Kind { Model, NoEndMarker, Missing, BrokenTree, NotAModel, DoubledChain, DeepChain };
  Kind kind = Model;
  ModelFormat format = FormatSa2;
  int nodes = 0;  // for a Model, NoEndMarker or chain

  bool loads() const { return kind == Model || kind == NoEndMarker; }
  // The reader's format: a broken tree still has a header that names one.
  ModelFormat read_format() const {
    return kind == Missing || kind == NotAModel ? FormatNone : format;
  }
  // The reader's problem, as modhost shows it.
  Json problem() const {
    const auto problem = [](const char* kind, Json offset, const std::string& message) {
      return Json{{"kind", kind}, {"offset", offset}, {"message", message}};
    };
    switch (kind) {
      case Model:
        break;
      case NoEndMarker: {
        const std::size_t end = bytes().size();
        return problem(
            "chunk-list-unterminated", end,
            "the chunk list reaches the end of the file at " + hex(end) + " without an END marker");
      }
      case Missing:
        return problem("open-failed", nullptr,
                       "the file cannot be opened: No such file or directory");
      case BrokenTree:
        return problem("node-outside-block", 16 + offsetof(ObjectNode, child),
                       "node reference at 0x3C designates 0x4000, where 0x34 bytes do not fit in "
                       "the data block (file offsets 0x10 to 0x44)");
      case NotAModel:  // the byte after "NOTMDL" is 3, the one after it 0
        return problem("bad-version", 7,
                       "the file is not a model file: it starts with no SA1MDL, SA2MDL or SA2BMDL "
                       "magic");
      case DoubledChain:  // node 35 is finished with 2^26 - 1 reads; node 34's sibling adds them
        return problem("too-many-reads", chain_node(34) + offsetof(ObjectNode, sibling),
                       "sibling reference at " +
                           hex(chain_node(34) + offsetof(ObjectNode, sibling)) +
                           " leads to the node at " + hex(chain_node(35)) +
                           ", which brings what one drawing of the tree reads to " +
                           std::to_string(34 + (1 << 26) - 1) +
                           " nodes, models and elements (shared ones once per path to them): "
                           "more than the 67108864 the game may read");
      case DeepChain:
        return problem("nesting-too-deep", chain_node(1023) + offsetof(ObjectNode, child),
                       "child reference at " + hex(chain_node(1023) + offsetof(ObjectNode, child)) +
                           " leads to the node at " + hex(chain_node(1024)) +
                           ", which makes a path of 1025 nodes from the root by child and sibling "
                           "references: the game nests a call for each, and takes at most 1024");
    }
    return nullptr;
  }

  std::vector<std::uint8_t> bytes() const {
    if (kind == NotAModel)
      return {'N', 'O', 'T', 'M', 'D', 'L', 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (kind == BrokenTree) {
      ModelWriter writer(format);
      writer.set_root(writer.add_node(0, 0x4000));  // a child far past the data block
      return writer.bytes();
    }
    if (kind == DoubledChain || kind == DeepChain)
      return chain(nodes, kind == DoubledChain);
    std::vector<std::uint8_t> model = model_with_nodes(format, nodes);
    if (kind == NoEndMarker)
      model.resize(model.size() - 4);
    return model;
  }
};

// What each model file of a folder holds.
using FileContents = std::array<FileContent, kModelFiles.size()>;

// A different count and format for each file, so that a mix-up shows.
constexpr FileContents kAllFiles{{{FileContent::Model, FormatSa2b, 4},
                                  {FileContent::Model, FormatSa2, 2},
                                  {FileContent::Model, FormatSa1, 5},
                                  {FileContent::Model, FormatSa2b, 1}}};

std::string ascii_hex(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : text) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[c & 0xF];
  }
  return hex;
}
std::string zero_bytes(std::size_t count) {
  return std::string(2 * count, '0');
}

// The two records as the module's table gives them, pointers as zeros.
const std::string kTorvikRaw = "00000000" + zero_bytes(20) + "00000000" + "08000000" + "00ffffff" +
                               "01000000" + "00000000" + "00000000" + "00000000" + "00000000" +
                               ascii_hex("cwe_Torvik") + zero_bytes(22);
const std::string kPelliRaw = "00000000" + zero_bytes(20) + "00000000" + "0a000000" + "4455ddff" +
                              "01000000" + "00000000" + "00000000" + "00000000" + "00000000" +
                              ascii_hex("cwe_Pelli") + zero_bytes(23);
constexpr std::uint32_t kShoesResult = 0xACC0 + 1;
constexpr std::uint32_t kJewelResult = 0xACC0 + 2;

// The seven calls for a folder whose files hold `files`.
Json registration_calls(const FileContents& files) {
  const auto nodes = [&](ModelFile file) {
    return files[file].loads() ? Json(files[file].nodes) : Json(nullptr);
  };
  const Json torvik_list = {{"id", 1}, {"count", 15}, {"entries_zero", true}};
  const Json pelli_list = {{"id", 2}, {"count", 10}, {"entries_zero", true}};
  return {
      {{"entry", "AddChaoType"},
       {"model_nodes", nodes(TorvikChao)},
       {"texture_list_name", "OzaTorvikChao"},
       {"type_name", "Torvik"},
       {"identifier", "cwe_Torvik"},
       {"evolution_check", "CheckTorvikEvolution"},
       {"raw", kTorvikRaw}},
      {{"entry", "AddChaoType"},
       {"model_nodes", nodes(PelliChao)},
       {"texture_list_name", "OzaPelliChao"},
       {"type_name", "Pelli"},
       {"identifier", "cwe_Pelli"},
       {"evolution_check", "CheckPelliEvolution"},
       {"raw", kPelliRaw}},
      {{"entry", "RegisterTextureList"}, {"name", "OzaTorvikChao"}, {"texture_list", torvik_list}},
      {{"entry", "RegisterAccessory"},
       {"kind", 2},
       {"model_nodes", nodes(TorvikShoes)},
       {"texture_list", torvik_list},
       {"attributes", "dc0500005e0100000000ffffffff0000"},
       {"name", "Torvik's Shoes"},
       {"description", "Only fits Torvik Chao..."},
       {"result", kShoesResult}},
      {{"entry", "RegisterTextureList"}, {"name", "OzaPelliChao"}, {"texture_list", pelli_list}},
      {{"entry", "RegisterAccessory"},
       {"kind", 2},
       {"model_nodes", nodes(PelliJewel)},
       {"texture_list", pelli_list},
       {"attributes", "ee020000fa0000000000ffffffff0000"},
       {"name", "Pelli's Jewel"},
       {"description", "Head Jewel."},
       {"result", kJewelResult}},
      {{"entry", "AccessoryFollowUp"}, {"value", kShoesResult}},
  };
}

Json expected_readers(const std::string& folder, const FileContents& files) {
  Json readers = Json::array();
  for (std::size_t file = 0; file < kModelFiles.size(); ++file) {
    readers.push_back({{"state", kModelFiles[file].reader_name},
                       {"path", folder + stored_name(file)},
                       {"format", kFormatNames.at(files[file].read_format())},
                       {"loaded", files[file].loads()},
                       {"problem", files[file].problem()}});
  }
  return readers;
}

// Each test gets a fresh directory for its mod folders, and as modhost's
// TMPDIR, which must be empty again after each run.
class ModhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "modhost-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    dir_ = pattern;
    fs::create_directory(dir_ / "tmp");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a mod folder `name` in the test's directory; returns its path.
  std::string mod_folder(const std::string& name, const FileContents& files = kAllFiles) const {
    const fs::path folder = dir_ / name;
    for (std::size_t file = 0; file < kModelFiles.size(); ++file) {
      fs::create_directories(model_path(folder, file).parent_path());
      if (files[file].kind != FileContent::Missing)
        write_bytes(model_path(folder, file).string(), files[file].bytes());
    }
    return folder.string();
  }

  Result modhost(const std::vector<std::string>& arguments,
                 Output output = Output::Captured) const {
    std::vector<std::string> command;
    if (std::string(MODHOST_EMULATOR) != "")
      command.push_back(MODHOST_EMULATOR);
    command.push_back(MODHOST);
    command.insert(command.end(), arguments.begin(), arguments.end());
    const fs::path tmp = dir_ / "tmp";
    const Result run = run_program(
        command, {.directory = dir_, .environment = {{"TMPDIR", tmp.string()}}, .output = output});
    EXPECT_TRUE(fs::is_empty(tmp)) << "modhost left temporary files behind";
    return run;
  }

  // A run that must succeed with one JSON object.
  Json modhost_json(const std::vector<std::string>& arguments) const {
    const Result run = modhost(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(lines(run.out).size(), 1u) << run.out;
    return Json::parse(run.out, nullptr, false);
  }

  fs::path dir_;
};

struct RunCase {
  const char* name;
  std::vector<std::string> options;
  FileContents files = kAllFiles;
  const char* extension = "present";
  bool registers = true;        // whether "CWE" gets the seven calls
  std::string folder_end = "";  // added to the folder text as the user types it
};
void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class RunTable : public ModhostTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunTable, ShowsEveryCallAndEveryReader) {
  const RunCase& c = GetParam();
  const std::string folder = mod_folder("my-mod", c.files) + c.folder_end;
  std::vector<std::string> arguments{"run", folder, "--json"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());

  const Json expected = {{"schema", "oza-modhost-run/1"},
                         {"folder", folder},
                         {"extension", c.extension},
                         {"readers", expected_readers(folder, c.files)},
                         {"calls", c.registers ? registration_calls(c.files) : Json::array()}};
  EXPECT_EQ(modhost_json(arguments).dump(2), expected.dump(2));
}

constexpr FileContent kMissing{FileContent::Missing};
FileContents all_but(ModelFile file, FileContent content) {
  FileContents files = kAllFiles;
  files[file] = content;
  return files;
}
FileContents all(FileContent content) {
  FileContents files;
  files.fill(content);
  return files;
}
// Two chao trees without a cycle that the game could not draw: Torvik's,
// 60 doubly linked nodes in 3 KB, would keep it reading for good, and
// Pelli's, 100,000 children deep, would overflow its stack. Both readers
// refuse their file; the accessories load and all seven calls are made.
const FileContents kCostlyChaoTrees{{{FileContent::DoubledChain, FormatSa2, 60},
                                     kAllFiles[TorvikShoes],
                                     {FileContent::DeepChain, FormatSa2, 100'000},
                                     kAllFiles[PelliJewel]}};

INSTANTIATE_TEST_SUITE_P(
    Folders, RunTable,
    ::testing::Values(
        RunCase{"AllFiles", {}}, RunCase{"Deferred", {"--deferred"}},
        RunCase{"TorvikChaoMissing", {}, all_but(TorvikChao, kMissing)},
        RunCase{"PelliJewelMissing", {}, all_but(PelliJewel, kMissing)},
        RunCase{"AllMissing", {}, all(kMissing)},
        RunCase{"ShoesTreeBroken", {}, all_but(TorvikShoes, {FileContent::BrokenTree, FormatSa2})},
        RunCase{"PelliChaoNotAModel", {}, all_but(PelliChao, {FileContent::NotAModel})},
        RunCase{"ChaoTreesPastTheGamesLimits", {}, kCostlyChaoTrees},
        RunCase{"JewelLoadsWithAProblem",
                {},
                all_but(PelliJewel, {FileContent::NoEndMarker, FormatSa2b, 1})},
        RunCase{"NoExtension", {"--no-extension"}, kAllFiles, "absent", false},
        RunCase{"NoExport", {"--no-export"}, kAllFiles, "no-export", false},
        RunCase{"NoExportDeferred", {"--no-export", "--deferred"}, kAllFiles, "no-export", false},
        RunCase{"TrailingSlash", {}, kAllFiles, "present", true, "/"},
        RunCase{"TrailingBackslash", {}, kAllFiles, "present", true, "\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModhostTest, RunWithNoFolderShowsTheSampleFolder) {
  const Json run = modhost_json({"run", "--json"});
  EXPECT_EQ(run["folder"], MODHOST_SAMPLE_FOLDER);
  ASSERT_EQ(run["readers"].size(), kModelFiles.size());
  for (std::size_t file = 0; file < kModelFiles.size(); ++file) {
    EXPECT_EQ(run["readers"][file]["path"], MODHOST_SAMPLE_FOLDER + stored_name(file));
    EXPECT_EQ(run["readers"][file]["loaded"], true) << kModelFiles[file].reader_name;
  }
  ASSERT_EQ(run["calls"].size(), 7u);
  for (const Json& call : run["calls"]) {
    if (call.contains("model_nodes")) {
      EXPECT_NE(call["model_nodes"], nullptr) << call["entry"];
    }
  }
}

TEST_F(ModhostTest, RunTextHasOneLinePerCallThenTheReaders) {
  const std::string folder = mod_folder("text-mod", all_but(PelliJewel, kMissing));
  const Result run = modhost({"run", folder});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string lists[] = {"list 1 (15 entries, all zero)", "list 2 (10 entries, all zero)"};
  EXPECT_EQ(
      lines(run.out),
      (std::vector<std::string>{
          "Calls into \"CWE\" (present), in order:",
          "  AddChaoType \"Torvik\" \"cwe_Torvik\": model of 4 nodes, texture list "
          "\"OzaTorvikChao\", check CheckTorvikEvolution",
          "  AddChaoType \"Pelli\" \"cwe_Pelli\": model of 5 nodes, texture list "
          "\"OzaPelliChao\", check CheckPelliEvolution",
          "  RegisterTextureList \"OzaTorvikChao\": " + lists[0],
          "  RegisterAccessory \"Torvik's Shoes\" (\"Only fits Torvik Chao...\"): kind 2, "
          "model of 2 nodes, " +
              lists[0] + ", attributes dc0500005e0100000000ffffffff0000, result 0xACC1",
          "  RegisterTextureList \"OzaPelliChao\": " + lists[1],
          "  RegisterAccessory \"Pelli's Jewel\" (\"Head Jewel.\"): kind 2, no model (null), " +
              lists[1] + ", attributes ee020000fa0000000000ffffffff0000, result 0xACC2",
          "  AccessoryFollowUp 0xACC1",
          "Readers, in load order:",
          "  torvik_chao_model   sa2b  loaded      " + folder + stored_name(TorvikChao),
          "  torvik_shoes_model  sa2   loaded      " + folder + stored_name(TorvikShoes),
          "  pelli_chao_model    sa1   loaded      " + folder + stored_name(PelliChao),
          "  pelli_jewel_model   none  not loaded  " + folder + stored_name(PelliJewel),
          "    problem: open-failed: the file cannot be opened: No such file or directory",
      }));
}

// In text, the control bytes of a path are escaped, so that a folder name
// can neither forge a line nor drive the terminal; other bytes stay as they are.
TEST_F(ModhostTest, RunTextEscapesControlBytesOfPaths) {
  const std::string name = "a\n  pelli_jewel_model   none  not loaded\x1B[2J\x7F\xC3\xA9";
  const std::string folder = mod_folder(name);
  const std::string shown = folder.substr(0, folder.size() - name.size()) +
                            "a\\n  pelli_jewel_model   none  not loaded\\u001b[2J\\u007f\xC3\xA9";
  const Result run = modhost({"run", folder});
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> shown_lines = lines(run.out);
  // A heading, the seven calls, a heading, then a line per reader.
  const std::size_t first_reader = 9;
  ASSERT_EQ(shown_lines.size(), first_reader + kModelFiles.size()) << run.out;
  EXPECT_EQ(shown_lines[first_reader + TorvikChao],
            "  torvik_chao_model   sa2b  loaded      " + shown + stored_name(TorvikChao));
  EXPECT_EQ(shown_lines[first_reader + PelliJewel],
            "  pelli_jewel_model   sa2b  loaded      " + shown + stored_name(PelliJewel));
}

// What is no regular file is kept from the module, which would wait forever
// to open a FIFO, and its reader shows why.
TEST_F(ModhostTest, RunKeepsWhatIsNoRegularFileFromTheModule) {
  const std::string folder = mod_folder("my-mod");
  fs::remove(model_path(folder, TorvikChao));
  ASSERT_EQ(mkfifo(model_path(folder, TorvikChao).c_str(), 0600), 0);
  fs::remove(model_path(folder, TorvikShoes));
  fs::create_directory(model_path(folder, TorvikShoes));
  fs::remove(model_path(folder, PelliJewel));
  fs::create_symlink("/dev/zero", model_path(folder, PelliJewel));
  const std::map<std::size_t, std::string> kept{
      {TorvikChao, "a FIFO"}, {TorvikShoes, "a directory"}, {PelliJewel, "a character device"}};

  const Json run = modhost_json({"run", folder, "--json"});
  ASSERT_TRUE(run.is_object());
  for (std::size_t file = 0; file < kModelFiles.size(); ++file) {
    const Json& reader = run["readers"][file];
    SCOPED_TRACE(kModelFiles[file].reader_name);
    EXPECT_EQ(reader["loaded"], !kept.contains(file));
    if (kept.contains(file)) {
      EXPECT_EQ(reader["problem"], (Json{{"kind", "open-failed"},
                                         {"offset", nullptr},
                                         {"message", "not a regular file: " + kept.at(file)}}));
    }
  }
  EXPECT_EQ(run["calls"].size(), 7u);

  const Result text = modhost({"run", folder});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(
      text.out.find("  torvik_chao_model   none  not loaded  " + folder + stored_name(TorvikChao) +
                    "\n    problem: open-failed: not a regular file: a FIFO\n"),
      std::string::npos)
      << text.out;
}

// Whatever the text of a folder that is there, the module gets it and
// registration goes ahead: one whose name is no UTF-8 or holds a line break,
// and one too long for the model files' paths to be opened.
TEST_F(ModhostTest, RunTakesAnyFolderText) {
  std::string long_folder = std::string(200, 'a');
  while (long_folder.size() < 4000)
    long_folder += "/" + std::string(200, 'a');
  for (const std::string& folder :
       {std::string("\xFF\xFE-mod"), long_folder, std::string("line\nbreak")}) {
    SCOPED_TRACE(folder.substr(0, 20));
    fs::create_directories(dir_ / folder);
    const Json run = modhost_json({"run", folder, "--json"});
    ASSERT_TRUE(run.is_object());
    for (const Json& reader : run["readers"])
      EXPECT_EQ(reader["loaded"], false);
    EXPECT_EQ(run["calls"].size(), 7u);
  }
}

struct EvolveCase {
  const char* name;
  std::map<std::string, std::string> changes;  // to the record that passes every test
  bool torvik;                                 // the answers expected
  bool pelli;
  std::vector<std::string> options = {};
  std::string note = "";  // what the text's record line ends with, for a null link
};
void PrintTo(const EvolveCase& c, std::ostream* os) {
  *os << c.name;
}

const std::map<std::string, std::string> kPassing{
    {"b0", "1"}, {"82", "81"}, {"8e", "2"}, {"32", "10"}, {"33", "10"}};

Json expected_answers(bool torvik, bool pelli) {
  const auto answer = [](bool yes, const char* message) {
    return Json{{"answer", yes ? 1 : 0},
                {"messages", yes ? Json::array({message}) : Json::array()}};
  };
  return {{"schema", "oza-modhost-evolve/1"},
          {"CheckTorvikEvolution", answer(torvik, "Chao evolving: Torvik")},
          {"CheckPelliEvolution", answer(pelli, "Chao evolving: Pelli")}};
}
// The same in text, one line per check.
std::vector<std::string> expected_answer_lines(bool torvik, bool pelli) {
  const auto line = [](const std::string& check, bool yes, const std::string& message) {
    return check + ": " + (yes ? "1, message \"" + message + "\"" : "0, no message");
  };
  return {line("CheckTorvikEvolution", torvik, "Chao evolving: Torvik"),
          line("CheckPelliEvolution", pelli, "Chao evolving: Pelli")};
}

class EvolveTable : public ModhostTest, public ::testing::WithParamInterface<EvolveCase> {};

TEST_P(EvolveTable, AnswersAndMessagesOfBothChecks) {
  const EvolveCase& c = GetParam();
  std::map<std::string, std::string> settings = kPassing;
  for (const auto& [key, value] : c.changes)
    settings[key] = value;
  std::vector<std::string> arguments{"evolve", mod_folder("my-mod")};
  for (const auto& [key, value] : settings)
    arguments.push_back(key + "=" + value);
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());

  const Result text = modhost(arguments);
  EXPECT_EQ(text.status, 0) << text.err;
  std::vector<std::string> shown = lines(text.out);
  ASSERT_EQ(shown.size(), 3u) << text.out;
  // The record's values, then the note on a null link, if any.
  const std::string note = c.note.empty() ? "" : " (" + c.note + ")";
  ASSERT_THAT(shown[0], ::testing::EndsWith(note));
  EXPECT_THAT(shown[0].substr(0, shown[0].size() - note.size()),
              ::testing::MatchesRegex("Chao record: b0 .*, 33 -?[0-9]+"));
  shown.erase(shown.begin());
  EXPECT_EQ(shown, expected_answer_lines(c.torvik, c.pelli));

  arguments.push_back("--json");
  EXPECT_EQ(modhost_json(arguments).dump(2), expected_answers(c.torvik, c.pelli).dump(2));
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, EvolveTable,
    ::testing::Values(EvolveCase{"AllPass", {}, true, true},
                      EvolveCase{"B0Exactly075", {{"b0", "0.75"}}, false, false},
                      EvolveCase{"B0BitsOf075", {{"b0", "0x3f400000"}}, false, false},
                      EvolveCase{"B0NextAbove075", {{"b0", "0x3f400001"}}, true, true},
                      EvolveCase{"B0NextAbove075UpperCase", {{"b0", "0x3F400001"}}, true, true},
                      EvolveCase{"B0Infinity", {{"b0", "inf"}}, true, true},
                      EvolveCase{"B0NegativeInfinity", {{"b0", "-inf"}}, false, false},
                      EvolveCase{"B0NaN", {{"b0", "nan"}}, false, false},
                      EvolveCase{"B0NaNBits", {{"b0", "0x7fc00001"}}, false, false},
                      EvolveCase{"B0Zero", {{"b0", "0"}}, false, false},
                      EvolveCase{"B0Negative", {{"b0", "-2.5"}}, false, false},
                      EvolveCase{"V82Is80", {{"82", "80"}}, false, false},
                      EvolveCase{"V82IsLargest", {{"82", "32767"}}, true, true},
                      EvolveCase{"V82IsSmallest", {{"82", "-32768"}}, false, false},
                      EvolveCase{"V8eIs1", {{"8e", "1"}}, false, false},
                      EvolveCase{"V8eNegative", {{"8e", "-2"}}, false, false},
                      EvolveCase{"Byte32Is9", {{"32", "9"}}, false, true},
                      EvolveCase{"Byte33Is9", {{"33", "9"}}, true, false},
                      EvolveCase{"BytesAre127", {{"32", "127"}, {"33", "127"}}, true, true},
                      EvolveCase{"Byte32Stored0x80", {{"32", "0x80"}}, false, true},
                      EvolveCase{"Byte33Stored0xff", {{"33", "0xff"}}, true, false},
                      EvolveCase{"BytesStored0x0a", {{"32", "0x0a"}, {"33", "0x0A"}}, true, true},
                      EvolveCase{"Byte32IsSmallest", {{"32", "-128"}}, false, true},
                      EvolveCase{"NullLinkAt34",
                                 {},
                                 false,
                                 false,
                                 {"--null-link", "34"},
                                 "the chao object's link at 0x34 is null"},
                      EvolveCase{"NullLinkAt5c",
                                 {},
                                 false,
                                 false,
                                 {"--null-link", "5c"},
                                 "the link at 0x5C of the block behind the chao is null"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModhostTest, EvolveWithNoSettingsAsksAboutAnAllZeroRecord) {
  EXPECT_EQ(modhost_json({"evolve", "--json"}).dump(2), expected_answers(false, false).dump(2));
}

TEST_F(ModhostTest, EvolveTakesAFolderWhoseNameHoldsAnEqualsSign) {
  const Json answers = modhost_json(
      {"evolve", mod_folder("a=b"), "b0=1", "82=81", "8e=2", "32=10", "33=9", "--json"});
  EXPECT_EQ(answers.dump(2), expected_answers(true, false).dump(2));
}

TEST_F(ModhostTest, EvolveTextShowsTheRecordThenOneLinePerCheck) {
  const Result run = modhost({"evolve", "b0=0x3f400001", "82=81", "8e=2", "32=10", "33=0x80"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(lines(run.out),
            (std::vector<std::string>{
                "Chao record: b0 0.75000006 (0x3F400001), 82 81, 8e 2, 32 10, 33 -128",
                "CheckTorvikEvolution: 1, message \"Chao evolving: Torvik\"",
                "CheckPelliEvolution: 0, no message",
            }));
}

// The DLL's files as this project's reader sees them, and whether the DLL
// opened each: every file that is there.
Json expected_files(const std::string& folder, const FileContents& files) {
  Json shown = Json::array();
  for (std::size_t file = 0; file < kModelFiles.size(); ++file) {
    shown.push_back({{"state", kModelFiles[file].reader_name},
                     {"path", folder + stored_name(file)},
                     {"opened", files[file].kind != FileContent::Missing},
                     {"this_project_reader",
                      {{"format", kFormatNames.at(files[file].read_format())},
                       {"loads", files[file].loads()},
                       {"problem", files[file].problem()}}}});
  }
  return shown;
}

class RunDllTable : public ModhostTest, public ::testing::WithParamInterface<RunCase> {};

// The DLL makes the Linux build's calls, byte for byte, and in place of the
// readers shows the files it opened.
TEST_P(RunDllTable, MakesTheLinuxBuildsCallsAndShowsItsFiles) {
  const RunCase& c = GetParam();
  const std::string folder = mod_folder("my-mod", c.files);
  std::vector<std::string> arguments{"run", folder, "--json"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  const Json linux_build = modhost_json(arguments);
  arguments.push_back("--dll=" OZA_DLL);
  const Json dll = modhost_json(arguments);

  const Json expected = {{"schema", "oza-modhost-run/1"},
                         {"folder", folder},
                         {"extension", c.extension},
                         {"dll", OZA_DLL},
                         {"files", expected_files(folder, c.files)},
                         {"calls", linux_build["calls"]}};
  EXPECT_EQ(dll.dump(2), expected.dump(2));
  EXPECT_EQ(linux_build["calls"], c.registers ? registration_calls(c.files) : Json::array());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RunDllTable,
    ::testing::Values(
        RunCase{"AllFiles", {}}, RunCase{"Deferred", {"--deferred"}},
        RunCase{"TorvikChaoMissing", {}, all_but(TorvikChao, kMissing)},
        RunCase{"AllMissing", {}, all(kMissing)},
        RunCase{"ShoesTreeBroken", {}, all_but(TorvikShoes, {FileContent::BrokenTree, FormatSa2})},
        RunCase{"PelliChaoNotAModel", {}, all_but(PelliChao, {FileContent::NotAModel})},
        RunCase{"ChaoTreesPastTheGamesLimits", {}, kCostlyChaoTrees},
        RunCase{"NoExtension", {"--no-extension"}, kAllFiles, "absent", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --dll alone runs the win32 build's DLL on the sample folder.
TEST_F(ModhostTest, RunDllWithNoPathRunsTheWin32BuildsDll) {
  const Json run = modhost_json({"run", "--dll", "--json"});
  EXPECT_EQ(run["dll"], OZA_DLL);
  EXPECT_EQ(run["calls"], modhost_json({"run", "--json"})["calls"]);
  for (const Json& file : run["files"])
    EXPECT_EQ(file["opened"], true) << file["path"];
}

// The README's examples: the check that each type's record carries answers
// as that type's check of the Linux build does.
TEST_F(ModhostTest, EvolveDllAnswersAsTheLinuxBuild) {
  const std::vector<std::vector<std::string>> examples{
      {"b0=0.75", "82=81", "8e=2", "32=10", "33=10"},
      {"b0=0x3f400001", "82=81", "8e=2", "32=10", "33=9"},
      {"b0=1", "82=81", "8e=2", "32=0x80", "33=10"},
      {"b0=1", "82=81", "8e=2", "32=10", "33=10", "--null-link", "5c"}};
  for (std::vector<std::string> arguments : examples) {
    arguments.insert(arguments.begin(), "evolve");
    SCOPED_TRACE(arguments[1] + " " + arguments[5]);
    for (const bool json : {true, false}) {
      std::vector<std::string> linux_build = arguments;
      if (json)
        linux_build.push_back("--json");
      std::vector<std::string> dll = linux_build;
      dll.push_back("--dll");
      const Result expected = modhost(linux_build);
      const Result run = modhost(dll);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, expected.out);
      EXPECT_NE(run.out, "");
    }
  }
}

// A FOLDER that is no directory is refused before anything runs, with the
// system's reason; a path to a DLL there most likely belongs after --dll=.
TEST_F(ModhostTest, AFolderThatIsNoDirectoryIsABadArgument) {
  mod_folder("my-mod");
  const std::string file = "my-mod" + linux_stored_name(PelliChao);
  const std::string too_long(5000, 'a');
  const std::vector<std::pair<std::string, std::string>> cases{
      {"no-mod", "no-mod: No such file or directory"},
      {"", ": No such file or directory"},
      {file, file + ": Not a directory"},
      {too_long, too_long + ": File name too long"},
      {"OzaChao.dll",
       "OzaChao.dll: No such file or directory; for the DLL at that path, write "
       "--dll=OzaChao.dll"},
      {OZA_DLL, OZA_DLL ": Not a directory; for the DLL at that path, write --dll=" OZA_DLL}};
  for (const auto& [folder, refusal] : cases) {
    for (const char* command : {"run", "evolve"}) {
      SCOPED_TRACE(std::string(command) + " " + folder.substr(0, 20));
      const Result run = modhost({command, folder});
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "modhost: no mod folder at " + refusal + " (see modhost --help)\n");
    }
  }
  // "--dll PATH": --dll alone, then PATH for the folder.
  const Result run = modhost({"run", "--dll", OZA_DLL});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "modhost: no mod folder at " OZA_DLL
                     ": Not a directory; for the DLL at that path, write --dll=" OZA_DLL
                     " (see modhost --help)\n");
}

// --dll= with no PATH names no DLL; the parser would take the default.
TEST_F(ModhostTest, DllWithAnEmptyPathIsABadArgument) {
  for (const char* command : {"run", "evolve"}) {
    SCOPED_TRACE(command);
    const Result run = modhost({command, "--dll="});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "modhost: --dll= names no DLL: write --dll=PATH, or --dll alone (see modhost "
              "--help)\n");
  }
}

// --dll given twice is refused as evolve refuses a setting given twice.
TEST_F(ModhostTest, DllGivenTwiceIsABadArgument) {
  for (const char* command : {"run", "evolve"}) {
    SCOPED_TRACE(command);
    const Result run = modhost({command, "--dll=other.dll", "--dll=" OZA_DLL});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "modhost: --dll is given twice (see modhost --help)\n");
  }
}

// A TMPDIR where no folder can be made is named in one line with the
// system's reason, with or without --dll.
TEST_F(ModhostTest, AnUnusableTmpdirIsSaidInOneLine) {
  const std::string missing = (dir_ / "missing").string();
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"run"}, {"run", "--dll"}, {"evolve", "--dll"}}) {
    SCOPED_TRACE(arguments.back());
    std::vector<std::string> command;
    if (std::string(MODHOST_EMULATOR) != "")
      command.push_back(MODHOST_EMULATOR);
    command.push_back(MODHOST);
    command.insert(command.end(), arguments.begin(), arguments.end());
    const Result run = run_program(command, {.environment = {{"TMPDIR", missing}}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "modhost: cannot make a temporary folder in " + missing +
                           " (TMPDIR): No such file or directory\n");
  }
}

// An empty TMPDIR names no folder: the next variable that names one is taken,
// as the C++ library takes it.
TEST_F(ModhostTest, AnEmptyTmpdirIsPassedOver) {
  const std::string missing = (dir_ / "missing").string();
  std::vector<std::string> command;
  if (std::string(MODHOST_EMULATOR) != "")
    command.push_back(MODHOST_EMULATOR);
  command.insert(command.end(), {MODHOST, "run", "--dll"});
  const Result run = run_program(command, {.environment = {{"TMPDIR", ""}, {"TMP", missing}}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "modhost: cannot make a temporary folder in " + missing +
                         " (TMP): No such file or directory\n");
}

// --help names the default DLL in words, without CLI11's braces after
// --dll, and the statuses that a DLL's run ends with.
TEST_F(ModhostTest, HelpShowsTheDefaultDllWithoutBraces) {
  for (const char* command : {"run", "evolve"}) {
    SCOPED_TRACE(command);
    const Result help = modhost({command, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, ::testing::HasSubstr("(default: the win32 build's, " OZA_DLL ")"));
    EXPECT_THAT(help.out, ::testing::Not(::testing::HasSubstr("--dll{")));
    EXPECT_THAT(
        lines(help.out),
        ::testing::Contains(::testing::MatchesRegex("  --dll +Run the module's Windows .*")));
  }
  for (const std::vector<std::string>& help :
       {std::vector<std::string>{"--help"}, {"run", "--help"}})
    EXPECT_THAT(modhost(help).out, ::testing::HasSubstr("ran past --time-limit"));
}

// A DLL that cannot be loaded fails the run with one line naming it.
TEST_F(ModhostTest, DllThatCannotBeLoadedIsAnErrorWithStatus1) {
  write_bytes((dir_ / "text.dll").string(), {'n', 'o', 't', ' ', 'a', ' ', 'D', 'L', 'L'});
  // Each path, and why it cannot be loaded.
  const std::pair<std::string, std::string> paths[] = {
      {(dir_ / "missing.dll").string(), "cannot open it: No such file or directory"},
      {(dir_ / "text.dll").string(), "file cut short: the DOS header"},
      {dir_.string(), "not a regular file: a directory"}};
  for (const auto& [path, reason] : paths) {
    for (const char* command : {"run", "evolve"}) {
      SCOPED_TRACE(std::string(command) + " " + path);
      const Result run = modhost({command, "--dll=" + path});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
      EXPECT_EQ(run.err.rfind("modhost: cannot load the DLL " + path + ": " + reason, 0), 0u)
          << run.err;
    }
  }
}

// A copy of the built DLL to break, its fields found as a loader finds them.
class DllCopy {
 public:
  DllCopy() {
    std::ifstream file(OZA_DLL, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(file), {});
    nt_ = get<std::uint32_t>(offsetof(host::pe::DosHeader, nt_headers_offset));
  }

  template <class T>
  T get(std::uint32_t offset) const {
    T value;
    bytes_.at(offset + sizeof value - 1);  // throws past the end
    std::memcpy(&value, &bytes_[offset], sizeof value);
    return value;
  }
  template <class T>
  void put(std::uint32_t offset, T value) {
    bytes_.at(offset + sizeof value - 1);  // throws past the end
    std::memcpy(&bytes_[offset], &value, sizeof value);
  }

  // The file offset of the optional header's field at `offset`.
  std::uint32_t optional_field(std::size_t offset) const {
    return nt_ + offsetof(host::pe::NtHeaders, optional) + static_cast<std::uint32_t>(offset);
  }
  std::uint32_t entry_point() const {
    return get<std::uint32_t>(optional_field(offsetof(host::pe::OptionalHeader, entry_point)));
  }

  host::pe::DataDirectory directory(host::pe::DirectoryIndex index) const {
    return get<host::pe::DataDirectory>(nt_ + offsetof(host::pe::NtHeaders, optional.directories) +
                                        index * sizeof(host::pe::DataDirectory));
  }
  // The offset of section `i`'s header.
  std::uint32_t section_header(std::uint32_t i) const {
    const auto file = get<host::pe::FileHeader>(nt_ + 4);
    return nt_ + offsetof(host::pe::NtHeaders, optional) + file.optional_header_size +
           i * sizeof(host::pe::SectionHeader);
  }
  // The section that holds `rva`, by its index.
  std::uint32_t section_of(std::uint32_t rva) const {
    for (std::uint32_t i = 0;; ++i) {
      const auto section = get<host::pe::SectionHeader>(section_header(i));
      if (rva >= section.rva && rva - section.rva < section.virtual_size)
        return i;
    }
  }
  std::uint32_t file_offset(std::uint32_t rva) const {
    const auto section = get<host::pe::SectionHeader>(section_header(section_of(rva)));
    return rva - section.rva + section.raw_offset;
  }
  // The file offset of the export address table's entry for `name`.
  std::uint32_t export_entry(std::string_view name) const {
    const std::uint32_t table = file_offset(directory(host::pe::kExportDirectory).rva);
    const auto exports = get<host::pe::ExportDirectory>(table);
    for (std::uint32_t i = 0; i < exports.name_count; ++i) {
      const char* at = reinterpret_cast<const char*>(
          &bytes_[file_offset(get<std::uint32_t>(file_offset(exports.names) + 4 * i))]);
      if (at == name) {
        const auto index = get<std::uint16_t>(file_offset(exports.name_ordinals) + 2 * i);
        return file_offset(exports.functions) + 4 * index;
      }
    }
    throw std::runtime_error("the DLL exports no " + std::string(name));
  }
  // The RVA of a section that may be written and not executed.
  std::uint32_t data_section() const {
    for (std::uint32_t i = 0;; ++i) {
      const auto section = get<host::pe::SectionHeader>(section_header(i));
      if ((section.characteristics & host::pe::kSectionWrite) != 0 &&
          (section.characteristics & host::pe::kSectionExecute) == 0)
        return section.rva;
    }
  }

  // The RVA of the import address table's slot for `dll`!`name`.
  std::uint32_t import_slot(std::string_view dll, std::string_view name) const {
    const std::uint32_t table = file_offset(directory(host::pe::kImportDirectory).rva);
    for (std::uint32_t at = table;; at += sizeof(host::pe::ImportDescriptor)) {
      const auto descriptor = get<host::pe::ImportDescriptor>(at);
      if (descriptor.name == 0)
        throw std::runtime_error("the DLL imports no " + std::string(dll) + "!" +
                                 std::string(name));
      if (text_at(descriptor.name) != dll)
        continue;
      for (std::uint32_t i = 0;; ++i) {
        const auto entry = get<std::uint32_t>(file_offset(descriptor.lookup_table) + 4 * i);
        if (entry == 0)
          break;
        if ((entry & 0x80000000) == 0 && text_at(entry + 2) == name)
          return descriptor.address_table + 4 * i;
      }
    }
  }
  // The RVA of `size` bytes of code made room for after .text's code: the
  // file's bytes there, up to its raw size, are mapped with the section.
  std::uint32_t code_room(std::uint32_t size) {
    const std::uint32_t header = section_header(0);
    const auto text = get<host::pe::SectionHeader>(header);
    const auto next = get<host::pe::SectionHeader>(section_header(1));
    const std::uint32_t room = (text.rva + text.virtual_size + 15) & ~15u;
    if (room + size > text.rva + text.raw_size || room + size > next.rva)
      throw std::runtime_error("no room for " + std::to_string(size) + " bytes after .text");
    put(header + offsetof(host::pe::SectionHeader, virtual_size), room + size - text.rva);
    return room;
  }
  void put_code(std::uint32_t rva, const std::vector<std::uint8_t>& code) {
    bytes_.at(file_offset(rva) + code.size() - 1);  // throws past the end
    std::copy(code.begin(), code.end(), bytes_.begin() + file_offset(rva));
  }
  void set_entry_point(std::uint32_t rva) {
    put(optional_field(offsetof(host::pe::OptionalHeader, entry_point)), rva);
  }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::string text_at(std::uint32_t rva) const {
    return reinterpret_cast<const char*>(&bytes_.at(file_offset(rva)));
  }

  std::vector<std::uint8_t> bytes_;
  std::uint32_t nt_;
};

struct BrokenDll {
  const char* name;
  std::function<void(DllCopy&)> breaks;
  const char* field;  // what the one line says
};
void PrintTo(const BrokenDll& c, std::ostream* os) {
  *os << c.name;
}

class BrokenDlls : public ModhostTest, public ::testing::WithParamInterface<BrokenDll> {};

// Copies of the built DLL, broken as a build or a download can break one,
// are refused in one line that names the DLL and the field, with little
// memory, before any of their code runs.
TEST_P(BrokenDlls, AreRefusedInOneLineNamingTheField) {
  DllCopy dll;
  GetParam().breaks(dll);
  const std::string path = (dir_ / "broken.dll").string();
  write_bytes(path, dll.bytes());

  const Result run = modhost({"run", "--dll=" + path, mod_folder("my-mod")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  ASSERT_EQ(lines(run.err).size(), 1u) << run.err;
  EXPECT_EQ(run.err.rfind("modhost: cannot load the DLL " + path + ": ", 0), 0u) << run.err;
  EXPECT_THAT(run.err, ::testing::HasSubstr(GetParam().field));
  EXPECT_LT(run.peak_kib, 64 * 1024);
}

using TlsField = host::pe::TlsDirectory;
std::uint32_t tls_field(const DllCopy& dll, std::size_t offset) {
  return dll.file_offset(dll.directory(host::pe::kTlsDirectory).rva) +
         static_cast<std::uint32_t>(offset);
}
void set_zero_fill(DllCopy& dll, std::uint32_t size) {
  dll.put(tls_field(dll, offsetof(TlsField, zero_fill_size)), size);
}

INSTANTIATE_TEST_SUITE_P(
    Modhost, BrokenDlls,
    ::testing::Values(
        BrokenDll{"InitInData",
                  [](DllCopy& dll) { dll.put(dll.export_entry("Init"), dll.data_section()); },
                  "export Init (RVA "},
        BrokenDll{"TlsZeroFillThatWraps", [](DllCopy& dll) { set_zero_fill(dll, 0xFFFFFF00); },
                  "the TLS directory's SizeOfZeroFill 0xFFFFFF00 "},
        BrokenDll{"TlsZeroFillOf2GiB", [](DllCopy& dll) { set_zero_fill(dll, 0x80000000); },
                  "the TLS directory's SizeOfZeroFill 0x80000000 "},
        BrokenDll{"TlsZeroFillOf1GiB", [](DllCopy& dll) { set_zero_fill(dll, 0x40000000); },
                  "the TLS directory's SizeOfZeroFill 0x40000000 "},
        BrokenDll{"ExportNamesPastTheDirectory",
                  [](DllCopy& dll) {
                    dll.put(dll.file_offset(dll.directory(host::pe::kExportDirectory).rva) +
                                offsetof(host::pe::ExportDirectory, name_count),
                            0xFFFFFFFFu);
                  },
                  "NumberOfNames 0xFFFFFFFF do not fit"},
        // Its raw offset leads nowhere and is not followed: the relocations
        // read as zeros.
        BrokenDll{"RelocationsWithoutRawData",
                  [](DllCopy& dll) {
                    const std::uint32_t header = dll.section_header(
                        dll.section_of(dll.directory(host::pe::kRelocationDirectory).rva));
                    dll.put(header + offsetof(host::pe::SectionHeader, raw_size), 0u);
                    dll.put(header + offsetof(host::pe::SectionHeader, raw_offset), 0xFFFFFFF0u);
                  },
                  "has SizeOfBlock 0x0"}),
    [](const auto& info) { return info.param.name; });

struct FaultingDllCase {
  const char* name;
  std::function<void(DllCopy&)> breaks;
  const char* stage;  // as the line names it
  // What the one line says after the stage, as a regular expression; the
  // copy is named broken.dll.
  std::function<std::string(const DllCopy&)> fault;
};
void PrintTo(const FaultingDllCase& c, std::ostream* os) {
  *os << c.name;
}

class FaultingDlls : public ModhostTest, public ::testing::WithParamInterface<FaultingDllCase> {};

// Copies of the built DLL whose own code faults, at start-up or in Init:
// each run and evolve ends with exit status 1 and one line naming the DLL,
// the signal and where it struck, never with the signal itself.
TEST_P(FaultingDlls, EndTheRunInOneLine) {
  DllCopy dll;
  GetParam().breaks(dll);
  const std::string path = (dir_ / "broken.dll").string();
  write_bytes(path, dll.bytes());

  for (const char* command : {"run", "evolve"}) {
    SCOPED_TRACE(command);
    const Result run = modhost({command, "--dll=" + path, mod_folder("my-mod")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
    EXPECT_THAT(run.err,
                ::testing::MatchesRegex("modhost: the DLL " + path + " faulted during " +
                                        GetParam().stage + ": " + GetParam().fault(dll) + "\n"));
  }
}

// An address in the copy, as the line writes it: "broken\.dll\+0x1390 \(\.text\)".
std::string in_text(std::uint32_t rva) {
  return "broken\\.dll\\+" + hex(rva) + " \\(\\.text\\)";
}
const std::string kHex = "0x[0-9A-F]+";
// Without the import directory, the start-up code calls through an import
// slot that still holds the RVA of the import's name.
const std::string kUnboundImport =
    "SIGSEGV \\(segmentation fault\\) at " + kHex + " \\(outside the image\\), touching " + kHex;

void set_directory_count(DllCopy& dll, std::uint32_t count) {
  dll.put(dll.optional_field(offsetof(host::pe::OptionalHeader, directory_count)), count);
}
// The file offset of the code at `rva`, where an int3 goes.
void put_int3(DllCopy& dll, std::uint32_t rva) {
  dll.put<std::uint8_t>(dll.file_offset(rva), 0xCC);
}
std::uint32_t init_rva(const DllCopy& dll) {
  return dll.get<std::uint32_t>(dll.export_entry("Init"));
}

INSTANTIATE_TEST_SUITE_P(
    Modhost, FaultingDlls,
    ::testing::Values(
        FaultingDllCase{"NoDataDirectories", [](DllCopy& dll) { set_directory_count(dll, 0); },
                        "the entry point", [](const DllCopy&) { return kUnboundImport; }},
        FaultingDllCase{"OnlyTheExportDirectory", [](DllCopy& dll) { set_directory_count(dll, 1); },
                        "the entry point", [](const DllCopy&) { return kUnboundImport; }},
        FaultingDllCase{"EntryPointOnAnInt3",
                        [](DllCopy& dll) { put_int3(dll, dll.entry_point()); }, "the entry point",
                        [](const DllCopy& dll) {
                          return "SIGTRAP \\(breakpoint\\) at " + in_text(dll.entry_point());
                        }},
        // 00 00 adds to the byte that eax names: the entry point's own
        // address, in code that may not be written.
        FaultingDllCase{"EntryPointOnZeroedBytes",
                        [](DllCopy& dll) {
                          for (std::uint32_t i = 0; i < 16; ++i)
                            dll.put<std::uint8_t>(dll.file_offset(dll.entry_point()) + i, 0);
                        },
                        "the entry point",
                        [](const DllCopy& dll) {
                          return "SIGSEGV \\(segmentation fault\\) at " +
                                 in_text(dll.entry_point()) + ", touching " + kHex;
                        }},
        FaultingDllCase{"InitOnAnInt3", [](DllCopy& dll) { put_int3(dll, init_rva(dll)); }, "Init",
                        [](const DllCopy& dll) {
                          return "SIGTRAP \\(breakpoint\\) at " + in_text(init_rva(dll));
                        }}),
    [](const auto& info) { return info.param.name; });

// Code for a DLL, placed at an RVA. It reaches the image's data and import
// slots relative to itself (push ebx; call $+5; pop ebx), so that it needs no
// relocation wherever the DLL is mapped.
class Code {
 public:
  explicit Code(std::uint32_t rva) : rva_(rva) {}

  Code& bytes(const std::vector<std::uint8_t>& more) {
    code_.insert(code_.end(), more.begin(), more.end());
    return *this;
  }
  Code& u32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
      code_.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
  }
  // push ebx; call $+5; pop ebx: ebx holds the address of the pop.
  Code& anchor() {
    bytes({0x53, 0xE8, 0, 0, 0, 0, 0x5B});
    anchor_ = end() - 1;
    return *this;
  }
  // An instruction whose operand is [ebx + disp32] for `target`.
  Code& at(std::vector<std::uint8_t> opcode_and_modrm, std::uint32_t target) {
    return bytes(opcode_and_modrm).u32(target - anchor_);
  }
  Code& lea_eax(std::uint32_t target) { return at({0x8D, 0x83}, target); }
  Code& lea_ecx(std::uint32_t target) { return at({0x8D, 0x8B}, target); }
  Code& store_ecx(std::uint32_t target) { return at({0x89, 0x8B}, target); }
  Code& call_slot(std::uint32_t slot) { return at({0xFF, 0x93}, slot); }
  Code& jump_to(std::uint32_t target) {
    const std::uint32_t next = end() + 5;
    return bytes({0xE9}).u32(target - next);
  }

  std::uint32_t start() const { return rva_; }
  std::uint32_t end() const { return rva_ + static_cast<std::uint32_t>(code_.size()); }
  const std::vector<std::uint8_t>& code() const { return code_; }

 private:
  std::uint32_t rva_;
  std::uint32_t anchor_ = 0;
  std::vector<std::uint8_t> code_;
};

// What misbehaving code does, as Linux system calls (int 0x80), which no
// Windows DLL can make.
const std::vector<std::uint8_t> kExitGroup0{0xB8, 0xFC, 0, 0, 0, 0x31, 0xDB, 0xCD, 0x80};
const std::vector<std::uint8_t> kExitGroup3{0xB8, 0xFC, 0, 0, 0, 0xBB, 3, 0, 0, 0, 0xCD, 0x80};
const std::vector<std::uint8_t> kEndlessLoop{0xEB, 0xFE};
// rt_sigprocmask(SIG_BLOCK, all 64 signals, NULL, 8), then the loop.
const std::vector<std::uint8_t> kBlockSignalsThenLoop{
    0x6A, 0xFF, 0x6A, 0xFF, 0x89, 0xE1, 0xB8, 0xAF, 0,    0,    0,    0x31,
    0xDB, 0x31, 0xD2, 0xBE, 8,    0,    0,    0,    0xCD, 0x80, 0xEB, 0xFE};
// fork(), then the loop in both processes.
const std::vector<std::uint8_t> kForkThenLoop{0xB8, 2, 0, 0, 0, 0xCD, 0x80, 0xEB, 0xFE};
// kill(getpid(), SIGUSR1).
const std::vector<std::uint8_t> kSigusr1ToItself{0xB8, 0x14, 0,    0,    0,    0xCD, 0x80, 0x89,
                                                 0xC3, 0xB8, 0x25, 0,    0,    0,    0xB9, 0x0A,
                                                 0,    0,    0,    0xCD, 0x80, 0xEB, 0xFE};

// The frames that modhost's child sends, as a DLL can forge them.
std::vector<std::uint8_t> frame(std::uint8_t kind, std::uint32_t length,
                                const std::vector<std::uint8_t>& payload = {}) {
  std::vector<std::uint8_t> bytes{
      kind, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
      static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}
constexpr std::uint8_t kFindingsFrame = 2, kEndFrame = 6;

// Writes `frames` to each of the descriptors 3 to 31, one of which is the
// pipe to modhost, then exit_group(0).
std::vector<std::uint8_t> writes_to_every_descriptor(const std::vector<std::uint8_t>& frames) {
  std::vector<std::uint8_t> code{0xE8, 0,
                                 0,    0,
                                 0,     // call $+5
                                 0x59,  // pop ecx
                                 0x83, 0xC1,
                                 36,  // add ecx, 36: the frames after the code
                                 0xBB, 3,
                                 0,    0,
                                 0,  // mov ebx, 3
                                 0xB8, 4,
                                 0,    0,
                                 0,  // write(ebx, ecx, edx)
                                 0xBA, static_cast<std::uint8_t>(frames.size()),
                                 0,    0,
                                 0,    0xCD,
                                 0x80,
                                 0x43,  // inc ebx
                                 0x83, 0xFB,
                                 32,           // cmp ebx, 32
                                 0x72, 0xEE};  // jb to the write
  code.insert(code.end(), kExitGroup0.begin(), kExitGroup0.end());
  code.insert(code.end(), frames.begin(), frames.end());
  return code;
}
// Writes the header of findings 2 GiB long, then 257 times the 4 KiB of the
// stack's page, to each of the descriptors 3 to 31: 1 MiB and more in all.
const std::vector<std::uint8_t> kWritesPastTheCap = [] {
  std::vector<std::uint8_t> code{
      0xE8, 0, 0, 0, 0,                 // call $+5
      0x59,                             // pop ecx
      0x83, 0xC1, 70,                   // add ecx, 70: the header after the code
      0x89, 0xCE,                       // mov esi, ecx
      0x89, 0xE7,                       // mov edi, esp
      0x81, 0xE7, 0, 0xF0, 0xFF, 0xFF,  // and edi, -4096
      0xBB, 3, 0, 0, 0,                 // mov ebx, 3
      0xB8, 4, 0, 0, 0,                 // write(ebx, esi, 5)
      0x89, 0xF1, 0xBA, 5, 0, 0, 0, 0xCD, 0x80, 0xBD, 1, 1, 0, 0,     // mov ebp, 257
      0xB8, 4, 0, 0, 0,                                               // write(ebx, edi, 4096)
      0x89, 0xF9, 0xBA, 0, 0x10, 0, 0, 0xCD, 0x80, 0x4D, 0x75, 0xEF,  // dec ebp; jnz to the
                                                                      // write
      0x43, 0x83, 0xFB, 32, 0x72, 0xD6};  // inc ebx; cmp ebx, 32; jb to the header
  code.insert(code.end(), kExitGroup0.begin(), kExitGroup0.end());
  const std::vector<std::uint8_t> header = frame(kFindingsFrame, 0x7FFFFFFF);
  code.insert(code.end(), header.begin(), header.end());
  return code;
}();
// After its findings went, a second findings frame and the end frame; the
// findings, `size` zeros, are of no call and no file for a run (8) and of no
// answer for an evolve (4).
std::vector<std::uint8_t> forges_second_findings(std::uint8_t size) {
  std::vector<std::uint8_t> frames =
      frame(kFindingsFrame, size, std::vector<std::uint8_t>(size, 0));
  const std::vector<std::uint8_t> end = frame(kEndFrame, 0);
  frames.insert(frames.end(), end.begin(), end.end());
  return writes_to_every_descriptor(frames);
}

// A copy of the built DLL with `code` over the first bytes at `rva`.
std::vector<std::uint8_t> built_dll_with(std::uint32_t (*rva)(const DllCopy&),
                                         const std::vector<std::uint8_t>& code) {
  DllCopy dll;
  dll.put_code(rva(dll), code);
  return dll.bytes();
}
std::uint32_t entry_point_rva(const DllCopy& dll) {
  return dll.entry_point();
}

// A copy of the built DLL whose Init hands msvcrt's free memory that it never
// allocated.
std::vector<std::uint8_t> built_dll_freeing_a_stranger() {
  DllCopy dll;
  Code init(init_rva(dll));
  init.anchor().bytes({0x68, 0x34, 0x12, 0, 0}).call_slot(dll.import_slot("msvcrt.dll", "free"));
  dll.put_code(init_rva(dll), init.code());
  return dll.bytes();
}

// The DLL that a mod's tiny counterpart of OzaChao.dll is, built from the
// loader tests' tiny DLL: it exports Init, which hands RegisterContent to
// "CWE"'s RegisterDataFunc (found through GetModuleHandleW and
// GetProcAddress); RegisterContent registers one chao type, "Tiny", whose
// check answers no. The code that `misbehaves` comes first in `stage`.
enum class TinyStage { None, CallFromCwe, InitAfterCwe, EvolutionCheck, Detach };
std::vector<std::uint8_t> tiny_mod_dll(TinyStage stage = TinyStage::None,
                                       const std::vector<std::uint8_t>& misbehaves = {}) {
  constexpr std::uint32_t kInit = kTextRva + 0x40, kRegisterContent = kTextRva + 0x80,
                          kCheck = kTextRva + 0xF0, kEntry = kTextRva + 0x130;
  constexpr std::uint32_t kCweName = kDataRva + 0x100, kExportName = kDataRva + 0x110,
                          kTypeName = kDataRva + 0x130, kRecord = kDataRva + 0x140;
  // The import slots: SetLastError's stays where the tiny DLL's code calls it.
  constexpr std::uint32_t kSlots = kImportRva + 0x30, kLookup = kImportRva + 0x100;
  constexpr std::uint32_t kGetModuleHandleW = kSlots + 4, kGetProcAddress = kSlots + 8;
  std::vector<std::uint8_t> file = tiny_dll();
  const auto at = [&](std::uint32_t rva) { return tiny_file_offset(rva); };
  const auto put_text = [&](std::uint32_t rva, std::string_view text) {
    std::copy(text.begin(), text.end(), file.begin() + at(rva));
    file[at(rva) + text.size()] = 0;
  };
  // Code that ends before `limit`, where the next code starts.
  const auto put_code = [&](const Code& code, std::uint32_t limit) {
    if (code.end() > limit)
      throw std::logic_error("the tiny mod's code overruns its place");
    std::copy(code.code().begin(), code.code().end(), file.begin() + at(code.start()));
  };
  const auto only_in = [&](TinyStage in) {
    return stage == in ? misbehaves : std::vector<std::uint8_t>{};
  };

  put(file, at(kCweName), std::array<char16_t, 4>{u'C', u'W', u'E', 0});
  put_text(kExportName, "RegisterDataFunc");
  put_text(kTypeName, "Tiny");
  put_text(kRecord + offsetof(ChaoTypeRecord, identifier), "cwe_Tiny");

  put(file, at(kImportRva) + offsetof(host::pe::ImportDescriptor, lookup_table), kLookup);
  const std::array<std::uint32_t, 4> names{kImportNameRva, kImportRva + 0x140, kImportRva + 0x160,
                                           0};
  put(file, at(kSlots), names);
  put(file, at(kLookup), names);
  put_text(kImportRva + 0x142, "GetModuleHandleW");
  put_text(kImportRva + 0x162, "GetProcAddress");

  Code init(kInit);
  init.anchor().lea_eax(kCweName).bytes({0x50}).call_slot(kGetModuleHandleW);
  init.lea_ecx(kExportName).bytes({0x51, 0x50}).call_slot(kGetProcAddress);
  init.lea_ecx(kRegisterContent).bytes({0x51, 0xFF, 0xD0});
  init.bytes(only_in(TinyStage::InitAfterCwe)).bytes({0x83, 0xC4, 0x04, 0x5B, 0xC3});
  put_code(init, kRegisterContent);

  Code register_content(kRegisterContent);
  register_content.bytes(only_in(TinyStage::CallFromCwe)).anchor();
  register_content.lea_ecx(kCheck).store_ecx(kRecord + offsetof(ChaoTypeRecord, evolution_check));
  register_content.lea_ecx(kTypeName).store_ecx(kRecord + offsetof(ChaoTypeRecord, type_name));
  register_content.store_ecx(kRecord + offsetof(ChaoTypeRecord, texture_list_name));
  // AddChaoType(&record): the table is at [esp+12] once the record is pushed.
  register_content.lea_eax(kRecord).bytes(
      {0x50, 0x8B, 0x44, 0x24, 0x0C, 0xFF, 0x50, offsetof(ExtensionApi, AddChaoType)});
  register_content.bytes({0x83, 0xC4, 0x04, 0x5B, 0xC3});
  put_code(register_content, kCheck);

  Code check(kCheck);
  check.bytes(only_in(TinyStage::EvolutionCheck)).bytes({0x31, 0xC0, 0xC3});
  put_code(check, kEntry);

  // DllMain: the reason 0 (detach) runs the misbehaving code.
  const std::vector<std::uint8_t> on_detach = only_in(TinyStage::Detach);
  Code entry(kEntry);
  entry.bytes({0x83, 0x7C, 0x24, 0x08, 0x00, 0x75, static_cast<std::uint8_t>(on_detach.size())});
  entry.bytes(on_detach).bytes({0xB8, 1, 0, 0, 0, 0xC2, 0x0C, 0x00});
  put_code(entry, kTextRva + kSectionSize);
  put(file, kNtHeadersOffset + offsetof(host::pe::NtHeaders, optional.entry_point), kEntry);

  // Exported: Init and answer_address, in byte order.
  put(file, at(kExportFunctionsRva), std::array<std::uint32_t, 2>{kInit, kAnswerAddressRva});
  put(file, at(kExportOrdinalsRva), std::array<std::uint16_t, 2>{0, 1});
  put(file, at(kExportRva + 0x40), std::array<std::uint8_t, 32>{});
  put_text(kExportRva + 0x40, "Init");
  put_text(kExportRva + 0x50, "answer_address");
  return file;
}

// The fixture itself: the tiny mod runs through and registers its type.
TEST_F(ModhostTest, TheTinyModDllRunsThrough) {
  const std::string path = (dir_ / "tiny.dll").string();
  write_bytes(path, tiny_mod_dll());
  const Json run = modhost_json({"run", "--json", "--dll=" + path, mod_folder("my-mod")});
  ASSERT_EQ(run["calls"].size(), 1u) << run.dump(2);
  EXPECT_EQ(run["calls"][0]["type_name"], "Tiny");
  EXPECT_EQ(run["calls"][0]["identifier"], "cwe_Tiny");
  EXPECT_EQ(run["calls"][0]["evolution_check"], "CheckTinyEvolution");
  const Result evolve = modhost({"evolve", "--dll=" + path, mod_folder("my-mod")});
  EXPECT_EQ(evolve.status, 0) << evolve.err;
  EXPECT_THAT(evolve.out, ::testing::HasSubstr("CheckTinyEvolution: 0, no message"));
}

struct MisbehavingDll {
  const char* name;
  std::function<std::vector<std::uint8_t>()> dll;
  std::vector<std::string> arguments;  // the command and its options; --dll and FOLDER follow
  // What the one line says after "modhost: the DLL PATH ", as a regular
  // expression.
  std::string ends;
  // What it says instead where the kernel filters the DLL's system calls,
  // for a DLL whose own code makes one; empty for the others.
  std::string filtered = {};
};
void PrintTo(const MisbehavingDll& c, std::ostream* os) {
  *os << c.name;
}

class MisbehavingDlls : public ModhostTest, public ::testing::WithParamInterface<MisbehavingDll> {};

// DLLs that end their process, loop, kill themselves, upset the stand-in
// layer or forge what their process hands to modhost, in each stage where
// their code runs: modhost answers each with exit status 1 and one line that
// names the DLL, what happened and the stage, and leaves nothing in TMPDIR
// and nothing of the DLL's running.
TEST_P(MisbehavingDlls, EndTheRunInOneLineNamingTheStage) {
  adopt_orphans();
  const std::string path = (dir_ / "broken.dll").string();
  write_bytes(path, GetParam().dll());
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.push_back("--dll=" + path);
  arguments.push_back(mod_folder("my-mod"));
  const Result run = modhost(arguments);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  const bool filtered = !GetParam().filtered.empty() && kernel_filters_system_calls();
  EXPECT_THAT(run.err,
              ::testing::MatchesRegex("modhost: the DLL " + path + " " +
                                      (filtered ? GetParam().filtered : GetParam().ends) + "\n"));
  EXPECT_EQ(end_leftover_children(), 0) << "a process of the DLL's was left running";
}

// The line for the filter's refusal of the DLL's call `name` (`number`) in
// `stage`, as a regular expression.
std::string refused(const char* name, long number, const std::string& stage) {
  return "made a Linux system call \\(" + std::string(name) + ", number " + std::to_string(number) +
         "\\) at broken\\.dll\\+0x[0-9A-F]+ \\(\\.text\\) during " + stage;
}

std::vector<std::uint8_t> tiny_exit(TinyStage stage) {
  return tiny_mod_dll(stage, kExitGroup0);
}
std::vector<std::uint8_t> tiny_loop(TinyStage stage) {
  return tiny_mod_dll(stage, kEndlessLoop);
}
// The tiny mod that ends its process in detach, refused once its entry point
// ran: its export Init leads into data, or it exports no Init.
std::vector<std::uint8_t> tiny_exit_in_detach_with_init_in_data() {
  std::vector<std::uint8_t> file = tiny_exit(TinyStage::Detach);
  put(file, tiny_file_offset(kExportFunctionsRva), kDataRva);
  return file;
}
std::vector<std::uint8_t> tiny_exit_in_detach_without_init() {
  std::vector<std::uint8_t> file = tiny_exit(TinyStage::Detach);
  file[tiny_file_offset(kExportRva + 0x40)] = 'X';  // "Xnit"
  return file;
}
const std::string kLimit = "ran past the time limit of 2 s during ";
const std::string kGarbled = "garbled the findings that its process hands to modhost during ";
const std::string kPastTheCap = "made its findings pass 1 MiB during ";

INSTANTIATE_TEST_SUITE_P(
    Modhost, MisbehavingDlls,
    ::testing::Values(
        MisbehavingDll{"ExitInTheEntryPoint",
                       [] { return built_dll_with(&entry_point_rva, kExitGroup0); },
                       {"run"},
                       "ended the process \\(exit status 0\\) during the entry point",
                       refused("exit_group", SYS_exit_group, "the entry point")},
        MisbehavingDll{"ExitInInit",
                       [] { return built_dll_with(&init_rva, kExitGroup0); },
                       {"evolve"},
                       "ended the process \\(exit status 0\\) during Init",
                       refused("exit_group", SYS_exit_group, "Init")},
        MisbehavingDll{"ExitInACallFromCwe",
                       [] { return tiny_exit(TinyStage::CallFromCwe); },
                       {"run"},
                       "ended the process \\(exit status 0\\) during a call from \"CWE\"",
                       refused("exit_group", SYS_exit_group, "a call from \"CWE\"")},
        MisbehavingDll{"ExitInACallFromCweOfEvolve",
                       [] { return tiny_exit(TinyStage::CallFromCwe); },
                       {"evolve"},
                       "ended the process \\(exit status 0\\) during a call from \"CWE\"",
                       refused("exit_group", SYS_exit_group, "a call from \"CWE\"")},
        MisbehavingDll{"ExitInAnEvolutionCheck",
                       [] { return tiny_exit(TinyStage::EvolutionCheck); },
                       {"evolve"},
                       "ended the process \\(exit status 0\\) during an evolution check",
                       refused("exit_group", SYS_exit_group, "an evolution check")},
        MisbehavingDll{"ExitInDetach",
                       [] { return tiny_exit(TinyStage::Detach); },
                       {"run"},
                       "ended the process \\(exit status 0\\) during detach",
                       refused("exit_group", SYS_exit_group, "detach")},
        MisbehavingDll{"LoopInTheEntryPoint",
                       [] { return built_dll_with(&entry_point_rva, kEndlessLoop); },
                       {"run", "--time-limit=2"},
                       kLimit + "the entry point"},
        MisbehavingDll{"LoopInInit",
                       [] { return built_dll_with(&init_rva, kEndlessLoop); },
                       {"run", "--time-limit=2"},
                       kLimit + "Init"},
        MisbehavingDll{"LoopInACallFromCwe",
                       [] { return tiny_loop(TinyStage::CallFromCwe); },
                       {"run", "--time-limit=2"},
                       kLimit + "a call from \"CWE\""},
        MisbehavingDll{"LoopInAnEvolutionCheck",
                       [] { return tiny_loop(TinyStage::EvolutionCheck); },
                       {"evolve", "--time-limit=2"},
                       kLimit + "an evolution check"},
        MisbehavingDll{"LoopInDetach",
                       [] { return tiny_loop(TinyStage::Detach); },
                       {"evolve", "--time-limit=2"},
                       kLimit + "detach"},
        MisbehavingDll{"LoopWithEverySignalBlocked",
                       [] { return built_dll_with(&init_rva, kBlockSignalsThenLoop); },
                       {"run", "--time-limit=2"},
                       kLimit + "Init",
                       refused("rt_sigprocmask", SYS_rt_sigprocmask, "Init")},
        MisbehavingDll{"LoopInAForkedChildToo",
                       [] { return built_dll_with(&init_rva, kForkThenLoop); },
                       {"run", "--time-limit=2"},
                       kLimit + "Init",
                       refused("fork", SYS_fork, "Init")},
        MisbehavingDll{"ExitInDetachWithInitInData",
                       &tiny_exit_in_detach_with_init_in_data,
                       {"run"},
                       "ended the process \\(exit status 0\\) during detach",
                       refused("exit_group", SYS_exit_group, "detach")},
        MisbehavingDll{"ExitInDetachWithoutInit",
                       &tiny_exit_in_detach_without_init,
                       {"evolve"},
                       "ended the process \\(exit status 0\\) during detach",
                       refused("exit_group", SYS_exit_group, "detach")},
        MisbehavingDll{"ExitWithStatus3InInit",
                       [] { return built_dll_with(&init_rva, kExitGroup3); },
                       {"run"},
                       "ended the process \\(exit status 3\\) during Init",
                       refused("exit_group", SYS_exit_group, "Init")},
        // RegisterContent has returned: the code runs in Init again.
        MisbehavingDll{"ExitInInitAfterACallFromCwe",
                       [] { return tiny_exit(TinyStage::InitAfterCwe); },
                       {"run"},
                       "ended the process \\(exit status 0\\) during Init",
                       refused("exit_group", SYS_exit_group, "Init")},
        MisbehavingDll{"LoopPastTheDefaultTimeLimit",
                       [] { return built_dll_with(&init_rva, kEndlessLoop); },
                       {"run"},
                       "ran past the time limit of 10 s during Init"},
        MisbehavingDll{"LoopPastTheTimeLimitWithJson",
                       [] { return built_dll_with(&init_rva, kEndlessLoop); },
                       {"run", "--json", "--time-limit=1"},
                       "ran past the time limit of 1 s during Init"},
        MisbehavingDll{"LoopInAForkedChildOfAnEvolutionCheck",
                       [] { return tiny_mod_dll(TinyStage::EvolutionCheck, kForkThenLoop); },
                       {"evolve", "--json", "--time-limit=1"},
                       "ran past the time limit of 1 s during an evolution check",
                       refused("fork", SYS_fork, "an evolution check")},
        MisbehavingDll{"SecondFindingsAndEndInDetach",
                       [] { return tiny_mod_dll(TinyStage::Detach, forges_second_findings(8)); },
                       {"run"},
                       kGarbled + "detach",
                       refused("write", SYS_write, "detach")},
        MisbehavingDll{"SecondFindingsAndEndInDetachWithJson",
                       [] { return tiny_mod_dll(TinyStage::Detach, forges_second_findings(8)); },
                       {"run", "--json"},
                       kGarbled + "detach",
                       refused("write", SYS_write, "detach")},
        MisbehavingDll{"SecondAnswersAndEndInDetach",
                       [] { return tiny_mod_dll(TinyStage::Detach, forges_second_findings(4)); },
                       {"evolve", "--json"},
                       kGarbled + "detach",
                       refused("write", SYS_write, "detach")},
        MisbehavingDll{"EndWithAPayloadInDetach",
                       [] {
                         return tiny_mod_dll(TinyStage::Detach,
                                             writes_to_every_descriptor(frame(kEndFrame, 1, {0})));
                       },
                       {"run"},
                       kGarbled + "detach",
                       refused("write", SYS_write, "detach")},
        MisbehavingDll{"FindingsPastTheCapInDetach",
                       [] { return tiny_mod_dll(TinyStage::Detach, kWritesPastTheCap); },
                       {"run"},
                       kPastTheCap + "detach",
                       refused("write", SYS_write, "detach")},
        MisbehavingDll{"FindingsPastTheCapInDetachWithJson",
                       [] { return tiny_mod_dll(TinyStage::Detach, kWritesPastTheCap); },
                       {"run", "--json"},
                       kPastTheCap + "detach",
                       refused("write", SYS_write, "detach")},
        MisbehavingDll{"AnswersPastTheCapInDetach",
                       [] { return tiny_mod_dll(TinyStage::Detach, kWritesPastTheCap); },
                       {"evolve", "--json"},
                       kPastTheCap + "detach",
                       refused("write", SYS_write, "detach")},
        MisbehavingDll{"FreeOfMemoryItNeverAllocated",
                       &built_dll_freeing_a_stranger,
                       {"run"},
                       "was stopped by the stand-in Windows during Init: msvcrt\\.dll!free is "
                       "given memory that the DLL did not allocate, or has freed"},
        MisbehavingDll{"Sigusr1ToItself",
                       [] { return built_dll_with(&init_rva, kSigusr1ToItself); },
                       {"evolve"},
                       "was killed by SIGUSR1 during Init",
                       refused("getpid", SYS_getpid, "Init")}),
    [](const auto& info) { return info.param.name; });

// A DLL that writes to descriptor 1 and goes on as before: what it writes is
// dropped, and the report on the sample folder comes out whole.
TEST_F(ModhostTest, WhatTheDllWritesToStdoutIsDropped) {
  DllCopy dll;
  // pushad; write(1, esp, 64); popad; then the entry point as built.
  const std::uint32_t room = dll.code_room(32);
  Code entry(room);
  entry.bytes(
      {0x60, 0xB8, 4, 0, 0, 0, 0xBB, 1, 0, 0, 0, 0x89, 0xE1, 0xBA, 64, 0, 0, 0, 0xCD, 0x80, 0x61});
  entry.jump_to(dll.entry_point());
  dll.put_code(room, entry.code());
  dll.set_entry_point(room);
  const std::string path = (dir_ / "writes.dll").string();
  write_bytes(path, dll.bytes());
  if (kernel_filters_system_calls()) {
    // Where the kernel filters the DLL's system calls, its write is refused.
    const Result run = modhost({"run", "--dll=" + path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, ::testing::MatchesRegex(
                             "modhost: the DLL " + path +
                             " made a Linux system call \\(write, number 4\\) at "
                             "writes\\.dll\\+0x[0-9A-F]+ \\(\\.text\\) during the entry point\n"));
    return;
  }

  for (const char* form : {"--json", "--deferred"}) {
    const Result run = modhost({"run", "--dll=" + path, form});
    const Result expected = modhost({"run", "--dll=" OZA_DLL, form});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string out = run.out;
    if (const std::size_t at = out.find(path); at != out.npos)
      out.replace(at, path.size(), OZA_DLL);
    EXPECT_EQ(out, expected.out);
    EXPECT_NE(expected.out, "");
  }
}

// Ctrl-C in a terminal sends SIGINT to modhost's process group: the DLL's
// child, in a group of its own, is killed, the temporary folder goes, and
// modhost ends by SIGINT after one line.
TEST_F(ModhostTest, SigintToTheProcessGroupRemovesTheTemporaryFolder) {
  const std::string path = (dir_ / "loops.dll").string();
  write_bytes(path, built_dll_with(&init_rva, kEndlessLoop));
  std::vector<std::string> command;
  if (std::string(MODHOST_EMULATOR) != "")
    command.push_back(MODHOST_EMULATOR);
  command.insert(command.end(), {MODHOST, "run", "--dll=" + path, "--time-limit=0"});
  const fs::path tmp = dir_ / "tmp";
  const Result run = run_program(command, {.environment = {{"TMPDIR", tmp.string()}},
                                           .interrupt_after = std::chrono::milliseconds(2000)});
  EXPECT_EQ(run.status, 128 + SIGINT);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "modhost: stopped by SIGINT\n");
  EXPECT_TRUE(fs::is_empty(tmp)) << "modhost left temporary files behind";
}

struct StopCase {
  const char* name;
  int signal;
  std::vector<std::uint8_t> (*dll)();
  std::string line;  // what modhost says on stderr
  // The DLL where the kernel filters the DLL's system calls, which refuses
  // the fork of `dll`; none for `dll` there too.
  std::vector<std::uint8_t> (*filtered_dll)() = nullptr;
};
void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class Stopped : public ModhostTest, public ::testing::WithParamInterface<StopCase> {};

// Stopped by a signal while the DLL loops, in a process of its own or in
// two: modhost ends by that signal, and neither the DLL's processes nor the
// temporary folder outlive it. Killed, modhost can remove nothing, but the
// DLL's process dies with it.
TEST_P(Stopped, LeavesNothingOfTheDllRunning) {
  adopt_orphans();
  const std::string path = (dir_ / "loops.dll").string();
  const bool filtered = GetParam().filtered_dll != nullptr && kernel_filters_system_calls();
  write_bytes(path, filtered ? GetParam().filtered_dll() : GetParam().dll());
  std::vector<std::string> command;
  if (std::string(MODHOST_EMULATOR) != "")
    command.push_back(MODHOST_EMULATOR);
  command.insert(command.end(), {MODHOST, "run", "--dll=" + path, "--time-limit=0"});
  const fs::path tmp = dir_ / "tmp";
  const Result run = run_program(command, {.environment = {{"TMPDIR", tmp.string()}},
                                           .interrupt_after = std::chrono::milliseconds(1500),
                                           .interrupt_signal = GetParam().signal});
  EXPECT_EQ(run.status, 128 + GetParam().signal);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, GetParam().line);
  if (GetParam().signal != SIGKILL) {
    EXPECT_TRUE(fs::is_empty(tmp)) << "modhost left temporary files behind";
  }
  EXPECT_EQ(end_leftover_children(), 0) << "a process of the DLL's was left running";
}

std::vector<std::uint8_t> forks_then_loops() {
  return built_dll_with(&init_rva, kForkThenLoop);
}
std::vector<std::uint8_t> loops() {
  return built_dll_with(&init_rva, kEndlessLoop);
}

INSTANTIATE_TEST_SUITE_P(Modhost, Stopped,
                         ::testing::Values(StopCase{"Sigint", SIGINT, &forks_then_loops,
                                                    "modhost: stopped by SIGINT\n", &loops},
                                           StopCase{"Sigterm", SIGTERM, &forks_then_loops,
                                                    "modhost: stopped by SIGTERM\n", &loops},
                                           StopCase{"Sighup", SIGHUP, &forks_then_loops,
                                                    "modhost: stopped by SIGHUP\n", &loops},
                                           StopCase{"Sigkill", SIGKILL, &loops, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

class CommandLines : public ModhostTest, public ::testing::WithParamInterface<CommandLine> {};

TEST_P(CommandLines, KeepTheirPromise) {
  mod_folder("my-mod");
  expect_promise_kept(GetParam(), [&](const std::vector<std::string>& args, Output output) {
    return modhost(args, output);
  });
}

INSTANTIATE_TEST_SUITE_P(Modhost, CommandLines,
                         ::testing::ValuesIn(command_lines_of(Tool::Modhost)), command_line_name);

}  // namespace
}  // namespace oza::testing
