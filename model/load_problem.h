#pragma once
// Why a load stopped or was cut short: what each part of the reader reports,
// and what the reader keeps.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oza {

enum class ProblemKind {
  OpenFailed,
  ShortHeader,
  BadVersion,
  BadMagic,
  TruncatedHeader,
  BadChunkListOffset,
  AllocationFailed,
  ShortDataBlock,  // also when the stream cannot tell the file's length
  RootOutsideBlock,
  NodeOutsideBlock,
  ModelOutsideBlock,
  ArrayOutsideBlock,
  VertexListOutsideBlock,
  ReferenceOutsideBlock,
  SharedRecordKind,
  RecordsOverlap,
  NodeCycle,
  NestingTooDeep,
  TooManyReads,
  ChunkListUnterminated,
  ChunkCutShort,
  ListCutShort,
  TextCutShort,
  NameOutsideFile,
  FileTooLarge,  // 4 GiB or more, past what the 32-bit offsets reach; stays the last
};

// Every kind, in the enum's order, for what must cover them all (the
// problems reference and its test).
inline constexpr std::array kProblemKinds{
    ProblemKind::OpenFailed,
    ProblemKind::ShortHeader,
    ProblemKind::BadVersion,
    ProblemKind::BadMagic,
    ProblemKind::TruncatedHeader,
    ProblemKind::BadChunkListOffset,
    ProblemKind::AllocationFailed,
    ProblemKind::ShortDataBlock,
    ProblemKind::RootOutsideBlock,
    ProblemKind::NodeOutsideBlock,
    ProblemKind::ModelOutsideBlock,
    ProblemKind::ArrayOutsideBlock,
    ProblemKind::VertexListOutsideBlock,
    ProblemKind::ReferenceOutsideBlock,
    ProblemKind::SharedRecordKind,
    ProblemKind::RecordsOverlap,
    ProblemKind::NodeCycle,
    ProblemKind::NestingTooDeep,
    ProblemKind::TooManyReads,
    ProblemKind::ChunkListUnterminated,
    ProblemKind::ChunkCutShort,
    ProblemKind::ListCutShort,
    ProblemKind::TextCutShort,
    ProblemKind::NameOutsideFile,
    ProblemKind::FileTooLarge,
};
static_assert(
    [] {
      for (std::size_t i = 0; i < kProblemKinds.size(); ++i) {
        if (static_cast<std::size_t>(kProblemKinds[i]) != i)
          return false;
      }
      return kProblemKinds.back() == ProblemKind::FileTooLarge;
    }(),
    "kProblemKinds lists every kind, in order");

// A short machine-readable name such as "node-outside-block".
std::string_view problem_kind_name(ProblemKind kind);

// What the game shows of a model whose load had a problem. The module hands
// the extension the reader's root, null when the tree did not load.
enum class ProblemEffect {
  Invisible,  // no tree: the chao or accessory is not drawn
  Visible,    // the tree loaded; labels or texts of the chunk list are lost
};

// "invisible" or "visible".
std::string_view problem_effect_name(ProblemEffect effect);

// The effect of a load that ended with `kind`. Every kind but one says it
// alone: one that stops the load leaves no tree, one of the chunk list comes
// after the tree loaded. Exhausted memory can do either, so for
// AllocationFailed `tree_loaded` (the reader's root is set) decides.
ProblemEffect problem_effect(ProblemKind kind, bool tree_loaded);

// Why a load stopped or was cut short.
struct LoadProblem {
  ProblemKind kind;
  std::optional<std::uint32_t> offset;  // the file offset concerned, if any
  std::string message;                  // names the numbers involved, in hex

  friend bool operator==(const LoadProblem&, const LoadProblem&) = default;
};

}  // namespace oza
