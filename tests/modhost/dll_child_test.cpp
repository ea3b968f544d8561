// The DLL's child process and the pipe it hands its findings over, with a
// stand-in for the DLL: code run in the child that writes the frames of its
// choosing down the pipe, as a DLL's code can, since it runs in the process
// that holds the pipe's write end. Each row says the one line that modhost
// gives, or what it takes when the run goes through.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dll_child.h"
#include "leftover_processes.h"
#include "mod_report.h"
#include "report_wire.h"

namespace oza::modhost {
namespace {

using namespace std::chrono_literals;

// The frames' kinds, as the child writes them.
enum Kind : std::uint8_t {
  kStage = 1,
  kFindings,
  kError,
  kFault,
  kTrap,
  kEnd,
  kBadArgument,
  kSystemCall
};

std::string frame_with_length(std::uint8_t kind, std::uint32_t length, std::string_view payload) {
  std::string bytes{static_cast<char>(kind), static_cast<char>(length),
                    static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                    static_cast<char>(length >> 24)};
  return bytes.append(payload);
}
std::string frame(std::uint8_t kind, std::string_view payload = {}) {
  return frame_with_length(kind, static_cast<std::uint32_t>(payload.size()), payload);
}
std::string stage(std::uint8_t value) {
  return frame(kStage, std::string(1, static_cast<char>(value)));
}

// The descriptors that are pipes open for writing only.
std::vector<int> write_only_pipes() {
  std::vector<int> found;
  for (int descriptor = 3; descriptor < 1024; ++descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode) &&
        (fcntl(descriptor, F_GETFL) & O_ACCMODE) == O_WRONLY)
      found.push_back(descriptor);
  }
  return found;
}
// Those that the test process had before the child started.
std::vector<int> pipes_before;

// In the child: the pipe to modhost, found as a DLL would find it, the one
// pipe open for writing only that is new. Ends the child with status 98 when
// there is none, 99 when there are more.
int the_pipe() {
  std::vector<int> found = write_only_pipes();
  std::erase_if(found,
                [](int descriptor) { return std::ranges::count(pipes_before, descriptor) > 0; });
  if (found.size() > 1)
    _exit(99);
  if (found.empty())
    _exit(98);
  return found.front();
}

void write_to_the_pipe(std::string_view bytes) {
  const int pipe = the_pipe();
  while (!bytes.empty()) {
    const ssize_t written = ::write(pipe, bytes.data(), bytes.size());
    if (written <= 0)
      _exit(97);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

[[noreturn]] void hang() {
  for (;;)
    pause();
}

// Child work that writes `bytes`, then returns (the child then sends its end
// frame and exits with 0) or, given `status`, exits with it at once.
std::function<void()> writes(std::string bytes, std::optional<int> status = std::nullopt) {
  return [bytes, status] {
    write_to_the_pipe(bytes);
    if (status)
      _exit(*status);
  };
}

const std::string kDll = "my.dll";
const std::string kGarbled =
    "the DLL my.dll garbled the findings that its process hands to modhost";
std::string ended(int status, std::string_view during = "loading") {
  return "the DLL my.dll ended the process (exit status " + std::to_string(status) + ") during " +
         std::string(during);
}

// What a run gave: the findings taken, or the one line.
struct Outcome {
  std::optional<std::string> taken;
  std::string line;
};
Outcome run_apart(const std::function<void()>& work, unsigned time_limit = 20) {
  Outcome outcome;
  pipes_before = write_only_pipes();
  try {
    run_dll_apart(kDll, time_limit, work,
                  [&](std::string_view findings) { outcome.taken.emplace(findings); });
  } catch (const std::runtime_error& error) {
    outcome.line = error.what();
  }
  return outcome;
}

struct FrameCase {
  const char* name;
  std::function<void()> work;  // in the child
  std::string line;            // the one line; empty for a run that goes through
  std::string taken = "";      // the findings taken by a run that goes through
  unsigned time_limit = 20;
};
void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name;
}

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, EndTheRunAsTheyMust) {
  const Outcome outcome = run_apart(GetParam().work, GetParam().time_limit);
  EXPECT_EQ(outcome.line, GetParam().line);
  if (GetParam().line.empty()) {
    ASSERT_TRUE(outcome.taken.has_value());
    EXPECT_EQ(*outcome.taken, GetParam().taken);
  } else {
    EXPECT_FALSE(outcome.taken.has_value());
  }
}

