// The reader's construction and loading sequence: header, data block, the
// relocation walk (relocation_walk.cpp), then the chunk list (chunks.cpp).

#include "model_file_reader.h"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <limits>
#include <new>
#include <string_view>

#include "byte_view.h"
#include "chunks.h"
#include "data_block.h"
#include "hex.h"
#include "relocation_walk.h"

namespace oza {

namespace {

// Short enough to need no allocation in any standard library we build with:
// libc++ in 32-bit WebAssembly holds at most 10 bytes in a std::string itself
// (libstdc++ 15), and "out of memory" would allocate there and, thrown from a
// noexcept function, end the program.
constexpr std::string_view kOutOfMemory = "no memory";
static_assert(kOutOfMemory.size() <= 10);

// "... no SA1MDL, SA2MDL or SA2BMDL magic", naming the magics in kMagics.
std::string not_a_model_file() {
  std::string names;
  for (std::size_t i = 0; i < kMagics.size(); ++i) {
    if (i != 0)
      names += i + 1 == kMagics.size() ? " or " : ", ";
    const std::array<char, 7>& bytes = kMagics[i].bytes;
    names.append(bytes.data(), std::find(bytes.begin(), bytes.end(), '\0'));
  }
  return "the file is not a model file: it starts with no " + names + " magic";
}

}  // namespace

ModelFileReader::ModelFileReader(const std::string& path, WalkObserver* observer) noexcept {
  try {
    std::ifstream file(path, std::ios::binary);
    if (file.is_open()) {
      Load(file, observer);
    } else {
      Stop(ProblemKind::OpenFailed, std::nullopt, "the file cannot be opened");
    }
  } catch (...) {
    Abandon("no memory to go on with the load");
  }
}

ModelFileReader::ModelFileReader(std::istream& stream, WalkObserver* observer) noexcept {
  try {
    Load(stream, observer);
  } catch (...) {
    Abandon("no memory to go on with the load");
  }
}

// Exhausted memory stops the load and releases all that it took, so that
// the next file loads as if this one had not been tried: the reader keeps
// only its format and why it stopped.
void ModelFileReader::Abandon(const char* why) noexcept {
  root = nullptr;
  relocated.clear();
  DropChunkList();
  std::vector<Block>().swap(owned_blocks);
  data_block_ = nullptr;
  data_block_size_ = 0;
  NoteOutOfMemory(why);
}

// Releases what the chunk list took, its metadata blocks included; the data
// block stays.
void ModelFileReader::DropChunkList() noexcept {
  std::string().swap(author);
  std::string().swap(tool);
  std::string().swap(description);
  decltype(metadata)().swap(metadata);
  decltype(labels_by_address)().swap(labels_by_address);
  decltype(labels_by_name)().swap(labels_by_name);
  decltype(animations)().swap(animations);
  decltype(morphs)().swap(morphs);
  decltype(text_bytes_)().swap(text_bytes_);
  if (owned_blocks.size() > 1)
    owned_blocks.erase(owned_blocks.begin() + 1, owned_blocks.end());
}

// Says why the load stopped in place of anything said before, which no longer
// describes the reader; when even the message finds no memory, a short one
// that needs none.
void ModelFileReader::NoteOutOfMemory(const char* why) noexcept {
  problem.reset();
  try {
    Note(ProblemKind::AllocationFailed, std::nullopt, why);
  } catch (...) {
    problem.reset();
    problem = LoadProblem{ProblemKind::AllocationFailed, std::nullopt, std::string(kOutOfMemory)};
  }
}

std::uint32_t ModelFileReader::relocation_base() const {
  // The block lies below 4 GiB (data_block.h), so its address fits 32 bits.
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data_block_)) -
         kDataBlockOffset;
}

bool ModelFileReader::Stop(ProblemKind kind, std::optional<std::uint32_t> offset,
                           std::string message) {
  root = nullptr;
  Note(kind, offset, std::move(message));
  return false;
}

void ModelFileReader::Note(ProblemKind kind, std::optional<std::uint32_t> offset,
                           std::string message) {
  if (!problem)
    problem = LoadProblem{kind, offset, std::move(message)};
}

void ModelFileReader::ReadChunkList(std::istream& stream, std::uint32_t base,
                                    WalkObserver* observer) {
  ChunkList chunks(*this, stream, chunk_list_offset_, file_size_, base, observer);
  std::optional<LoadProblem> cut = chunks.Read();
  text_bytes_ = chunks.take_held();
  if (cut)
    Note(cut->kind, cut->offset, std::move(cut->message));
}

