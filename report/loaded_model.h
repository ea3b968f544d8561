#pragma once
// A model file loaded for the tools: the reader, and the trail of its
// relocation walk, kept to a few bytes per node and per reference so that a
// report can be written from it as it goes, whatever the size of the file.
// Every position it gives is a file offset, so that a modder can find it in a
// hex editor.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model_file_reader.h"
#include "walk_record.h"

namespace oza::tools {

struct NodeReport {
  std::uint32_t at;
  // The reference fields as they stand after the walk; nothing for 0.
  std::optional<std::uint32_t> model;
  std::optional<std::uint32_t> child;
  std::optional<std::uint32_t> sibling;
};

// Why a file does not load whole, and what the game shows of it then.
struct FileProblem {
  LoadProblem problem;
  ProblemEffect effect;
};

// Why the file at `path` does not load whole, as LoadedModel's reader says
// it; nothing when it loads whole. Keeps no trail of the walk and nothing
// of the file: all that `check` shows.
std::optional<FileProblem> load_problem(const std::string& path);

class LoadedModel final {
 public:
  // Loads the file at `path` with the reader; a path that names no regular
  // file is not opened, and its problem says what it is, and one that cannot
  // be opened says why (regular_file.h).
  // Never throws for anything the file holds.
  explicit LoadedModel(const std::string& path);
  LoadedModel(const LoadedModel&) = delete;
  LoadedModel& operator=(const LoadedModel&) = delete;

  const std::string& path() const { return path_; }
  // Its format, problem and texts.
  const ModelFileReader& reader() const { return *reader_; }

  // Set exactly when the tree loaded.
  std::optional<std::uint32_t> root() const { return root_; }
  // What the walk processed, in walk order; all three are empty when the
  // file did not load.
  const std::vector<std::uint32_t>& nodes() const { return loaded_walk().nodes; }
  const std::vector<std::uint32_t>& models() const { return loaded_walk().models; }
  // Each rewritten field and the offset that it designates, by field.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& refs() const {
    return loaded_walk().references;
  }
  // All that the load told its observer, on a file that did not load as far
  // as the walk came: its references by field, the rest in walk order.
  const WalkRecord& walk() const { return walk_; }
  // What the walk rewrote the field at `field` to, if it did.
  std::optional<std::uint32_t> rewritten(std::uint32_t field) const;

  // One of walk().nodes, with its reference fields: on a file that did not
  // load, those that the walk rewrote before it stopped.
  NodeReport node(std::uint32_t at) const;
  // Whether the walk entered the node at `at`: every node of a tree that
  // loaded, and on a walk that stopped, one of walk().nodes.
  bool walked(std::uint32_t at) const;
  // The labels by the offset that they name.
  std::vector<std::pair<std::uint32_t, std::string_view>> labels() const;
  // The label that names the offset `at`, if one does.
  std::optional<std::string_view> label(std::uint32_t at) const;
  // The other chunks: tag -> size.
  std::map<std::uint32_t, std::uint32_t> chunks() const;

 private:
  std::string path_;
  std::optional<ModelFileReader> reader_;  // set by the constructor
  const WalkRecord& loaded_walk() const;

  std::optional<std::uint32_t> root_;
  WalkRecord walk_;
  std::vector<std::uint32_t> entered_;  // the walk's nodes by offset, when it stopped
};

}  // namespace oza::tools