// 1 MiB in all, the end frame's 5 bytes and a header of 5 bytes included.
const std::string kLargestFindings(kChannelCap - 10, 'f');
// A length whose low three bytes each count: 0x010203.
const std::string kFindingsOf0x010203(0x010203, 'g');

INSTANTIATE_TEST_SUITE_P(
    Pipe, Frames,
    ::testing::Values(
        FrameCase{"FindingsThenTheEnd", [] { hand_over("abc"); }, "", "abc"},
        FrameCase{"EmptyFindings", [] { hand_over(""); }, "", ""},
        FrameCase{"NoFindings", [] {}, ended(0)},
        FrameCase{"FindingsAtTheCap", [] { hand_over(kLargestFindings); }, "", kLargestFindings},
        FrameCase{"FindingsOneBytePastTheCap",
                  [] { hand_over(kLargestFindings + "f"); },
                  "the DLL my.dll made its findings pass 1 MiB during loading"},
        FrameCase{"LengthOfThreeBytes", [] { hand_over(kFindingsOf0x010203); }, "",
                  kFindingsOf0x010203},
        // Its fourth byte makes a frame of 16 MiB that never comes whole.
        FrameCase{"LengthOfFourBytes",
                  writes(frame_with_length(kFindings, 0x01000000, "") + frame(kEnd), 0), ended(0)},
        FrameCase{"FindingsTwice", writes(frame(kFindings, "abc") + frame(kFindings, "forged")),
                  kGarbled + " during loading"},
        FrameCase{"FindingsTwiceThenEndAndExit0",
                  writes(frame(kFindings, "abc") + frame(kFindings, "forged") + frame(kEnd), 0),
                  kGarbled + " during loading"},
        FrameCase{"EndWithAPayload", writes(frame(kFindings, "abc") + frame(kEnd, "x"), 0),
                  kGarbled + " during loading"},
        FrameCase{"StageAfterTheEnd",
                  writes(frame(kFindings, "abc") + frame(kEnd) + stage(1), 0),
                  kGarbled + " during loading"},
        FrameCase{"FindingsAfterTheEnd",
                  writes(frame(kEnd) + frame(kFindings, "abc"), 0), kGarbled + " during loading"},
        FrameCase{"TheEndTwice", writes(frame(kFindings, "abc") + frame(kEnd) + frame(kEnd), 0),
                  kGarbled + " during loading"},
        FrameCase{"FindingsWithoutTheEnd", writes(frame(kFindings, "abc"), 0), ended(0)},
        FrameCase{"TheEndThenPastTheTimeLimit",
                  [] {
                    write_to_the_pipe(frame(kFindings, "abc") + frame(kEnd));
                    hang();
                  },
                  "the DLL my.dll ran past the time limit of 1 s during loading", "", 1},
        FrameCase{"ErrorThenPastTheTimeLimit",
                  [] {
                    write_to_the_pipe(frame(kError, "no room"));
                    hang();
                  },
                  "no room", "", 1},
        FrameCase{"TheEndThenSigusr1",
                  [] {
                    write_to_the_pipe(frame(kFindings, "abc") + frame(kEnd));
                    raise(SIGUSR1);
                  },
                  "the DLL my.dll was killed by SIGUSR1 during loading"},
        FrameCase{"TheEndThenExit3", writes(frame(kFindings, "abc") + frame(kEnd), 3), ended(3)},
        FrameCase{"KindZero", writes(frame(0)), kGarbled + " during loading"},
        FrameCase{"KindPastTheLastKind", writes(frame(kSystemCall + 1)),
                  kGarbled + " during loading"},
        FrameCase{"StageDetach", writes(stage(5), 4), ended(4, "detach")},
        FrameCase{"StagePastDetach", writes(stage(6), 4), kGarbled + " during loading"},
        FrameCase{"StageOfNoByte", writes(frame(kStage), 4), kGarbled + " during loading"},
        FrameCase{"StageOfTwoBytes", writes(frame(kStage, "\x02\x02"), 4),
                  kGarbled + " during loading"},
        FrameCase{"ErrorThenTheEnd",
                  writes(frame(kFindings, "abc") + frame(kError, "no room") + frame(kEnd), 0),
                  "no room"},
        FrameCase{"TheFirstOfTwoLastWords",
                  writes(frame(kError, "first") + frame(kFault, "second"), 1), "first"},
        FrameCase{"Fault", writes(stage(2) + frame(kFault, "SIGTRAP"), 1),
                  "the DLL my.dll faulted during Init: SIGTRAP"},
        FrameCase{"Trap", writes(stage(3) + frame(kTrap, "msvcrt.dll!free why"), 1),
                  "the DLL my.dll was stopped by the stand-in Windows during a call from \"CWE\": "
                  "msvcrt.dll!free why"},
        FrameCase{"BadArgument",
                  writes(stage(2) + frame(kBadArgument, "AddChaoType a record at 0x00000010 "
                                                        "(not readable)"),
                         1),
                  "the DLL my.dll passed AddChaoType a record at 0x00000010 (not readable) "
                  "during Init"},
        FrameCase{"SystemCall",
                  writes(stage(4) + frame(kSystemCall, "(kill, number 37) at my.dll+0x1040 (.text)"),
                         1),
                  "the DLL my.dll made a Linux system call (kill, number 37) at my.dll+0x1040 "
                  "(.text) during an evolution check"},
        FrameCase{"EndWithBadArgument",
                  [] {
                    enter_stage(DllStage::CallFromCwe);
                    end_child_with_bad_argument("HostMessage a message at 0x00000000 (null)");
                  },
                  "the DLL my.dll passed HostMessage a message at 0x00000000 (null) during a call "
                  "from \"CWE\""},
        FrameCase{"EndWithFault",
                  [] {
                    enter_stage(DllStage::EvolutionCheck);
                    end_child_with_fault(SIGSEGV, "SIGSEGV");
                  },
                  "the DLL my.dll faulted during an evolution check: SIGSEGV"},
        FrameCase{"Exception", [] { throw std::runtime_error("no such file"); }, "no such file"},
        FrameCase{"ExceptionOfNoKnownKind", [] { throw 7; },
                  "the DLL's process failed with an exception that is no std::exception"},
        FrameCase{"KilledBySigusr1",
                  [] {
                    enter_stage(DllStage::EntryPoint);
                    raise(SIGUSR1);
                  },
                  "the DLL my.dll was killed by SIGUSR1 during the entry point"},
        // modhost holds back the signals that stop it while it starts the
        // child; the child takes them as any program does.
        FrameCase{"KilledBySigint", [] { raise(SIGINT); },
                  "the DLL my.dll was killed by SIGINT during loading"},
        FrameCase{"KilledBySigterm", [] { raise(SIGTERM); },
                  "the DLL my.dll was killed by SIGTERM during loading"},
        FrameCase{"KilledBySighup", [] { raise(SIGHUP); },
                  "the DLL my.dll was killed by SIGHUP during loading"},
        FrameCase{"KilledByASignalOfNoName", [] { raise(SIGRTMIN + 2); },
                  "the DLL my.dll was killed by signal " + std::to_string(SIGRTMIN + 2) +
                      " during loading"}),
    [](const auto& info) { return std::string(info.param.name); });

