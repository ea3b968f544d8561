// What a DLL passes to "CWE", as modhost run --dll and evolve --dll read it:
// the test DLL (fixtures/cwe_caller.c, built with MinGW) makes the calls that
// a row names. A bad argument ends the run in one line that names the call,
// the argument and its address; texts that are read come out escaped. Every
// run leaves an empty TMPDIR and no process behind: the test is the
// subreaper of whatever modhost leaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "leftover_processes.h"
#include "pe_format.h"
#include "run_program.h"

namespace oza::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The test DLL, told to make `calls`. Its section .noread is made
// unreadable, so that the memory before it ends where .tail ends.
std::vector<char> caller_dll(std::string_view calls) {
  std::ifstream file(CWE_CALLER_DLL, std::ios::binary);
  std::vector<char> bytes(std::istreambuf_iterator<char>(file), {});
  constexpr std::string_view kMarker = "cwe_caller:";
  const auto marker = std::search(bytes.begin(), bytes.end(), kMarker.begin(), kMarker.end());
  if (marker == bytes.end() || calls.size() + 1 > 64 - kMarker.size())
    throw std::logic_error("the test DLL has no room to be told what to call");
  std::copy(calls.begin(), calls.end(), marker + kMarker.size());
  marker[kMarker.size() + calls.size()] = 0;

  const auto at = [&](std::uint32_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, &bytes.at(offset), sizeof value);
    return value;
  };
  const std::uint32_t nt = at(offsetof(host::pe::DosHeader, nt_headers_offset));
  const std::uint16_t sections = static_cast<std::uint16_t>(at(nt + 6));
  const std::uint16_t optional_size = static_cast<std::uint16_t>(at(nt + 20));
  for (std::uint32_t i = 0; i < sections; ++i) {
    const std::uint32_t header = nt + 24 + optional_size + i * sizeof(host::pe::SectionHeader);
    if (std::string_view(&bytes.at(header), 8).starts_with(".noread")) {
      const std::uint32_t data = 0x40;  // initialised data, and no access at all
      std::memcpy(&bytes.at(header + offsetof(host::pe::SectionHeader, characteristics)), &data,
                  sizeof data);
      return bytes;
    }
  }
  throw std::logic_error("the test DLL has no section .noread");
}

// `text` as a regular expression that matches it alone; "@" stands for an
// address in the test DLL's image, whose base is 0x30000000.
std::string pattern(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '@')
      escaped += "0x300[0-9A-F]{5}";
    else if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr)
      escaped += std::string("\\") + c;
    else
      escaped += c;
  }
  return escaped;
}

class CweArgumentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { oza::testing::adopt_orphans(); }
  void SetUp() override {
    std::string folder = (fs::temp_directory_path() / "modhost-cwe-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    dir_ = folder;
    fs::create_directory(dir_ / "tmp");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // modhost COMMAND --dll=PATH OPTIONS... on the sample folder, with the test
  // DLL told to make `calls` at PATH.
  Result modhost(const std::string& command, std::string_view calls,
                 const std::vector<std::string>& options = {}) const {
    const std::vector<char> dll = caller_dll(calls);
    std::ofstream(path(), std::ios::binary).write(dll.data(), static_cast<long>(dll.size()));
    std::vector<std::string> line;
    if (std::string(MODHOST_EMULATOR) != "")
      line.push_back(MODHOST_EMULATOR);
    line.insert(line.end(), {MODHOST, command, "--dll=" + path()});
    line.insert(line.end(), options.begin(), options.end());
    const fs::path tmp = dir_ / "tmp";
    const Result run = run_program(line, {.environment = {{"TMPDIR", tmp.string()}}});
    EXPECT_TRUE(fs::is_empty(tmp)) << "modhost left temporary files behind";
    int status = 0;
    const pid_t left = waitpid(-1, &status, WNOHANG);
    EXPECT_TRUE(left < 0 && errno == ECHILD) << "modhost left process " << left << " behind";
    return run;
  }

  std::string path() const { return (dir_ / "my.dll").string(); }

  fs::path dir_;
};

struct BadArgument {
  const char* name;
  const char* calls;  // what the test DLL is told
  const char* command;
  // What the one line says after "passed ", with "@" for an address in the
  // DLL's image.
  const char* refusal;
  const char* stage = "a call from \"CWE\"";
};
void PrintTo(const BadArgument& c, std::ostream* os) {
  *os << c.name;
}

class BadArguments : public CweArgumentTest, public ::testing::WithParamInterface<BadArgument> {};

TEST_P(BadArguments, EndTheRunInOneLineNamingTheCallAndTheArgument) {
  const BadArgument& c = GetParam();
  const Result run = modhost(c.command, c.calls);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, ::testing::MatchesRegex(pattern("modhost: the DLL " + path() + " passed " +
                                                       c.refusal + " during " + c.stage + "\n")));
}

