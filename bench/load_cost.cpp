// What a load of each file costs: bytes that the reader keeps per file byte
// (counted by the replacement operator new, by requested size; the data
// block's mapping aside) and the load's time, the best of five.
//
//   load_cost write DIR SCALE...  writes each costly shape at each scale into DIR
//   load_cost FILE...             loads each file and prints its cost

#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "allocation_failure.h"
#include "bench_usage.h"
#include "costly_files.h"
#include "model_file_reader.h"
#include "model_writer.h"

namespace {

int write_shapes(const std::filesystem::path& directory, const std::vector<std::uint32_t>& scales) {
  std::filesystem::create_directories(directory);
  for (const std::uint32_t scale : scales) {
    for (const oza::CostlyShape shape : oza::kCostlyShapes) {
      const std::string name =
          std::string(oza::costly_shape_name(shape)) + "-" + std::to_string(scale) + ".sa2mdl";
      oza::write_bytes((directory / name).string(), oza::costly_file(shape, scale));
    }
  }
  return 0;
}

int measure(const char* path) {
  const auto file_size = static_cast<double>(std::filesystem::file_size(path));
  double best = 1e9;
  double kept = 0;
  bool loaded = true;
  for (int i = 0; i < 5; ++i) {
    const std::size_t before = oza::testing::live_bytes();
    const auto start = std::chrono::steady_clock::now();
    auto reader = std::make_unique<oza::ModelFileReader>(path);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
    // A 32-bit build's data block is an ordinary array, which operator new counts.
    const std::size_t block = sizeof(void*) == 4 ? reader->data_block_size() : 0;
    kept = static_cast<double>(oza::testing::live_bytes() - before - sizeof(oza::ModelFileReader) -
                               block);
    loaded = loaded && reader->root != nullptr && !reader->problem;
  }
  std::printf("%s\t%.0f bytes\t%.2f kept per file byte\t%.2f ms%s\n",
              std::filesystem::path(path).filename().c_str(), file_size, kept / file_size, best,
              loaded ? "" : "\tnot loaded whole");
  return loaded ? 0 : 1;
}

constexpr oza::bench::Usage kUsage{
    "load_cost",
    "usage: load_cost write DIR SCALE...   writes each costly shape at each scale into DIR\n"
    "       load_cost FILE...              loads each file and prints its cost\n"};

// A scale of 1 or more, in decimal; nothing for any other text.
std::optional<std::uint32_t> scale_of(std::string_view text) {
  std::uint32_t scale{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), scale);
  if (error != std::errc() || end != text.data() + text.size() || scale == 0)
    return std::nullopt;
  return scale;
}

int run(const std::vector<std::string_view>& arguments) {
  using oza::bench::bad_arguments;
  if (arguments.empty())
    return bad_arguments(kUsage, "no file given");
  for (const std::string_view argument : arguments) {
    if (argument.starts_with("-"))
      return bad_arguments(kUsage, "unknown option " + std::string(argument));
  }
  if (arguments.front() == "write") {
    if (arguments.size() < 3)
      return bad_arguments(kUsage, "write takes a directory and one scale or more");
    std::vector<std::uint32_t> scales;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
      const std::optional<std::uint32_t> scale = scale_of(arguments[i]);
      if (!scale)
        return bad_arguments(kUsage, "not a scale: " + std::string(arguments[i]));
      scales.push_back(*scale);
    }
    return write_shapes(arguments[1], scales);
  }
  // Every file is looked at before any is measured, so that a wrong path
  // ends the run at once.
  for (const std::string_view file : arguments) {
    if (!std::ifstream(std::string(file), std::ios::binary).is_open())
      return bad_arguments(kUsage, "cannot read " + std::string(file));
  }
  int status = 0;
  for (const std::string_view file : arguments)
    status |= measure(std::string(file).c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (oza::bench::asks_for_help(argc, argv))
    return oza::bench::print_usage(kUsage);
  try {
    return run({argv + 1, argv + argc});
  } catch (const std::exception& error) {
    // A directory or file that cannot be written, or one gone since it was
    // looked at.
    return oza::bench::bad_arguments(kUsage, error.what());
  }
}