// A child of modhost's other than the DLL's that ends meanwhile is not taken
// for the DLL's.
TEST(Pipe, AnotherChildThatEndsIsNotTheDlls) {
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    std::this_thread::sleep_for(200ms);
    _exit(0);
  }
  const Outcome outcome = run_apart([] {
    std::this_thread::sleep_for(800ms);
    hand_over("abc");
  });
  waitpid(other, nullptr, 0);
  EXPECT_EQ(outcome.line, "");
  EXPECT_EQ(outcome.taken, "abc");
}

// Each stage as the line names it.
TEST(Pipe, EachStageIsNamed) {
  const std::pair<DllStage, std::string> stages[] = {
      {DllStage::Loading, "loading"},
      {DllStage::EntryPoint, "the entry point"},
      {DllStage::Init, "Init"},
      {DllStage::CallFromCwe, "a call from \"CWE\""},
      {DllStage::EvolutionCheck, "an evolution check"},
      {DllStage::Detach, "detach"}};
  for (const auto& [stage, words] : stages) {
    EXPECT_EQ(run_apart([stage] {
                enter_stage(stage);
                _exit(5);
              }).line,
              ended(5, words));
  }
}

// The findings of a run with a call of each kind, both texts and both yes/no.
DllRunFindings all_kinds_of_call() {
  const AddChaoTypeReport type{.model_nodes = 3,
                               .texture_list_name = "list",
                               .type_name = "Tiny",
                               .identifier = "cwe_Tiny",
                               .check_name = "CheckTinyEvolution",
                               .raw = "00ff"};
  const RegisterTextureListReport list{"list", {2, 10, true}};
  const RegisterAccessoryReport accessory{.kind = -2,
                                          .model_nodes = std::nullopt,
                                          .texture_list = {1, 0xFFFFFFFF, false},
                                          .attributes = "0011",
                                          .name = "Shoes",
                                          .description = "Only fits",
                                          .result = 0xACC1};
  const AccessoryFollowUpReport follow_up{.value = 0x80000000};
  return {.calls = {type, list, accessory, follow_up}, .opened = {true, false, true}};
}
std::string run_json(const DllRunFindings& findings) {
  RunReport report;
  report.dll = "my.dll";
  report.calls = findings.calls;
  for (const bool opened : findings.opened) {
    FileReport file;
    file.opened = opened;
    report.files.push_back(file);
  }
  return to_json(report).dump();
}

