#pragma once
// What both command-line tools promise about their command lines, as one
// table: output that cannot be written, bad arguments, help and version. No
// build has both tools (mdltool is a 64-bit program, modhost a 32-bit one),
// so each tool's suite runs the rows of its own tool:
//
//   TEST_P(CommandLines, KeepTheirPromise) {
//     ...  // the files that the rows name, in the directory the tool runs in
//     expect_promise_kept(GetParam(), [&](const auto& args, Output output) { ... });
//   }
//   INSTANTIATE_TEST_SUITE_P(Mdltool, CommandLines,
//                            ::testing::ValuesIn(command_lines_of(Tool::Mdltool)),
//                            command_line_name);
//
// A suite that includes this is built with OZA_VERSION, the project's version.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run_program.h"

namespace oza::testing {

enum class Tool { Mdltool, Modhost };

inline std::string tool_name(Tool tool) {
  return tool == Tool::Mdltool ? "mdltool" : "modhost";
}

enum class Promise {
  // Where the output cannot be written (a full device, a closed descriptor):
  // status 1, and one line on the error stream that says why.
  LostOutput,
  // Nothing to write, nothing lost: status 0 wherever the output goes.
  NothingLost,
  // Status 2, nothing on the output, one line on the error stream.
  BadArguments,
  // Status 0, the usage on the output, nothing on the error stream.
  Help,
  // Status 0, the tool's name and the project's version on the output.
  Version,
};

inline const char* promise_name(Promise promise) {
  switch (promise) {
    case Promise::LostOutput:
      return "LostOutput";
    case Promise::NothingLost:
      return "NothingLost";
    case Promise::BadArguments:
      return "BadArguments";
    case Promise::Help:
      return "Help";
    case Promise::Version:
      break;
  }
  return "Version";
}

// The files and folders that the rows name lie where the tool runs:
// good.sa2mdl, a model file that loads; bad.sa2mdl, one that does not; and
// my-mod, a mod folder whose files all load.
struct CommandLine {
  Tool tool;
  Promise promise;
  std::vector<std::string> args;
  std::vector<std::string> mentions = {};  // what a help shows besides the usage
};

inline void PrintTo(const CommandLine& line, std::ostream* os) {
  *os << tool_name(line.tool);
  for (const std::string& arg : line.args)
    *os << " " << arg;
}

// clang-format off
inline const std::vector<CommandLine> kCommandLines = {
    // Each command that writes, in each of its forms.
    {Tool::Mdltool, Promise::LostOutput, {"inspect", "good.sa2mdl"}},
    {Tool::Mdltool, Promise::LostOutput, {"inspect", "--json", "good.sa2mdl"}},
    {Tool::Mdltool, Promise::LostOutput, {"check", "bad.sa2mdl"}},
    {Tool::Mdltool, Promise::LostOutput, {"tree", "good.sa2mdl"}},
    {Tool::Mdltool, Promise::LostOutput, {"tree", "--dot", "good.sa2mdl"}},
    {Tool::Mdltool, Promise::LostOutput, {"tree", "--svg", "good.sa2mdl"}},
    {Tool::Mdltool, Promise::LostOutput, {"map", "--svg", "good.sa2mdl"}},
    {Tool::Mdltool, Promise::LostOutput, {"--help"}},
    {Tool::Mdltool, Promise::NothingLost, {"check", "good.sa2mdl"}},
    {Tool::Modhost, Promise::LostOutput, {"run", "my-mod"}},
    {Tool::Modhost, Promise::LostOutput, {"run", "my-mod", "--json"}},
    {Tool::Modhost, Promise::LostOutput, {"evolve", "b0=1"}},
    {Tool::Modhost, Promise::LostOutput, {"evolve", "--json"}},
    {Tool::Modhost, Promise::LostOutput, {"--help"}},

    {Tool::Mdltool, Promise::BadArguments, {}},  // no command
    {Tool::Mdltool, Promise::BadArguments, {"frobnicate"}},
    {Tool::Mdltool, Promise::BadArguments, {"inspect", "--json"}},  // no file
    {Tool::Mdltool, Promise::BadArguments, {"check"}},
    {Tool::Mdltool, Promise::BadArguments, {"tree", "--dot"}},
    {Tool::Mdltool, Promise::BadArguments, {"tree", "a", "b"}},  // tree takes one file
    {Tool::Mdltool, Promise::BadArguments, {"inspect", "--bogus", "a"}},
    {Tool::Mdltool, Promise::BadArguments, {"check", "--json", "a"}},  // another command's option
    {Tool::Mdltool, Promise::BadArguments, {"tree", "--json", "a"}},
    {Tool::Mdltool, Promise::BadArguments, {"tree", "--dot", "--svg", "a"}},  // one or the other
    {Tool::Mdltool, Promise::BadArguments, {"map", "good.sa2mdl"}},  // SVG is its only form
    {Tool::Mdltool, Promise::BadArguments, {"map", "--svg"}},
    {Tool::Modhost, Promise::BadArguments, {}},  // no command
    {Tool::Modhost, Promise::BadArguments, {"walk"}},
    {Tool::Modhost, Promise::BadArguments, {"run", "--bogus"}},
    {Tool::Modhost, Promise::BadArguments, {"run", "one", "two"}},
    // A FOLDER that is no directory; a DLL's path where --dll= belongs.
    {Tool::Modhost, Promise::BadArguments, {"run", "no-mod"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "no-mod", "b0=1"}},
    {Tool::Modhost, Promise::BadArguments, {"run", "--dll", "OzaChao.dll"}},
    {Tool::Modhost, Promise::BadArguments, {"run", "--dll="}},  // no PATH
    {Tool::Modhost, Promise::BadArguments, {"evolve", "--dll=", "b0=1"}},
    // One or the other.
    {Tool::Modhost, Promise::BadArguments, {"run", "--no-extension", "--no-export"}},
    {Tool::Modhost, Promise::BadArguments, {"run", "--null-link", "34"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "--deferred"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "one", "two"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "--null-link", "12"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "--null-link"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "zz=1"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "B0=1"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "b0="}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "b0=one"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "b0=1e50"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "b0=0x3f40"}},  // 0x takes 8 digits
    {Tool::Modhost, Promise::BadArguments, {"evolve", "b0=0x3f40000g"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "b0=0x3f4000010"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "b0=1", "b0=2"}},  // a key given twice
    {Tool::Modhost, Promise::BadArguments, {"evolve", "82=32768"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "82=-32769"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "8e=1.5"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "8e=0x0001"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "32=128"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "33=-129"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "32=0x100"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "32=0x"}},
    {Tool::Modhost, Promise::BadArguments, {"evolve", "33=0x8"}},

