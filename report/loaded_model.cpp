#include "loaded_model.h"

#include <algorithm>
#include <cstddef>
#include <sstream>

#include "byte_view.h"
#include "regular_file.h"

namespace oza::tools {

std::optional<FileProblem> load_problem(const std::string& path) {
  if (std::optional<LoadProblem> refusal = not_a_regular_file(path))
    return FileProblem{std::move(*refusal), ProblemEffect::Invisible};
  ModelFileReader reader(path);
  if (!reader.problem)
    return std::nullopt;
  add_open_failure_reason(path, *reader.problem);
  const ProblemEffect effect = problem_effect(reader.problem->kind, reader.root != nullptr);
  return FileProblem{std::move(*reader.problem), effect};
}

LoadedModel::LoadedModel(const std::string& path) : path_(path) {
  if (auto refusal = not_a_regular_file(path)) {
    // Read as no bytes at all, with the refusal as its problem.
    std::istringstream nothing;
    reader_.emplace(nothing);
    reader_->problem = std::move(refusal);
    return;
  }
  reader_.emplace(path, &walk_);
  if (reader_->problem)
    add_open_failure_reason(path, *reader_->problem);
  // The walk rewrites each field once, so the fields are distinct.
  std::sort(walk_.references.begin(), walk_.references.end());
  if (reader_->root == nullptr) {
    entered_ = walk_.nodes;
    std::sort(entered_.begin(), entered_.end());
    return;
  }
  // The reader keeps its data block below 4 GiB, so every address fits 32
  // bits, and an address minus the relocation base is a file offset.
  root_ = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(reader_->root)) -
          reader_->relocation_base();
}

// A walk that stopped leaves no tree to report.
const WalkRecord& LoadedModel::loaded_walk() const {
  static const WalkRecord kNone;
  return root_ ? walk_ : kNone;
}

std::optional<std::uint32_t> LoadedModel::rewritten(std::uint32_t field) const {
  const auto& references = walk_.references;
  const auto found = std::lower_bound(references.begin(), references.end(),
                                      std::pair<std::uint32_t, std::uint32_t>{field, 0});
  if (found == references.end() || found->first != field)
    return std::nullopt;
  return found->second;
}

bool LoadedModel::walked(std::uint32_t at) const {
  return root_ || std::binary_search(entered_.begin(), entered_.end(), at);
}

NodeReport LoadedModel::node(std::uint32_t at) const {
  if (!root_) {
    // A reference that stopped the walk may lead to a node that it did not
    // enter, whose fields may be another record's.
    if (!walked(at))
      return {at, std::nullopt, std::nullopt, std::nullopt};
    return {at, rewritten(at + offsetof(ObjectNode, model)),
            rewritten(at + offsetof(ObjectNode, child)),
            rewritten(at + offsetof(ObjectNode, sibling))};
  }
  BlockView block(reader_->data_block(), reader_->data_block_size());
  const std::uint32_t base = reader_->relocation_base();
  const auto field = [&](std::size_t offset) -> std::optional<std::uint32_t> {
    const std::uint32_t value = block.read_u32(std::uint64_t{at} + offset);
    if (value == 0)
      return std::nullopt;
    return value - base;
  };
  return {at, field(offsetof(ObjectNode, model)), field(offsetof(ObjectNode, child)),
          field(offsetof(ObjectNode, sibling))};
}

std::vector<std::pair<std::uint32_t, std::string_view>> LoadedModel::labels() const {
  std::vector<std::pair<std::uint32_t, std::string_view>> labels;
  labels.reserve(reader_->labels_by_address.size());
  const std::uint32_t base = reader_->relocation_base();
  for (const auto& [address, name] : reader_->labels_by_address)
    labels.emplace_back(address - base, name);
  std::sort(labels.begin(), labels.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return labels;
}

std::optional<std::string_view> LoadedModel::label(std::uint32_t at) const {
  // Keyed by address, as the reader relocated them.
  const auto label = reader_->labels_by_address.find(at + reader_->relocation_base());
  if (label == reader_->labels_by_address.end())
    return std::nullopt;
  return label->second;
}

std::map<std::uint32_t, std::uint32_t> LoadedModel::chunks() const {
  std::map<std::uint32_t, std::uint32_t> chunks;
  for (const auto& [tag, chunk] : reader_->metadata)
    chunks.emplace(tag, chunk.first);
  return chunks;
}

}  // namespace oza::tools
