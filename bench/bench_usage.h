#pragma once
// How the benchmark programs answer their command line: --help prints the
// usage on standard output and exits 0; a bad argument is said in one line on
// the error stream, the usage after it, with exit status 2.

#include <optional>
#include <string_view>

namespace oza::bench {

inline constexpr int kBadArguments = 2;

// What a program is called and how it is run: "usage: load_cost FILE...".
struct Usage {
  std::string_view program;
  std::string_view text;  // the usage lines, each ending in '\n'
};

// Whether an argument is --help or -h.
bool asks_for_help(int argc, char** argv);
// Prints the usage on standard output and returns 0.
int print_usage(const Usage& usage);
// "PROGRAM: WHY" and the usage on the error stream; returns kBadArguments.
int bad_arguments(const Usage& usage, std::string_view why);

// Google Benchmark's Initialize, its --help showing `usage` before the
// library's own options. Nothing when the benchmarks are to run; otherwise
// the exit status: 0 once the help is printed, kBadArguments once
// bad_arguments() has said that an argument is left that neither the program
// nor the library takes.
std::optional<int> initialize_benchmarks(const Usage& usage, int* argc, char** argv);

}  // namespace oza::bench