    {Tool::Mdltool, Promise::Help, {"--help"}, {"inspect", "(a mod folder: its gd_PC) holds no"}},
    {Tool::Mdltool, Promise::Help, {"-h"}, {"tree"}},
    {Tool::Mdltool, Promise::Help, {"inspect", "--help"},
     {"--json", "directory stands for", "what the game shows", "gd_PC"}},
    {Tool::Mdltool, Promise::Help, {"check", "--help"}, {"FILE"}},
    {Tool::Mdltool, Promise::Help, {"check", "-h"},
     {"directory stands for", "no regular file", "A mod folder", "gd_PC"}},
    {Tool::Mdltool, Promise::Help, {"tree", "-h"}, {"--dot", "--svg"}},
    {Tool::Mdltool, Promise::Help, {"map", "--help"}, {"--svg"}},
    {Tool::Modhost, Promise::Help, {"--help"}},
    {Tool::Modhost, Promise::Help, {"run", "--help"}},
    {Tool::Modhost, Promise::Help, {"evolve", "--help"}},

    {Tool::Mdltool, Promise::Version, {"--version"}},
    {Tool::Modhost, Promise::Version, {"--version"}},
};
// clang-format on

inline std::vector<CommandLine> command_lines_of(Tool tool) {
  std::vector<CommandLine> lines;
  for (const CommandLine& line : kCommandLines) {
    if (line.tool == tool)
      lines.push_back(line);
  }
  return lines;
}

// The promise, then each argument without its leading dashes, in letters,
// digits and '_': "Help_run_help" for modhost run --help.
inline std::string command_line_name(const ::testing::TestParamInfo<CommandLine>& info) {
  std::string name = promise_name(info.param.promise);
  for (std::string_view arg : info.param.args) {
    arg.remove_prefix(std::min(arg.find_first_not_of('-'), arg.size()));
    name += '_';
    for (const char c : arg)
      name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

// Starts the row's tool with `args`, its output going where `output` says.
using ToolRun = std::function<Result(const std::vector<std::string>& args, Output output)>;

inline void expect_promise_kept(const CommandLine& line, const ToolRun& run) {
  const std::string tool = tool_name(line.tool);
  switch (line.promise) {
    case Promise::LostOutput:
    case Promise::NothingLost: {
      const std::pair<Output, std::string> outputs[] = {{Output::Full, "No space left on device"},
                                                        {Output::Closed, "Bad file descriptor"}};
      for (const auto& [output, reason] : outputs) {
        SCOPED_TRACE(reason);
        const Result result = run(line.args, output);
        if (line.promise == Promise::NothingLost) {
          EXPECT_EQ(result.status, 0) << result.err;
        } else {
          EXPECT_EQ(result.status, 1);
          EXPECT_EQ(result.err, tool + ": cannot write the output: " + reason + "\n");
        }
      }
      return;
    }
    case Promise::BadArguments: {
      const Result result = run(line.args, Output::Captured);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_THAT(result.err, ::testing::StartsWith(tool + ": "));
      EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
      return;
    }
    case Promise::Help: {
      const Result result = run(line.args, Output::Captured);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_THAT(result.out, ::testing::HasSubstr("Usage: " + tool));
      for (const std::string& mention : line.mentions)
        EXPECT_THAT(result.out, ::testing::HasSubstr(mention));
      return;
    }
    case Promise::Version: {
      const Result result = run(line.args, Output::Captured);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out, tool + " " OZA_VERSION "\n");
      EXPECT_EQ(result.err, "");
      return;
    }
  }
}

}  // namespace oza::testing
