// Every program under bench/ answers --help with its usage on standard output
// and exit status 0, and a bad argument with a line that says why and the
// usage on the error stream, exit status 2: never an uncaught exception.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_folder.h"

namespace oza::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The command that starts a program, before its arguments.
std::vector<std::string> program(const std::string& name) {
  // A Node script needs the interpreter in front and lives among the sources, while a compiled
  // program is one path in the build's folder. So "page_check_bench.mjs" gives two elements and
  // "load_cost" gives one; callers append their arguments to whichever they get.
  if (name.ends_with(".mjs"))
    return {NODE_PROGRAM, std::string(OZA_BENCH_SOURCES) + "/" + name};
  return {std::string(OZA_BENCH_PROGRAMS) + "/" + name};
}

// A scratch folder in TMPDIR for the running test, removed with it.
class Scratch {
 public:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folders. Tests within one process reuse the name, which works because each Scratch removes its
  // folder before the next test makes one.
  Scratch()
      : root_(fs::temp_directory_path() / ("oza-bench-usage-" + std::to_string(getpid()))),
        path_(fresh_test_folder(root_)) {}
  // Removes from the root down, so whatever the program under test wrote below it goes too.
  ~Scratch() { fs::remove_all(root_); }
  // A copy would remove the folder in its own destructor while the first object still uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  // Must stay declared before path_: members are initialized in declaration order, and path_ is
  // made from root_.
  fs::path root_;
  fs::path path_;
};

// One run of a program and what it must answer. The rows below fill the fields by position, so a
// new field belongs at the end, with a default, or every row has to change.
struct UsageCase {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
  const char* name;
  std::string program;
  std::vector<std::string> args;
  int status;
  std::string out;            // how standard output starts; "" for nothing written
  std::string err;            // how the error stream's first line starts; "" for nothing written
  // Left empty, it checks nothing, since every string contains the empty string; the rows that
  // need no second look at the output leave it out.
  std::string out_also = {};  // a part of standard output after its start
};
// GoogleTest finds this by argument-dependent lookup and prints a failing row by its name instead
// of dumping the struct's bytes.
void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

class BenchPrograms : public ::testing::TestWithParam<UsageCase> {};

TEST_P(BenchPrograms, AnswerTheirCommandLine) {
  const UsageCase& c = GetParam();
  // Declared before the run so that it outlives it. The program starts inside this folder, so
  // relative operands such as "missing.sa2mdl" or "out" are looked up in a fresh place and not
  // wherever the suite was started.
  const Scratch folder;
  std::vector<std::string> command = program(c.program);
  command.insert(command.end(), c.args.begin(), c.args.end());
  const Result run = run_program(command, {.directory = folder.path()});
  // An EXPECT, so that a wrong status still lets the checks of both streams below run and show
  // what the program wrote.
  EXPECT_EQ(run.status, c.status) << run.err;

  // The usage names the program as it is started.
  const std::string usage =
      "usage: " + (c.program.ends_with(".mjs") ? "node bench/" + c.program : c.program);
  // An empty expectation is strict: the stream must hold nothing at all. It can't go through
  // StartsWith, which accepts any text for an empty prefix.
  if (c.out.empty()) {
    EXPECT_EQ(run.out, "");
  } else {
    EXPECT_THAT(run.out, StartsWith(c.out));
    // Checked besides c.out because it comes from the program's name: for page_check_bench.mjs the
    // output must start with "usage: node bench/page_check_bench.mjs", whatever the row says.
    EXPECT_THAT(run.out, StartsWith(usage));
    EXPECT_THAT(run.out, HasSubstr(c.out_also));
  }
  const std::vector<std::string> err = lines(run.err);
  if (c.err.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    // Has to be an ASSERT: the two checks after it index err[0] and err[1], which don't exist when
    // the program wrote fewer than two lines.
    ASSERT_GE(err.size(), 2u) << run.err;
    // Only a prefix, so a row can stop where the wording depends on the system, as the "filesystem
    // error: cannot create directories" rows do before the path and the reason.
    EXPECT_THAT(err[0], StartsWith(c.err));
    EXPECT_THAT(err[1], StartsWith(usage));
  }
}

