// What a load of each file costs: bytes that the reader keeps per file byte
// (counted by the replacement operator new, by requested size; the data
// block's mapping aside) and the load's time, the best of five.
//
//   load_cost write DIR SCALE...  writes each costly shape at each scale into DIR
//   load_cost FILE...             loads each file and prints its cost

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "allocation_failure.h"
#include "costly_files.h"
#include "model_file_reader.h"
#include "model_writer.h"

namespace {

int write_shapes(const std::filesystem::path& directory, int count, char** scales) {
  std::filesystem::create_directories(directory);
  for (int i = 0; i < count; ++i) {
    const auto scale = static_cast<std::uint32_t>(std::stoul(scales[i]));
    for (const oza::CostlyShape shape : oza::kCostlyShapes) {
      const std::string name =
          std::string(oza::costly_shape_name(shape)) + "-" + scales[i] + ".sa2mdl";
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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "write")
    return write_shapes(argv[2], argc - 3, argv + 3);
  int status = argc > 1 ? 0 : 2;
  for (int i = 1; i < argc; ++i)
    status |= measure(argv[i]);
  return status;
}
