/*
 * Turns the kind of a load problem into fixed text and into what the game shows of the model. The
 * functions keep no state and do not call each other: a caller gives the kind held in a
 * LoadProblem to problem_kind_name(), or to problem_effect() along with whether the root is set,
 * and can word that result with problem_effect_name(). The names are string literals, so the
 * returned views stay valid for the whole run and take no memory, even after AllocationFailed.
 */
#include "load_problem.h"

namespace oza {

std::string_view problem_kind_name(ProblemKind kind) {
  // With no default label, a compiler that warns about unhandled enumerators can point out a kind
  // added without a name.
  switch (kind) {
    case ProblemKind::OpenFailed:
      return "open-failed";
    case ProblemKind::ShortHeader:
      return "short-header";
    case ProblemKind::BadVersion:
      return "bad-version";
    case ProblemKind::BadMagic:
      return "bad-magic";
    case ProblemKind::TruncatedHeader:
      return "truncated-header";
    case ProblemKind::BadChunkListOffset:
      return "bad-chunk-list-offset";
    case ProblemKind::AllocationFailed:
      return "allocation-failed";
    case ProblemKind::ShortDataBlock:
      return "short-data-block";
    case ProblemKind::RootOutsideBlock:
      return "root-outside-block";
    case ProblemKind::NodeOutsideBlock:
      return "node-outside-block";
    case ProblemKind::ModelOutsideBlock:
      return "model-outside-block";
    case ProblemKind::ArrayOutsideBlock:
      return "array-outside-block";
    case ProblemKind::VertexListOutsideBlock:
      return "vertex-list-outside-block";
    case ProblemKind::ReferenceOutsideBlock:
      return "reference-outside-block";
    case ProblemKind::SharedRecordKind:
      return "shared-record-kind";
    case ProblemKind::RecordsOverlap:
      return "records-overlap";
    case ProblemKind::NodeCycle:
      return "node-cycle";
    case ProblemKind::NestingTooDeep:
      return "nesting-too-deep";
    case ProblemKind::TooManyReads:
      return "too-many-reads";
    case ProblemKind::ChunkListUnterminated:
      return "chunk-list-unterminated";
    case ProblemKind::ChunkCutShort:
      return "chunk-cut-short";
    case ProblemKind::ListCutShort:
      return "list-cut-short";
    case ProblemKind::TextCutShort:
      return "text-cut-short";
    case ProblemKind::NameOutsideFile:
      return "name-outside-file";
    case ProblemKind::FileTooLarge:
      return "file-too-large";
  }
  // Reached only by a value that is no enumerator, such as 25 cast to ProblemKind, since
  // FileTooLarge is 24.
  return "unknown";
}

std::string_view problem_effect_name(ProblemEffect effect) {
  // A third effect would read as "invisible" here until it got a case of its own.
  return effect == ProblemEffect::Visible ? "visible" : "invisible";
}

// Every kind is named, so that a new one must be given its effect.
ProblemEffect problem_effect(ProblemKind kind, bool tree_loaded) {
  switch (kind) {
    // The reader reports these through Stop(), which nulls the root, so `tree_loaded` is not
    // consulted.
    case ProblemKind::OpenFailed:
    case ProblemKind::ShortHeader:
    case ProblemKind::BadVersion:
    case ProblemKind::BadMagic:
    case ProblemKind::TruncatedHeader:
    case ProblemKind::BadChunkListOffset:
    case ProblemKind::ShortDataBlock:
    case ProblemKind::RootOutsideBlock:
    case ProblemKind::NodeOutsideBlock:
    case ProblemKind::ModelOutsideBlock:
    case ProblemKind::ArrayOutsideBlock:
    case ProblemKind::VertexListOutsideBlock:
    case ProblemKind::ReferenceOutsideBlock:
    case ProblemKind::SharedRecordKind:
    case ProblemKind::RecordsOverlap:
    case ProblemKind::NodeCycle:
    case ProblemKind::NestingTooDeep:
    case ProblemKind::TooManyReads:
    case ProblemKind::FileTooLarge:
      break;
    case ProblemKind::ChunkListUnterminated:
    case ProblemKind::ChunkCutShort:
    case ProblemKind::ListCutShort:
    case ProblemKind::TextCutShort:
    case ProblemKind::NameOutsideFile:
      return ProblemEffect::Visible;
    // A failed data block allocation leaves the root null and gives Invisible; a chunk list that
    // runs out of memory keeps the root and gives Visible.
    case ProblemKind::AllocationFailed:
      return tree_loaded ? ProblemEffect::Visible : ProblemEffect::Invisible;
  }
  return ProblemEffect::Invisible;
}

}  // namespace oza
