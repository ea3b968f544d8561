// Loads generated model files beside their floor: the same file's bytes read
// with one read into one fresh buffer, in the same iteration. Reports load /
// floor, and the memory that a load takes at its peak beyond the data block,
// as a share of the file's size. The Process rows time, from outside, what a
// modder waits for: `mdltool check FILE` beside a process that only reads
// FILE into a fresh buffer.
//
//   model_load_bench [BENCHMARK OPTIONS]   runs the benchmarks
//   model_load_bench --write-files DIR     writes each file that they load into
//                                          DIR, named after its benchmark
//                                          (Large/64MiB: Large-64MiB.sa2mdl)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bench_usage.h"
#include "costly_files.h"
#include "model_file_reader.h"
#include "model_generator.h"
#include "model_writer.h"

namespace oza::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct GeneratedFile {
  std::string path;
  std::size_t size;
};

// The files made so far, by shape; removed when the program ends.
class GeneratedFiles {
 public:
  ~GeneratedFiles() {
    for (const auto& [shape, file] : files_)
      std::filesystem::remove(file.path);
  }

  // The file that `make` writes, made once for each `key`.
  const GeneratedFile& get(const std::string& key,
                           const std::function<std::vector<std::uint8_t>()>& make) {
    auto found = files_.find(key);
    if (found != files_.end())
      return found->second;
    const std::vector<std::uint8_t> bytes = make();
    std::string path =
        std::filesystem::temp_directory_path() /
        ("oza_bench_" + std::to_string(getpid()) + "_" + std::to_string(files_.size()));
    write_bytes(path, bytes);
    return files_.emplace(key, GeneratedFile{std::move(path), bytes.size()}).first->second;
  }

 private:
  std::map<std::string, GeneratedFile> files_;
};

GeneratedFiles generated_files;

std::string shape_key(const ModelShape& shape) {
  return std::to_string(shape.format) + "/" + std::to_string(shape.nodes) + "/" +
         std::to_string(shape.labels);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor: the file's bytes read with one read into one fresh buffer, as
// fresh as the reader's data block, with huge pages advised or not. Returns
// the seconds that it took, or a negative value when the file cannot be read.
double read_floor(const GeneratedFile& file, bool huge_pages) {
  const Clock::time_point start = Clock::now();
  void* buffer =
      mmap(nullptr, file.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED)
    return -1;
  if (huge_pages)
    madvise(buffer, file.size, MADV_HUGEPAGE);
  const int fd = open(file.path.c_str(), O_RDONLY);
  const ssize_t got = fd < 0 ? -1 : read(fd, buffer, file.size);
  if (fd >= 0)
    close(fd);
  const double seconds = seconds_since(start);
  munmap(buffer, file.size);
  return got == static_cast<ssize_t>(file.size) ? seconds : -1;
}

// A line of /proc/self/status, in KiB.
long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key))
      return std::stol(line.substr(std::strlen(key)));
  }
  return -1;
}

constexpr std::string_view kMemoryProbe = "--memory-probe";

// Run as `model_load_bench --memory-probe FILE`, in a process of its own:
// prints the most memory that loading FILE takes beyond its data block, in
// bytes. A first load brings in what any load needs only once (code pages,
// the stream's locale) and gives its memory back, so that every page that the
// measured load touches counts: data block, relocated set, chunk list,
// labels, stream buffers, all of it.
int probe_memory(const std::string& path) {
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // large blocks mapped, and unmapped when freed
  { const ModelFileReader first(path); }
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before = status_kib("VmRSS:");
  const ModelFileReader reader(path);
  const long peak = status_kib("VmHWM:");
  if (before < 0 || peak < 0 || reader.root == nullptr)
    return 1;
  std::printf("%.0f\n", (peak - before) * 1024.0 - reader.data_block_size());
  return 0;
}

// The probe above, on `file`; -1 when it fails.
double peak_memory_beyond_block(const GeneratedFile& file) {
  const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " " +
                              std::string(kMemoryProbe) + " " + file.path;
  FILE* probe = popen(command.c_str(), "r");
  if (probe == nullptr)
    return -1;
  double beyond = -1;
  const bool printed = std::fscanf(probe, "%lf", &beyond) == 1;
  return pclose(probe) == 0 && printed ? beyond : -1;
}

constexpr std::string_view kReadOnce = "--read-once";

// Run as `model_load_bench --read-once FILE`: the floor of a process that
// loads FILE, which reads it with one read into one fresh buffer and ends.
int read_once(const std::string& path) {
  std::error_code error;
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(path, error));
  return !error && read_floor(GeneratedFile{path, size}, false) >= 0 ? 0 : 1;
}