// Reads and checks the 16 bytes before the data block; sets `format` and the
// offsets, and leaves the stream at the data block.
bool ModelFileReader::LoadHeader(std::istream& stream) {
  FileHeader header{};
  char* const bytes = reinterpret_cast<char*>(&header);
  constexpr std::size_t kOffsetsAt = offsetof(FileHeader, root_offset);
  if (!stream.read(bytes, kOffsetsAt)) {
    return Stop(
        ProblemKind::ShortHeader, std::nullopt,
        "the file holds fewer than " + std::to_string(kOffsetsAt) + " bytes, too few for a header");
  }
  // The version is tested first, but a file that has no magic either is
  // something else altogether, and is told so.
  ModelFormat magic_format = FormatNone;
  for (const Magic& magic : kMagics) {
    if (header.magic == magic.bytes) {
      magic_format = magic.format;
      break;
    }
  }
  if (header.version != kVersion) {
    return Stop(ProblemKind::BadVersion, offsetof(FileHeader, version),
                magic_format == FormatNone
                    ? not_a_model_file()
                    : "version " + hex(header.version) + " is not " + hex(kVersion));
  }
  if (magic_format == FormatNone)
    return Stop(ProblemKind::BadMagic, offsetof(FileHeader, magic), not_a_model_file());
  format = magic_format;

  if (!stream.read(bytes + kOffsetsAt, sizeof header - kOffsetsAt)) {
    return Stop(ProblemKind::TruncatedHeader, kOffsetsAt,
                "the file ends before offset " + hex(kDataBlockOffset) +
                    ", inside the root and chunk list offsets");
  }
  root_offset_ = header.root_offset;
  chunk_list_offset_ = header.chunk_list_offset;

  // The file's length, so that no size or offset read from it is trusted.
  const std::istream::pos_type data_start = stream.tellg();
  stream.seekg(0, std::ios::end);
  const std::istream::pos_type end = stream.tellg();
  stream.seekg(data_start);
  if (data_start < 0 || end < data_start || !stream) {
    return Stop(ProblemKind::ShortDataBlock, kDataBlockOffset, "the file's length cannot be found");
  }
  file_size_ = static_cast<std::uint64_t>(end);
  // Every offset in the format is 32-bit, and a 32-bit build's lengths would
  // wrap past them: such a file is refused before anything is read.
  if (file_size_ > std::numeric_limits<std::uint32_t>::max()) {
    return Stop(ProblemKind::FileTooLarge, std::nullopt,
                "the file's length, " + hex(file_size_) +
                    " bytes, is 4 GiB or more, past what the format's 32-bit offsets reach");
  }

  if (chunk_list_offset_ < kDataBlockOffset || chunk_list_offset_ > file_size_) {
    return Stop(ProblemKind::BadChunkListOffset, offsetof(FileHeader, chunk_list_offset),
                "chunk list offset " + hex(chunk_list_offset_) +
                    " lies outside the file (it must be at least " + hex(kDataBlockOffset) +
                    " and at most the file's length, " + hex(file_size_) + ")");
  }
  return true;
}

void ModelFileReader::Load(std::istream& stream, WalkObserver* observer) {
  if (!LoadHeader(stream))
    return;

  const std::uint32_t block_size = chunk_list_offset_ - kDataBlockOffset;
  Block block;
  constexpr auto kLargestRead =
      static_cast<std::uint64_t>(std::numeric_limits<std::streamsize>::max());
  if (std::uint64_t{block_size} <= kLargestRead) {
    block = allocate_data_block(block_size);
  }
  if (!block) {
    Stop(ProblemKind::AllocationFailed, kDataBlockOffset,
         "no memory for a data block of " + hex(block_size) +
             " bytes: " + std::string(data_block_limit()));
    return;
  }
  owned_blocks.push_back(block);
  data_block_ = block.get();
  data_block_size_ = block_size;

  if (!stream.read(reinterpret_cast<char*>(data_block_), block_size)) {
    Stop(ProblemKind::ShortDataBlock, kDataBlockOffset,
         "the data block of " + hex(block_size) + " bytes cannot be read whole");
    return;
  }

  BlockView view(data_block_, block_size);
  if (!view.contains(root_offset_, sizeof(ObjectNode))) {
    Stop(ProblemKind::RootOutsideBlock, offsetof(FileHeader, root_offset),
         "root offset " + hex(root_offset_) + " leaves no room for a " + hex(sizeof(ObjectNode)) +
             "-byte node in " + block_extent(view));
    return;
  }
  root = reinterpret_cast<ObjectNode*>(view.range(root_offset_, sizeof(ObjectNode)).data());
  std::optional<LoadProblem> walk_problem;
  try {
    Walk walk(view, relocation_base(), format, relocated, observer);
    walk_problem = walk.RelocateNode(root);
    if (!walk_problem) {
      tree_nesting_ = walk.nesting();
      tree_reads_ = walk.reads();
    }
  } catch (const std::bad_alloc&) {
    Abandon("no memory for the relocation walk");
    return;
  }
  relocated.clear();
  if (walk_problem) {
    Stop(walk_problem->kind, walk_problem->offset, std::move(walk_problem->message));
    return;
  }

  // The tree stays loaded when the chunk list finds no memory: the module
  // reads only the tree.
  try {
    ReadChunkList(stream, relocation_base(), observer);
  } catch (const std::bad_alloc&) {
    DropChunkList();
    NoteOutOfMemory("no memory for the chunk list");
  }
}

}  // namespace oza
