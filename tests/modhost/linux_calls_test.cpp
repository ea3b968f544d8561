// modhost run on DLLs that reach past the stand-in Windows to Linux
// (linux_calls.c): where the kernel applies the child's system call filter,
// each is ended in one line that names the call; where none applies (under
// qemu-i386), a signal that the DLL sends modhost is still answered, and
// the rows that only the filter holds are skipped.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "filter_probe.h"
#include "owned_processes.h"
#include "pe_file.h"
#include "run_program.h"

namespace oza::testing {
namespace {

struct LinuxCallRow {
  std::string dll;                   // linux_calls.c's function, or signal_modhost_SIGNAL
  std::vector<std::string> options;  // after "run --dll=PATH"
  // What the one line says after "modhost: the DLL PATH ", as a regular
  // expression, where the kernel applies the filter; where it applies none.
  // An empty one: the row is skipped there.
  std::string filtered;
  std::string unfiltered = {};
};
void PrintTo(const LinuxCallRow& row, std::ostream* os) {
  *os << row.dll;
}

// The refusal of the DLL's own call `name` (`number`) in Init.
std::string refused(const std::string& dll, const char* name, long number) {
  return "made a Linux system call \\(" + std::string(name) + ", number " + std::to_string(number) +
         "\\) at " + dll + "\\.dll\\+0x[0-9A-F]+ \\(\\.text\\) during Init";
}
// The refusal of a call through the vDSO, whose code is no part of the image.
std::string refused_in_the_vdso(const char* name, long number) {
  return "made a Linux system call \\(" + std::string(name) + ", number " + std::to_string(number) +
         "\\) at 0x[0-9A-F]+ \\(outside the image\\) during Init";
}
// A DLL that sends modhost `signal`: the line where no filter applies.
LinuxCallRow signal_row(const char* signal, std::string unfiltered) {
  const std::string dll = std::string("signal_modhost_") + signal;
  return {.dll = dll,
          .options = {"--time-limit=2"},
          .filtered = refused(dll, "getppid", SYS_getppid),
          .unfiltered = std::move(unfiltered)};
}

class LinuxCalls : public OwnedProcessesTest, public ::testing::WithParamInterface<LinuxCallRow> {};

TEST_P(LinuxCalls, EndTheRunInOneLine) {
  const LinuxCallRow& row = GetParam();
  const bool filtered = kernel_filters_system_calls();
  const std::string& ends = filtered ? row.filtered : row.unfiltered;
  if (ends.empty())
    GTEST_SKIP() << kNoFilterHere;

  const std::string path = std::string(LINUX_CALL_DLLS) + "/" + row.dll + ".dll";
  std::vector<std::string> command;
  if (std::string(MODHOST_EMULATOR) != "")
    command.push_back(MODHOST_EMULATOR);
  command.insert(command.end(), {MODHOST, "run", "--dll=" + path});
  command.insert(command.end(), row.options.begin(), row.options.end());
  const auto start = std::chrono::steady_clock::now();
  const Result run = run_program(command, {.environment = {{"TMPDIR", tmp().string()}}});
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, ::testing::MatchesRegex("modhost: the DLL " + path + " " + ends + "\n"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp())) << "modhost left temporary files behind";
  EXPECT_LT(took, std::chrono::seconds(5));  // within the time limit of 2 s, where one is given
  expect_no_process_left();
}

const std::string kSent = "sent modhost ";

INSTANTIATE_TEST_SUITE_P(
    Modhost, LinuxCalls,
    ::testing::Values(
        LinuxCallRow{
            "forge_the_findings", {}, refused("forge_the_findings", "fstat64", SYS_fstat64)},
        LinuxCallRow{
            "put_the_pipe_on_stdout", {}, refused("put_the_pipe_on_stdout", "dup2", SYS_dup2)},
        LinuxCallRow{"write_to_modhost_stdout",
                     {},
                     refused("write_to_modhost_stdout", "getppid", SYS_getppid)},
        LinuxCallRow{"fork_a_grandchild_of_its_own_session",
                     {},
                     refused("fork_a_grandchild_of_its_own_session", "fork", SYS_fork)},
        LinuxCallRow{"join_modhost_group_and_loop",
                     {"--time-limit=2"},
                     refused("join_modhost_group_and_loop", "getppid", SYS_getppid),
                     "ran past the time limit of 2 s during Init"},
        LinuxCallRow{"outlive_modhost", {}, refused("outlive_modhost", "prctl", SYS_prctl)},
        signal_row("SIGKILL", ""), signal_row("SIGUSR1", kSent + "SIGUSR1 during Init"),
        signal_row("SIGPIPE", kSent + "SIGPIPE during Init"),
        signal_row("SIGQUIT", kSent + "SIGQUIT during Init"),
        signal_row("SIGALRM", kSent + "SIGALRM during Init"), signal_row("SIGSTOP", ""),
        signal_row("SIGTSTP", kSent + "SIGTSTP during Init"),
        // Not an i386 call: the child is killed before any handler runs.
        LinuxCallRow{"call_linux_in_64_bits", {}, "made a Linux system call during Init"},
        LinuxCallRow{
            "call_an_unknown_number", {}, refused("call_an_unknown_number", "unknown", 1000)},
        LinuxCallRow{"getppid_through_the_vdso", {}, refused_in_the_vdso("getppid", SYS_getppid)},
        LinuxCallRow{"take_sigsys_through_the_vdso",
                     {},
                     refused_in_the_vdso("rt_sigaction", SYS_rt_sigaction)},
        LinuxCallRow{"ask_about_sigusr2_then_getpid",
                     {},
                     refused("ask_about_sigusr2_then_getpid", "getpid", SYS_getpid)},
        LinuxCallRow{"signal_itself_through_the_vdso",
                     {},
                     "was killed by SIGUSR1 during Init",
                     "was killed by SIGUSR1 during Init"},
        LinuxCallRow{
            "signal_init_through_the_vdso", {}, refused_in_the_vdso("tgkill", SYS_tgkill)}),
    [](const auto& info) { return info.param.dll; });

// The place is the instruction that made the call, to the byte: here the
// one that the DLL exports as system_call_place.
TEST_F(OwnedProcessesTest, TheLineNamesTheInstructionThatMadeTheCall) {
  if (!kernel_filters_system_calls())
    GTEST_SKIP() << kNoFilterHere;
  const std::string path = std::string(LINUX_CALL_DLLS) + "/getpid_at_an_exported_place.dll";
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  const std::uint32_t place = host::parse_pe_file(bytes).exports.at("system_call_place");
  char rva[16];
  std::snprintf(rva, sizeof rva, "0x%X", place);

  std::vector<std::string> command;
  if (std::string(MODHOST_EMULATOR) != "")
    command.push_back(MODHOST_EMULATOR);
  command.insert(command.end(), {MODHOST, "run", "--dll=" + path});
  const Result run = run_program(command, {.environment = {{"TMPDIR", tmp().string()}}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "modhost: the DLL " + path +
                         " made a Linux system call (getpid, number 20) at "
                         "getpid_at_an_exported_place.dll+" +
                         rva + " (.text) during Init\n");
  EXPECT_TRUE(std::filesystem::is_empty(tmp())) << "modhost left temporary files behind";
  expect_no_process_left();
}

}  // namespace
}  // namespace oza::testing