std::vector<CheckAnswer> two_answers() {
  return {{"CheckTorvikEvolution", true, {"Chao evolving: Torvik", "again"}},
          {"CheckPelliEvolution", false, {}}};
}
std::string answers_json(const std::vector<CheckAnswer>& answers) {
  return to_json(EvolveReport{.record = {}, .answers = answers}).dump();
}

// Findings handed over whole come back as they went, in a report's JSON.
TEST(Pipe, FindingsComeBackWhole) {
  const std::string run = encode(all_kinds_of_call());
  const Outcome outcome = run_apart([run] { hand_over(run); });
  ASSERT_TRUE(outcome.taken.has_value()) << outcome.line;
  EXPECT_EQ(run_json(decode_run_findings(*outcome.taken)), run_json(all_kinds_of_call()));
  EXPECT_EQ(answers_json(decode_check_answers(encode(two_answers()))), answers_json(two_answers()));
  EXPECT_EQ(answers_json(decode_check_answers(encode(std::vector<CheckAnswer>{}))),
            answers_json({}));
  // Answers of the fewest bytes each, the last with empty messages: counts
  // that the bytes hold exactly.
  std::vector<CheckAnswer> smallest(8, CheckAnswer{"", false, {}});
  smallest.back().messages = {"", ""};
  EXPECT_EQ(answers_json(decode_check_answers(encode(smallest))), answers_json(smallest));
}

struct BrokenFindings {
  const char* name;
  // The bytes of all_kinds_of_call() or of two_answers(), broken.
  std::function<std::string()> bytes;
  bool answers = false;
};
void PrintTo(const BrokenFindings& c, std::ostream* os) {
  *os << c.name;
}

class BrokenEncodings : public ::testing::TestWithParam<BrokenFindings> {};

// Findings whose bytes do not decode whole end the run as garbled, never
// with a report of what they might have meant.
TEST_P(BrokenEncodings, AreGarbled) {
  const std::string bytes = GetParam().bytes();
  const bool answers = GetParam().answers;
  std::string line;
  try {
    run_dll_apart(
        kDll, 20, [bytes] { hand_over(bytes); },
        [answers](std::string_view findings) {
          if (answers)
            decode_check_answers(findings);
          else
            decode_run_findings(findings);
        });
  } catch (const std::runtime_error& error) {
    line = error.what();
  }
  EXPECT_EQ(line, kGarbled + " during loading");
}

