#pragma once
// Why a load stopped or was cut short: what each part of the reader reports,
// and what the reader keeps.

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
  FileTooLarge,  // 4 GiB or more, past what the 32-bit offsets reach
};

// A short machine-readable name such as "node-outside-block".
std::string_view problem_kind_name(ProblemKind kind);

// Why a load stopped or was cut short.
struct LoadProblem {
  ProblemKind kind;
  std::optional<std::uint32_t> offset;  // the file offset concerned, if any
  std::string message;                  // names the numbers involved, in hex

  friend bool operator==(const LoadProblem&, const LoadProblem&) = default;
};

}  // namespace oza
