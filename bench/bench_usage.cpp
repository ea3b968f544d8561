/*
 * Answers help requests and bad arguments for the benchmark programs, handing the library only
 * command lines that don't ask for help.
 */
#include "bench_usage.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <string>

namespace oza::bench {

namespace {

// The usage, then the library's own options, which it prints itself.
void print_help(const Usage& usage) {
  // Flushed so that the usage is out before the library prints its part.
  std::cout << usage.text << "\nBenchmark options:\n" << std::flush;
  benchmark::PrintDefaultHelp();
}

}  // namespace

bool asks_for_help(int argc, char** argv) {
  // Starts past the program's name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h")
      return true;
  }
  return false;
}

int print_usage(const Usage& usage) {
  std::cout << usage.text;
  return 0;
}

int bad_arguments(const Usage& usage, std::string_view why) {
  std::cerr << usage.program << ": " << why << "\n" << usage.text;
  return kBadArguments;
}

std::optional<int> initialize_benchmarks(const Usage& usage, int* argc, char** argv) {
  if (asks_for_help(*argc, argv)) {
    print_help(usage);
    return 0;
  }
  benchmark::Initialize(argc, argv);
  // Initialize removes the options it takes: of "prog --benchmark_filter=x foo", argc 2 and
  // argv[1] "foo" remain.
  if (*argc > 1)
    return bad_arguments(usage, "unknown argument " + std::string(argv[1]));
  return std::nullopt;
}

}  // namespace oza::bench