// Under /proc the kernel refuses new directories even to root, so the rows that use this fail the
// same way whoever runs the suite; a folder with its permissions removed would not stop root.
const std::string kNoFolder = "/proc/oza-no-such-folder";

// Each row expects either status 0 with only standard output, or status 2 with only the error
// stream. Some rows settle which check wins: "a.sa2mdl -x" must complain of the option though the
// file doesn't exist, and "--write-files --help" must give help though the directory is absent.
// 4294967296 is 2^32, one more than 32 bits can hold.
INSTANTIATE_TEST_SUITE_P(
    Programs, BenchPrograms,
    ::testing::Values(
        UsageCase{
            "LoadCostHelp", "load_cost", {"--help"}, 0, "usage: load_cost write DIR SCALE...", ""},
        UsageCase{"LoadCostH", "load_cost", {"-h"}, 0, "usage: load_cost", ""},
        UsageCase{"LoadCostNoOperand", "load_cost", {}, 2, "", "load_cost: no file given"},
        UsageCase{"LoadCostUnknownOption",
                  "load_cost",
                  {"--bogus"},
                  2,
                  "",
                  "load_cost: unknown option --bogus"},
        UsageCase{"LoadCostOptionAfterAFile",
                  "load_cost",
                  {"a.sa2mdl", "-x"},
                  2,
                  "",
                  "load_cost: unknown option -x"},
        UsageCase{"LoadCostWriteWithoutScale",
                  "load_cost",
                  {"write", "out"},
                  2,
                  "",
                  "load_cost: write takes a directory and one scale or more"},
        UsageCase{"LoadCostWriteWithoutFolder",
                  "load_cost",
                  {"write"},
                  2,
                  "",
                  "load_cost: write takes a directory and one scale or more"},
        UsageCase{"LoadCostScaleZero",
                  "load_cost",
                  {"write", "out", "0"},
                  2,
                  "",
                  "load_cost: not a scale: 0"},
        UsageCase{"LoadCostScaleNotANumber",
                  "load_cost",
                  {"write", "out", "1", "2x"},
                  2,
                  "",
                  "load_cost: not a scale: 2x"},
        UsageCase{"LoadCostScalePast32Bits",
                  "load_cost",
                  {"write", "out", "4294967296"},
                  2,
                  "",
                  "load_cost: not a scale: 4294967296"},
        UsageCase{"LoadCostFolderNotWritable",
                  "load_cost",
                  {"write", kNoFolder, "1"},
                  2,
                  "",
                  "load_cost: filesystem error: cannot create directories"},
        UsageCase{"LoadCostFileNotReadable",
                  "load_cost",
                  {"missing.sa2mdl"},
                  2,
                  "",
                  "load_cost: cannot read missing.sa2mdl"},
        UsageCase{"LoadCostAFolderForAFile", "load_cost", {"."}, 2, "", "load_cost: "},
        UsageCase{"LoadBenchHelp",
                  "model_load_bench",
                  {"--help"},
                  0,
                  "usage: model_load_bench [BENCHMARK OPTIONS]",
                  "",
                  "\nBenchmark options:\nbenchmark [--benchmark_list_tests="},
        UsageCase{"LoadBenchUnknownOption",
                  "model_load_bench",
                  {"--bogus"},
                  2,
                  "",
                  "model_load_bench: unknown argument --bogus"},
        UsageCase{"LoadBenchExtraOperand",
                  "model_load_bench",
                  {"extra"},
                  2,
                  "",
                  "model_load_bench: unknown argument extra"},
        UsageCase{"LoadBenchWriteFilesWithoutFolder",
                  "model_load_bench",
                  {"--write-files"},
                  2,
                  "",
                  "model_load_bench: --write-files takes one directory"},
        UsageCase{"LoadBenchWriteFilesTwoFolders",
                  "model_load_bench",
                  {"--write-files", "a", "b"},
                  2,
                  "",
                  "model_load_bench: --write-files takes one directory"},
        UsageCase{"LoadBenchWriteFilesHelp",
                  "model_load_bench",
                  {"--write-files", "--help"},
                  0,
                  "usage: model_load_bench",
                  ""},
        UsageCase{"LoadBenchFolderNotWritable",
                  "model_load_bench",
                  {"--write-files", kNoFolder},
                  2,
                  "",
                  "model_load_bench: filesystem error: cannot create directories"},
        UsageCase{"TreePictureBenchHelp",
                  "tree_picture_bench",
                  {"--help"},
                  0,
                  "usage: tree_picture_bench [BENCHMARK OPTIONS]",
                  "",
                  "--benchmark_filter="},
        UsageCase{"TreePictureBenchUnknownOption",
                  "tree_picture_bench",
                  {"--bogus"},
                  2,
                  "",
                  "tree_picture_bench: unknown argument --bogus"},
        UsageCase{"TreePictureBenchExtraOperand",
                  "tree_picture_bench",
                  {"extra"},
                  2,
                  "",
                  "tree_picture_bench: unknown argument extra"},
        UsageCase{"PageCheckBenchHelp",
                  "page_check_bench.mjs",
                  {"--help"},
                  0,
                  "usage: node bench/page_check_bench.mjs [ROUNDS]",
                  ""},
        UsageCase{"PageCheckBenchUnknownOption",
                  "page_check_bench.mjs",
                  {"--bogus"},
                  2,
                  "",
                  "page_check_bench: unknown option --bogus"},
        UsageCase{"PageCheckBenchNotANumber",
                  "page_check_bench.mjs",
                  {"x"},
                  2,
                  "",
                  "page_check_bench: not a number of rounds: x"},
        UsageCase{"PageCheckBenchNoRounds",
                  "page_check_bench.mjs",
                  {"0"},
                  2,
                  "",
                  "page_check_bench: not a number of rounds: 0"},
        UsageCase{"PageCheckBenchExtraOperand",
                  "page_check_bench.mjs",
                  {"3", "4"},
                  2,
                  "",
                  "page_check_bench: one ROUNDS at most, not 2 arguments"},
        UsageCase{"PageScaleBenchHelp",
                  "page_scale_bench.mjs",
                  {"-h"},
                  0,
                  "usage: node bench/page_scale_bench.mjs [COUNT...]",
                  ""},
        UsageCase{"PageScaleBenchUnknownOption",
                  "page_scale_bench.mjs",
                  {"1000", "--bogus"},
                  2,
                  "",
                  "page_scale_bench: unknown option --bogus"},
        UsageCase{"PageScaleBenchNotACount",
                  "page_scale_bench.mjs",
                  {"1000", "5k"},
                  2,
                  "",
                  "page_scale_bench: not a count of files: 5k"}),
    [](const auto& info) { return std::string(info.param.name); });

