#pragma once
// Starts a built program as a user would, without a shell in between, and
// keeps what it wrote and how it ended: for the tests of the command-line
// tools.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oza::testing {

struct Result {
  int status;  // the exit status, or 128 + the signal that ended the program
  std::string out;
  std::string err;
  long peak_kib = 0;  // the largest resident set, as the kernel counted it
};

// Where the program's standard output goes.
enum class Output {
  Captured,  // into Result::out
  Full,      // /dev/full, where every write fails
  Closed,    // nowhere: descriptor 1 is not open
  // a pipe whose reader has gone, SIGPIPE ignored as some shells and
  // services leave it, so that every write fails with EPIPE
  ClosedPipe,
};

struct RunOptions {
  std::filesystem::path directory = {};                 // where it runs; empty: here
  std::map<std::string, std::string> environment = {};  // set on top of this process's
  Output output = Output::Captured;
  // When given, the program runs in a process group of its own and gets
  // interrupt_signal sent to that group after this long, as a terminal sends
  // SIGINT on Ctrl-C and SIGHUP when it closes.
  std::optional<std::chrono::milliseconds> interrupt_after = std::nullopt;
  int interrupt_signal = SIGINT;
};

// Runs `command` (the program's path, then its arguments) with an empty
// standard input and waits for it to end. A run that hangs is ended after a
// minute by SIGALRM. A program that cannot be started ends with status 127
// and says so on its error stream. Throws std::system_error when the run
// cannot be set up (no process, no file to capture its output in).
Result run_program(const std::vector<std::string>& command, const RunOptions& options = {});

// `text` split into lines without their '\n'. A text whose last line lacks its
// '\n' gets the line "(no newline at the end)" after it, so that comparing
// lines compares the whole text.
std::vector<std::string> lines(const std::string& text);

}  // namespace oza::testing
