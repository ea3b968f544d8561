// Writes the fuzz targets' seed corpora with the project's own writers: valid
// files of every format for load_model, chunk lists for chunk_list, the
// loader tests' tiny DLL for pe_file.
// Usage: make_fuzz_seeds CORPUS_DIR (fuzz/corpus in the source tree).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "model_writer.h"
#include "tiny_dll.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes chunk_list_of(const Bytes& file) {
  std::uint32_t offset;
  std::memcpy(&offset, file.data() + offsetof(oza::FileHeader, chunk_list_offset), sizeof offset);
  return {file.begin() + offset, file.end()};
}

Bytes words(std::initializer_list<std::uint32_t> values) {
  Bytes bytes;
  for (std::uint32_t value : values)
    oza::append_u32(bytes, value);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace oza;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const fs::path files = fs::path(argv[1]) / "load_model";
  const fs::path chunks = fs::path(argv[1]) / "chunk_list";
  const fs::path dlls = fs::path(argv[1]) / "pe_file";
  fs::create_directories(files);
  fs::create_directories(chunks);
  fs::create_directories(dlls);

  const std::pair<ModelFormat, std::string> formats[] = {
      {FormatSa1, "sa1"}, {FormatSa2, "sa2"}, {FormatSa2b, "sa2b"}};
  for (const auto& [format, name] : formats) {
    write_bytes(files / ("rich-" + name), rich_model_file(format));
    write_bytes(files / ("sample-" + name), sample_model_file(format, "Seed"));
  }

  // 26 nodes whose child and sibling both lead to the next: 2^26 - 1 reads,
  // just under the limit, so that mutations find both sides of it.
  ModelWriter doubling(FormatSa2);
  const std::uint32_t first = doubling.reserve(26 * sizeof(ObjectNode));
  for (std::uint32_t i = 0; i + 1 < 26; ++i) {
    const auto node = static_cast<std::uint32_t>(first + i * sizeof(ObjectNode));
    doubling.set_child(node, node + sizeof(ObjectNode));
    doubling.set_sibling(node, node + sizeof(ObjectNode));
  }
  doubling.set_root(first);
  write_bytes(files / "doubling-chain-sa2", doubling.bytes());

  write_bytes(chunks / "rich", chunk_list_of(rich_model_file(FormatSa2)));
  write_bytes(chunks / "sample", chunk_list_of(sample_model_file(FormatSa2b, "Seed")));
  write_bytes(chunks / "end-only", chunk_list_of(ModelWriter(FormatSa2).bytes()));
  // Names that start before the chunk list, which the reader takes from the
  // file as stored: in the header, in the data block, and in the run without a
  // zero byte that ends the block, running on into the chunk list.
  const auto front = static_cast<std::uint32_t>(file_with_chunk_list({}).size());
  const std::uint32_t payload = front + 8;
  ModelWriter back(FormatSa2);
  back.add_chunk(kAnimationTag,
                 words({4 - payload, kDataBlockOffset - payload,
                        front - kChunkListFrontRun - payload, front - 10 - payload, kListEnd}));
  write_bytes(chunks / "names-before-list", chunk_list_of(back.bytes()));

  write_bytes(dlls / "tiny.dll", testing::tiny_dll());
  return 0;
}