INSTANTIATE_TEST_SUITE_P(
    Dll, BadArguments,
    ::testing::Values(
        BadArgument{"AccessoryNameNull", "accessory-name-null", "run",
                    "RegisterAccessory a name at 0x00000000 (null)"},
        BadArgument{"AccessoryNameNullFromInit", "in-init-accessory-name-null", "run",
                    "RegisterAccessory a name at 0x00000000 (null)", "Init"},
        BadArgument{"AccessoryNameUnmapped", "accessory-name-unmapped", "evolve",
                    "RegisterAccessory a name at 0x00001000 (not readable)"},
        BadArgument{"AccessoryNameOf4096Bytes", "accessory-name-4096", "run",
                    "RegisterAccessory a name at @ (no NUL within 4096 bytes)"},
        BadArgument{"AccessoryNameIntoUnreadableMemory", "accessory-name-to-the-end", "run",
                    "RegisterAccessory a name at @ (not readable up to a NUL)"},
        BadArgument{"AccessoryDescriptionNull", "accessory-description-null", "run",
                    "RegisterAccessory a description at 0x00000000 (null)"},
        BadArgument{"AccessoryDescriptionUnmapped", "accessory-description-unmapped", "run",
                    "RegisterAccessory a description at 0x00001000 (not readable)"},
        BadArgument{"AccessoryListNull", "accessory-list-null", "run",
                    "RegisterAccessory a texture list at 0x00000000 (null)"},
        BadArgument{"AccessoryListUnmapped", "accessory-list-unmapped", "evolve",
                    "RegisterAccessory a texture list at 0x00001000 (not readable)"},
        BadArgument{"AccessoryListPastReadableMemory", "accessory-list-past-the-end", "run",
                    "RegisterAccessory a texture list at @ (not all readable)"},
        BadArgument{"AccessoryEntriesUnmapped", "accessory-entries-unmapped", "run",
                    "RegisterAccessory a texture list's entries at 0x00001000 (count 1: 12 "
                    "bytes, not all readable)"},
        BadArgument{"AccessoryAttributesNull", "accessory-attributes-null", "run",
                    "RegisterAccessory attributes at 0x00000000 (null)"},
        BadArgument{"AccessoryAttributesUnmapped", "accessory-attributes-unmapped", "run",
                    "RegisterAccessory attributes at 0x00001000 (not readable)"},
        BadArgument{"TextureListNameNull", "list-name-null", "run",
                    "RegisterTextureList a name at 0x00000000 (null)"},
        BadArgument{"TextureListNameUnmapped", "list-name-unmapped", "run",
                    "RegisterTextureList a name at 0x00001000 (not readable)"},
        BadArgument{"TextureListNull", "list-null", "evolve",
                    "RegisterTextureList a texture list at 0x00000000 (null)"},
        BadArgument{"TextureListEntriesNull", "list-entries-null", "run",
                    "RegisterTextureList a texture list's entries at 0x00000000 (null)"},
        // 12 bytes times 0x15555556 is 2^32 + 8: wrapped, 8 bytes.
        BadArgument{"TextureListCountPast32Bits", "list-count-0x15555556", "run",
                    "RegisterTextureList a texture list's entries at @ (count 357913942: "
                    "4294967304 bytes, past 32 bits)"},
        BadArgument{"TextureListCountAt32Bits", "list-count-0x15555555", "run",
                    "RegisterTextureList a texture list's entries at @ (count 357913941: "
                    "4294967292 bytes, not all readable)"},
        BadArgument{"TextureListEntriesPastReadableMemory", "list-entries-past-the-end", "run",
                    "RegisterTextureList a texture list's entries at @ (count 3: 36 bytes, not "
                    "all readable)"},
        BadArgument{"ChaoTypeRecordNull", "type-record-null", "run",
                    "AddChaoType a record at 0x00000000 (null)"},
        BadArgument{"ChaoTypeRecordUnmapped", "type-record-unmapped", "evolve",
                    "AddChaoType a record at 0x00001000 (not readable)"},
        BadArgument{"ChaoTypeNameNull", "type-name-null", "evolve",
                    "AddChaoType a record's type name at 0x00000000 (null)"},
        BadArgument{"ChaoTypeNameUnmapped", "type-name-unmapped", "run",
                    "AddChaoType a record's type name at 0x00001000 (not readable)"},
        BadArgument{"ChaoTypeListNameNull", "type-list-name-null", "run",
                    "AddChaoType a record's texture list name at 0x00000000 (null)"},
        BadArgument{"ChaoTypeListNameOf4096Bytes", "type-list-name-4096", "run",
                    "AddChaoType a record's texture list name at @ (no NUL within 4096 bytes)"},
        BadArgument{"HostMessageNull", "message-null", "run",
                    "HostMessage a message at 0x00000000 (null)"},
        BadArgument{"HostMessageUnmapped", "message-unmapped", "evolve",
                    "HostMessage a message at 0x00001000 (not readable)"}),
    [](const auto& info) { return info.param.name; });