// Runs `arguments` as a process of its own, its output thrown away, and
// returns the seconds from its start to its end; -1 when it did not end with
// status 0.
double process_seconds(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const Clock::time_point start = Clock::now();
  pid_t child;
  int status = -1;
  const bool ran = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                   waitpid(child, &status, 0) == child;
  const double seconds = seconds_since(start);
  posix_spawn_file_actions_destroy(&actions);
  return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

#ifdef OZA_MDLTOOL
// `mdltool check` on the generated file of `shape`, beside the floor
// process, the two in turn in each iteration.
void check_beside_floor(benchmark::State& state, const ModelShape& shape) {
  const GeneratedFile& file =
      generated_files.get(shape_key(shape), [&] { return generated_model_file(shape); });
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  double floor_seconds = 0;
  double check_seconds = 0;
  for (auto _ : state) {
    const double floor = process_seconds({self, std::string(kReadOnce), file.path});
    const double check = process_seconds({OZA_MDLTOOL, "check", file.path});
    if (floor < 0 || check < 0) {
      state.SkipWithError("the floor or mdltool check failed");
      return;
    }
    floor_seconds += floor;
    check_seconds += check;
    state.SetIterationTime(check);
  }
  state.counters["file_MiB"] = static_cast<double>(file.size) / (1 << 20);
  state.counters["floor_ms"] = floor_seconds / static_cast<double>(state.iterations()) * 1e3;
  state.counters["check_per_floor"] = check_seconds / floor_seconds;
}
#endif

// Loads the file that `make` writes, made once for `key`; `nodes` is how many
// nodes it holds, for the report.
void load_beside_floor(benchmark::State& state, const std::string& key,
                       const std::function<std::vector<std::uint8_t>()>& make,
                       std::uint32_t nodes) {
  const GeneratedFile& file = generated_files.get(key, make);
  double floor_seconds = 0;
  double huge_floor_seconds = 0;
  double load_seconds = 0;
  for (auto _ : state) {
    const double floor = read_floor(file, false);
    const double huge_floor = read_floor(file, true);
    if (floor < 0 || huge_floor < 0) {
      state.SkipWithError("the generated file cannot be read");
      return;
    }
    floor_seconds += floor;
    huge_floor_seconds += huge_floor;

    const Clock::time_point start = Clock::now();
    auto reader = std::make_unique<ModelFileReader>(file.path);
    const double load = seconds_since(start);
    if (reader->root == nullptr || reader->problem) {
      state.SkipWithError("the generated file did not load whole");
      return;
    }
    load_seconds += load;
    state.SetIterationTime(load);
  }

  const double beyond = peak_memory_beyond_block(file);
  if (beyond < 0) {
    state.SkipWithError("the load's memory cannot be measured");
    return;
  }
  const auto iterations = static_cast<double>(state.iterations());
  const auto file_size = static_cast<double>(file.size);
  state.counters["file_MiB"] = file_size / (1 << 20);
  state.counters["nodes"] = nodes;
  state.counters["floor_ms"] = floor_seconds / iterations * 1e3;
  state.counters["load_per_floor"] = load_seconds / floor_seconds;
  state.counters["load_per_huge_floor"] = load_seconds / huge_floor_seconds;
  state.counters["beyond_block_KiB"] = beyond / 1024;
  state.counters["beyond_block_%"] = beyond / file_size * 100;
}

void load_generated(benchmark::State& state, const ModelShape& shape) {
  load_beside_floor(
      state, shape_key(shape), [&] { return generated_model_file(shape); }, shape.nodes);
}

// A file of a costly shape (support/costly_files.h): twice the scale is twice
// the file, so a load whose time grows linearly takes twice as long.
void load_costly(benchmark::State& state, CostlyShape shape, std::uint32_t scale) {
  load_beside_floor(
      state, std::string(costly_shape_name(shape)) + "/" + std::to_string(scale),
      [&] { return costly_file(shape, scale); }, 1);
}

constexpr std::string_view kWriteFiles = "--write-files";

// Writes the files of benchmark_files() into `directory`, so that another
// build's tools can be timed on the very same bytes.
int write_files(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  for (const BenchmarkFile& file : benchmark_files()) {
    std::string name = file.name;
    std::replace(name.begin(), name.end(), '/', '-');
    const std::filesystem::path path = directory / (name + ".sa2mdl");
    write_bytes(path.string(), generated_model_file(file.shape));
    std::printf("%s\n", path.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace oza::bench

int main(int argc, char** argv) {
  using namespace oza;
  static constexpr bench::Usage kUsage{
      "model_load_bench",
      "usage: model_load_bench [BENCHMARK OPTIONS]   runs the benchmarks\n"
      "       model_load_bench --write-files DIR     writes the files that they load into DIR\n"};
  if (argc == 3 && argv[1] == bench::kMemoryProbe)
    return bench::probe_memory(argv[2]);
  if (argc == 3 && argv[1] == bench::kReadOnce)
    return bench::read_once(argv[2]);
  if (argc >= 2 && argv[1] == bench::kWriteFiles && !bench::asks_for_help(argc, argv)) {
    if (argc != 3)
      return bench::bad_arguments(kUsage, "--write-files takes one directory");
    try {
      return bench::write_files(argv[2]);
    } catch (const std::exception& error) {
      return bench::bad_arguments(kUsage, error.what());
    }
  }
  if (const std::optional<int> status = bench::initialize_benchmarks(kUsage, &argc, argv))
    return *status;

  for (const bench::BenchmarkFile& file : bench::benchmark_files()) {
    const bool chao_sized = file.name.starts_with("Chao/");
    benchmark::RegisterBenchmark(file.name.c_str(), bench::load_generated, file.shape)
        ->UseManualTime()
        ->Unit(chao_sized ? benchmark::kMicrosecond : benchmark::kMillisecond);
  }

#ifdef OZA_MDLTOOL
  for (const bench::BenchmarkFile& file : bench::benchmark_files()) {
    if (file.name.starts_with("Large/")) {
      benchmark::RegisterBenchmark(("Process/" + file.name).c_str(), bench::check_beside_floor,
                                   file.shape)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
#endif

  for (const CostlyShape shape : kCostlyShapes) {
    for (const std::uint32_t scale : {32, 64}) {
      benchmark::RegisterBenchmark(
          ("Costly/" + std::string(costly_shape_name(shape)) + "/" + std::to_string(scale)).c_str(),
          bench::load_costly, shape, scale)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
