#include "bench_usage.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <string>

namespace oza::bench {

namespace {

// Initialize takes a plain function for its help: the usage it shows is
// kept here.
constinit const Usage* shown_usage = nullptr;

void print_help() {
  std::cout << shown_usage->text << "\nBenchmark options:\n" << std::flush;
  benchmark::PrintDefaultHelp();
}

}  // namespace

bool asks_for_help(int argc, char** argv) {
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
  shown_usage = &usage;
  if (asks_for_help(*argc, argv)) {
    print_help();
    return 0;
  }
  // The library prints the help itself for its own spelling, -help.
  benchmark::Initialize(argc, argv, print_help);
  if (*argc > 1)
    return bad_arguments(usage, "unknown argument " + std::string(argv[1]));
  return std::nullopt;
}

}  // namespace oza::bench