// The arguments that are good still do their work: the shapes written at
// scale 1, and each measured.
TEST(LoadCost, WritesAndMeasuresItsShapes) {
  const Scratch folder;
  // Element 0 is the whole command here, as load_cost is a compiled program. "shapes" is relative,
  // so it lands in the scratch folder, where the loop below looks for it.
  const Result write =
      run_program({program("load_cost")[0], "write", "shapes", "1"}, {.directory = folder.path()});
  EXPECT_EQ(write.status, 0) << write.err;
  // This list is the next command line: the program first, then one operand for each file found.
  std::vector<std::string> files{program("load_cost")[0]};
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.path() / "shapes"))
    files.push_back(entry.path().string());
  // Size 1 would mean that only the program's own path is there. Going on would run load_cost
  // without operands, which is a usage error, and hide that nothing was written.
  ASSERT_GT(files.size(), 1u);
  const Result measure = run_program(files, {.directory = folder.path()});
  EXPECT_EQ(measure.status, 0) << measure.err;
  // One line of output per file; the 1 taken off is the program's path, so three files make a list
  // of four and must give three lines.
  EXPECT_EQ(lines(measure.out).size(), files.size() - 1) << measure.out;
  EXPECT_EQ(measure.err, "");
}

}  // namespace
}  // namespace oza::testing