struct GoodArgument {
  const char* name;
  const char* calls;
  const char* field;  // of the one call's JSON, a '/'-separated path
  Json value;
};
void PrintTo(const GoodArgument& c, std::ostream* os) {
  *os << c.name;
}

class GoodArguments : public CweArgumentTest, public ::testing::WithParamInterface<GoodArgument> {};

// Arguments at the edge of what is refused: each comes through whole.
TEST_P(GoodArguments, AreReportedAsPassed) {
  const GoodArgument& c = GetParam();
  const Result run = modhost("run", c.calls, {"--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Json report = Json::parse(run.out, nullptr, false);
  ASSERT_EQ(report["calls"].size(), 1u) << run.out;
  EXPECT_EQ(report["calls"][0][Json::json_pointer(std::string("/") + c.field)], c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Dll, GoodArguments,
    ::testing::Values(GoodArgument{"AccessoryNameOf4095Bytes", "accessory-name-4095", "name",
                                   std::string(4095, 'a')},
                      GoodArgument{"TextureListEntriesUpToTheEndOfReadableMemory",
                                   "list-entries-to-the-end", "texture_list/count", 2},
                      GoodArgument{"TextureListWithNoEntriesAtNull", "list-entries-null-count-0",
                                   "texture_list/count", 0}),
    [](const auto& info) { return info.param.name; });

struct ChangedArgument {
  const char* name;
  const char* field;  // of the report's calls, a '/'-separated path
  Json value;
};
void PrintTo(const ChangedArgument& c, std::ostream* os) {
  *os << c.name;
}

class ChangedArguments : public CweArgumentTest,
                         public ::testing::WithParamInterface<ChangedArgument> {};

// What the DLL changes once a call has returned (a text's NUL, a list's count
// and entries) does not reach the report: it shows what was passed.
TEST_P(ChangedArguments, AreReportedAsTheyWereDuringTheCall) {
  const ChangedArgument& c = GetParam();
  const Result run = modhost("run", "texts-changed-after-the-calls", {"--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Json report = Json::parse(run.out, nullptr, false);
  EXPECT_EQ(report[Json::json_pointer(std::string("/calls/") + c.field)], c.value) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Dll, ChangedArguments,
    ::testing::Values(ChangedArgument{"TypeName", "0/type_name", "T"},
                      ChangedArgument{"TypesTextureListName", "0/texture_list_name", "T"},
                      ChangedArgument{"CheckNamedAfterTheType", "0/evolution_check",
                                      "CheckTEvolution"},
                      ChangedArgument{"TextureListName", "1/name", "T"},
                      ChangedArgument{"TextureListCount", "1/texture_list/count", 1},
                      ChangedArgument{"TextureListEntries", "1/texture_list/entries_zero", true},
                      ChangedArgument{"AccessoryName", "2/name", "T"},
                      ChangedArgument{"AccessoryDescription", "2/description", "T"},
                      ChangedArgument{"AccessoryTextureListCount", "2/texture_list/count", 1}),
    [](const auto& info) { return info.param.name; });

// The DLL's texts with a newline and ESC in them, and a Latin-1 byte: escaped
// in every text line that shows them, the check named after the type too,
// and kept whole in JSON.
TEST_F(CweArgumentTest, TextsFromTheDllAreEscaped) {
  const Result text = modhost("run", "texts-with-control-bytes");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  const std::vector<std::string> out = lines(text.out);
  ASSERT_GE(out.size(), 4u) << text.out;
  EXPECT_EQ(out[1],
            R"(  AddChaoType "Té\n  AddChaoType \"forged\"\u001b[2J" "cwe_\n\u001b": no model )"
            R"((null), texture list "l\n\u001b", check CheckTé\n  AddChaoType "forged"\u001b[2J)"
            R"(Evolution)");
  EXPECT_EQ(out[2], R"(  RegisterTextureList "l\n\u001b[31m": list 1 (1 entries, all zero))");
  EXPECT_EQ(out[3], R"(  RegisterAccessory "n\n\u001b" ("d\r\n\u001b"): kind 2, no model (null), )"
                    R"(list 1 (1 entries, all zero), attributes 01000000020000000300000004000000, )"
                    R"(result 0xACC1)");
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);

  const Result json = modhost("run", "texts-with-control-bytes", {"--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(lines(json.out).size(), 1u) << json.out;
  const Json calls = Json::parse(json.out, nullptr, false)["calls"];
  ASSERT_EQ(calls.size(), 3u) << json.out;
  EXPECT_EQ(calls[0]["type_name"], "T\u00e9\n  AddChaoType \"forged\"\x1b[2J");
  EXPECT_EQ(calls[0]["evolution_check"], "CheckT\u00e9\n  AddChaoType \"forged\"\x1b[2JEvolution");
  EXPECT_EQ(calls[0]["identifier"], "cwe_\n\x1b");
  EXPECT_EQ(calls[0]["texture_list_name"], "l\n\x1b");
  EXPECT_EQ(calls[1]["name"], "l\n\x1b[31m");
  EXPECT_EQ(calls[2]["name"], "n\n\x1b");
  EXPECT_EQ(calls[2]["description"], "d\r\n\x1b");

  const Result evolve = modhost("evolve", "texts-with-control-bytes");
  EXPECT_EQ(evolve.status, 0) << evolve.err;
  EXPECT_THAT(lines(evolve.out),
              ::testing::ElementsAre(::testing::StartsWith("Chao record: "),
                                     R"(CheckTé\n  AddChaoType "forged"\u001b[2JEvolution: 0, )"
                                     R"(no message)"));
  const Result evolve_json = modhost("evolve", "texts-with-control-bytes", {"--json"});
  EXPECT_EQ(evolve_json.status, 0) << evolve_json.err;
  EXPECT_EQ(Json::parse(evolve_json.out, nullptr, false),
            Json::parse(R"({"schema": "oza-modhost-evolve/1", )"
                        R"("CheckT\u00e9\n  AddChaoType \"forged\"\u001b[2JEvolution": )"
                        R"({"answer": 0, "messages": []}})"));
}

}  // namespace
}  // namespace oza::testing
