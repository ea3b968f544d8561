#include "loaded_model.h"

#include <algorithm>
#include <cstddef>
#include <sstream>

#include "byte_view.h"
#include "regular_file.h"

namespace oza::tools {

LoadedModel::LoadedModel(const std::string& path) : path_(path) {
  if (auto refusal = not_a_regular_file(path)) {
    // Read as no bytes at all, with the refusal as its problem.
    std::istringstream nothing;
    reader_.emplace(nothing);
    reader_->problem = std::move(refusal);
    return;
  }
  reader_.emplace(path, static_cast<WalkObserver*>(this));
  if (reader_->root == nullptr) {
    // A walk that stopped leaves no tree to report.
    nodes_.clear();
    models_.clear();
    refs_.clear();
    return;
  }
  // The reader keeps its data block below 4 GiB, so every address fits 32
  // bits, and an address minus the relocation base is a file offset.
  root_ = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(reader_->root)) -
          reader_->relocation_base();

  std::stable_sort(refs_.begin(), refs_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of the rewrites of one field, the last one counts.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < refs_.size(); ++i) {
    if (i + 1 == refs_.size() || refs_[i + 1].first != refs_[i].first)
      refs_[kept++] = refs_[i];
  }
  refs_.resize(kept);
}

void LoadedModel::node_entered(std::uint32_t node_offset) {
  nodes_.push_back(node_offset);
}

void LoadedModel::model_entered(std::uint32_t model_offset) {
  models_.push_back(model_offset);
}

void LoadedModel::reference_rewritten(std::uint32_t field_offset, std::uint32_t target_offset) {
  refs_.emplace_back(field_offset, target_offset);
}

NodeReport LoadedModel::node(std::uint32_t at) const {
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

std::vector<std::pair<std::uint32_t, const std::string*>> LoadedModel::labels() const {
  std::vector<std::pair<std::uint32_t, const std::string*>> labels;
  labels.reserve(reader_->labels_by_address.size());
  const std::uint32_t base = reader_->relocation_base();
  for (const auto& [address, name] : reader_->labels_by_address)
    labels.emplace_back(address - base, &name);
  std::sort(labels.begin(), labels.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return labels;
}

std::map<std::uint32_t, std::uint32_t> LoadedModel::chunks() const {
  std::map<std::uint32_t, std::uint32_t> chunks;
  for (const auto& [tag, chunk] : reader_->metadata)
    chunks.emplace(tag, chunk.first);
  return chunks;
}

}  // namespace oza::tools