std::string run_bytes() {
  return encode(all_kinds_of_call());
}
std::string answer_bytes() {
  return encode(two_answers());
}
// `bytes` with the 32-bit value at `at` set to `value`.
std::string with_u32(std::string bytes, std::size_t at, std::uint32_t value) {
  return bytes.replace(at, 4, frame_with_length(0, value, "").substr(1));
}
std::string with_byte(std::string bytes, std::size_t at, char value) {
  bytes.at(at) = value;
  return bytes;
}
// Where the first call's yes/no of model_nodes is: after the count and the
// call's kind.
constexpr std::size_t kFirstNodes = 8;
// The list of opened files: its count, then a byte per file, at the end.
std::size_t opened_count(const std::string& bytes) {
  return bytes.size() - 3 - 4;
}

INSTANTIATE_TEST_SUITE_P(
    Pipe, BrokenEncodings,
    ::testing::Values(
        BrokenFindings{"CutShortByOne",
                       [] { return run_bytes().substr(0, run_bytes().size() - 1); }},
        BrokenFindings{"OneByteAfterTheEnd", [] { return run_bytes() + '\0'; }},
        BrokenFindings{"NoBytes", [] { return std::string(); }},
        BrokenFindings{"CallsCountedOneMore", [] { return with_u32(run_bytes(), 0, 5); }},
        BrokenFindings{"CallsCountedPastTheBytes",
                       [] { return with_u32(run_bytes(), 0, 0x40000000); }},
        BrokenFindings{"CallOfNoKnownEntry", [] { return with_u32(run_bytes(), 4, 4); }},
        BrokenFindings{"NodesYesNoOf2", [] { return with_byte(run_bytes(), kFirstNodes, 2); }},
        BrokenFindings{"NodesYesNoOf0xFF",
                       [] { return with_byte(run_bytes(), kFirstNodes, '\xFF'); }},
        BrokenFindings{"TextLongerThanTheBytes",
                       [] { return with_u32(run_bytes(), kFirstNodes + 5, 0xFFFFFFF0); }},
        BrokenFindings{"OpenedYesNoOf2",
                       [] { return with_byte(run_bytes(), run_bytes().size() - 1, 2); }},
        BrokenFindings{"OpenedCountedOneMore",
                       [] { return with_u32(run_bytes(), opened_count(run_bytes()), 4); }},
        BrokenFindings{"AnswersCutShortByOne",
                       [] { return answer_bytes().substr(0, answer_bytes().size() - 1); }, true},
        BrokenFindings{"AnswersWithAByteAfterTheEnd", [] { return answer_bytes() + '\0'; }, true},
        BrokenFindings{"AnswersCountedOneMore", [] { return with_u32(answer_bytes(), 0, 3); },
                       true},
        // The first answer: its check's text, then the yes/no.
        BrokenFindings{"AnswerYesNoOf2", [] { return with_byte(answer_bytes(), 8 + 20, 2); }, true},
        BrokenFindings{"MessagesCountedPastTheBytes",
                       [] { return with_u32(answer_bytes(), 8 + 21, 100); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit bounds the child's whole life: a child still busy at its end is
// ended, one done before it runs through, and 0 sets no limit.
TEST(Pipe, TheTimeLimitAtItsValueAndOnePast) {
  const auto busy = [] {
    std::this_thread::sleep_for(1500ms);
    hand_over("late");
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_apart(busy, 1).line,
            "the DLL my.dll ran past the time limit of 1 s during loading");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(run_apart(busy, 2).taken, "late");
  EXPECT_EQ(run_apart(busy, 0).taken, "late");
}

// A child that forks and waits: its whole process group is ended at the time
// limit.
TEST(Pipe, TheTimeLimitEndsWhatTheChildStarted) {
  oza::testing::adopt_orphans();
  const std::string line = run_apart(
                               [] {
                                 if (fork() == 0) {
                                   for (;;)
                                     pause();
                                 }
                                 for (;;)
                                   pause();
                               },
                               1)
                               .line;
  EXPECT_EQ(line, "the DLL my.dll ran past the time limit of 1 s during loading");
  EXPECT_EQ(oza::testing::end_leftover_children(), 0)
      << "a process of the child's was left running";
}

}  // namespace
}  // namespace oza::modhost
