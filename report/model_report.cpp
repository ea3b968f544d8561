#include "model_report.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "hex.h"
#include "model_tree.h"
#include "relocation_walk.h"

namespace oza::tools {

namespace {

// A field's name in each form; the text form may say more after the value,
// in parentheses. A form that leaves out the field's kind of value needs no
// name for it.
struct FieldName {
  std::string_view json = {};
  std::string_view text = {};
  std::string note = {};
};

// Shows each kind of value that the report holds, in one form, as it comes.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;

  // The file's path, as given.
  virtual void path(const FieldName& name, const std::string& path) = 0;
  // A name of the tool's own, in ASCII.
  virtual void word(const FieldName& name, std::string_view word) = 0;
  virtual void flag(const FieldName& name, bool value) = 0;
  // The problem, if any, and whether the tree loaded all the same.
  virtual void problem(const FieldName& name, const std::optional<LoadProblem>& problem,
                       bool tree_loaded) = 0;
  virtual void offset(const FieldName& name, std::optional<std::uint32_t> offset) = 0;
  virtual void count(const FieldName& name, std::uint32_t count) = 0;
  // The hierarchy that the walk found, as a whole.
  virtual void tree(const FieldName& name, const LoadedModel& model) = 0;
  // Each node that the walk entered, in walk order, with its fields.
  virtual void nodes(const FieldName& name, const LoadedModel& model) = 0;
  virtual void offsets(const FieldName& name, const std::vector<std::uint32_t>& offsets) = 0;
  // Each field and the offset that it designates.
  virtual void references(const FieldName& name,
                          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& refs) = 0;
  // Each label and the offset that it names.
  virtual void labels(const FieldName& name,
                      const std::vector<std::pair<std::uint32_t, std::string_view>>& labels) = 0;
  // A text from the file, as its bytes.
  virtual void text(const FieldName& name, std::string_view text) = 0;
  virtual void texts(const FieldName& name, const std::vector<std::string_view>& texts) = 0;
  // The size of each chunk by its tag.
  virtual void chunks(const FieldName& name,
                      const std::map<std::uint32_t, std::uint32_t>& chunks) = 0;
};

// The report's fields, in the order both forms show them: a new field is a
// line here, and, if its value is of a new kind, how each form shows that.
void write_report(const LoadedModel& model, ReportWriter& out) {
  const ModelFileReader& reader = model.reader();
  out.path({.json = "file"}, model.path());
  out.word({"format", "format"}, format_name(reader.format));
  out.flag({"loaded", "loaded"}, model.root().has_value());
  out.problem({"problem", "problem"}, reader.problem, model.root().has_value());
  out.offset({.json = "root"}, model.root());
  out.tree({.text = "nodes", .note = "child levels"}, model);
  out.count(
      {"tree_nesting", "nesting",
       "most nodes on a path of child and sibling steps; at most " + std::to_string(kMaxNesting)},
      reader.tree_nesting());
  out.count({"tree_reads", "reads",
             "nodes, models and elements one drawing reads; at most " + std::to_string(kMaxReads)},
            reader.tree_reads());
  out.nodes({.json = "nodes"}, model);
  out.offsets({"models", "models"}, model.models());
  out.references({.json = "refs"}, model.refs());
  out.labels({"labels", "labels"}, model.labels());
  out.texts({"animations", "animations"}, reader.animations);
  out.texts({"morphs", "morphs"}, reader.morphs);
  out.text({"author", "author"}, reader.author);
  out.text({"tool", "tool"}, reader.tool);
  out.text({"description", "description"}, reader.description);
  out.chunks({"chunks", "other chunks"}, model.chunks());
}

// A tag is four bytes, shown as they stand, zero bytes included.
std::string tag_bytes(std::uint32_t tag) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &tag, 4);
  return bytes;
}

// The same text as nlohmann's dump of the number, or of null.
bool is_cut(std::string_view text) {
  return shown_part(text).size() < text.size();
}

std::string json_number(std::optional<std::uint32_t> value) {
  return value ? std::to_string(*value) : "null";
}

// Writes each piece as json_text() makes that value alone: the same bytes as
// the whole object dumped at once, since pieces meet at ASCII bytes. Field
// names are the tool's own ASCII, which JSON writes as they are.
class JsonWriter final : public ReportWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  void path(const FieldName& name, const std::string& path) override {
    key(name) << json_text(path);
  }
  void word(const FieldName& name, std::string_view word) override {
    key(name) << '"' << word << '"';
  }
  void flag(const FieldName& name, bool value) override { key(name) << (value ? "true" : "false"); }
  void problem(const FieldName& name, const std::optional<LoadProblem>& problem,
               bool tree_loaded) override {
    key(name) << json_text(problem
                               ? problem_json(*problem, problem_effect(problem->kind, tree_loaded))
                               : problem_json(problem));
  }
  void offset(const FieldName& name, std::optional<std::uint32_t> offset) override {
    key(name) << json_number(offset);
  }
  void count(const FieldName& name, std::uint32_t count) override { key(name) << count; }
  // The nodes themselves say it all.
  void tree(const FieldName&, const LoadedModel&) override {}
  void nodes(const FieldName& name, const LoadedModel& model) override {
    array(name, model.nodes(), [&](std::uint32_t at) {
      const NodeReport node = model.node(at);
      out_ << "{\"at\":" << node.at << ",\"model\":" << json_number(node.model)
           << ",\"child\":" << json_number(node.child)
           << ",\"sibling\":" << json_number(node.sibling) << "}";
    });
  }
  void offsets(const FieldName& name, const std::vector<std::uint32_t>& offsets) override {
    array(name, offsets, [&](std::uint32_t offset) { out_ << offset; });
  }
  void references(const FieldName& name,
                  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& refs) override {
    array(name, refs,
          [&](const auto& ref) { out_ << "[" << ref.first << "," << ref.second << "]"; });
  }
  void labels(const FieldName& name,
              const std::vector<std::pair<std::uint32_t, std::string_view>>& labels) override {
    array(name, labels, [&](const auto& label) {
      out_ << "{\"at\":" << label.first << ",\"name\":" << quoted_text(label.second);
      if (is_cut(label.second))
        out_ << ",\"name_length\":" << label.second.size();
      out_ << "}";
    });
  }
  // A cut text keeps its field, and the field's name with "_length" gives
  // its full length in bytes.
  void text(const FieldName& name, std::string_view text) override {
    key(name) << quoted_text(text);
    if (is_cut(text))
      out_ << ",\"" << name.json << "_length\":" << text.size();
  }
  // When any is cut, the field's name with "_length" gives each one's length.
  void texts(const FieldName& name, const std::vector<std::string_view>& texts) override {
    array(name, texts, [&](std::string_view text) { out_ << quoted_text(text); });
    if (std::any_of(texts.begin(), texts.end(), is_cut)) {
      out_ << ",\"" << name.json << "_length\":[";
      for (std::size_t i = 0; i < texts.size(); ++i)
        out_ << (i == 0 ? "" : ",") << texts[i].size();
      out_ << "]";
    }
  }
  void chunks(const FieldName& name,
              const std::map<std::uint32_t, std::uint32_t>& chunks) override {
    array(name, chunks, [&](const auto& chunk) {
      out_ << "{\"tag\":" << quoted_text(tag_bytes(chunk.first)) << ",\"size\":" << chunk.second
           << "}";
    });
  }

 private:
  // Starts the field: its name, after a comma if a field came before.
  std::ostream& key(const FieldName& name) {
    out_ << (first_ ? "" : ",") << '"' << name.json << "\":";
    first_ = false;
    return out_;
  }
  // The elements between brackets, each written by `element`.
  template <class Elements, class Write>
  void array(const FieldName& name, const Elements& elements, Write element) {
    key(name) << "[";
    bool first = true;
    for (const auto& each : elements) {
      out_ << (first ? "" : ",");
      element(each);
      first = false;
    }
    out_ << "]";
  }

  std::ostream& out_;
  bool first_ = true;
};

// Writes "  name: value (note)" lines under the file's path. It tells of the
// tree by its size, and leaves out the root, the nodes and the references,
// which only JSON lists.
class TextWriter final : public ReportWriter {
 public:
  explicit TextWriter(std::ostream& out) : out_(out) {}

  void path(const FieldName&, const std::string& path) override {
    out_ << printable_name(path) << "\n";
  }
  void word(const FieldName& name, std::string_view word) override {
    start(name) << word;
    finish(name);
  }
  void flag(const FieldName& name, bool value) override {
    start(name) << (value ? "yes" : "no");
    finish(name);
  }
  // Only a problem that there is, and what the game shows then.
  void problem(const FieldName& name, const std::optional<LoadProblem>& problem,
               bool tree_loaded) override {
    if (!problem)
      return;
    start(name) << problem_text(*problem);
    finish(name);
    out_ << "  effect: " << effect_text(problem_effect(problem->kind, tree_loaded)) << "\n";
  }
  void offset(const FieldName&, std::optional<std::uint32_t>) override {}
  void count(const FieldName& name, std::uint32_t count) override {
    start(name) << count;
    finish(name);
  }
  void tree(const FieldName& name, const LoadedModel& model) override {
    start(name) << model.nodes().size() << ", tree depth " << tree_depth(model);
    finish(name);
  }
  void nodes(const FieldName&, const LoadedModel&) override {}
  void offsets(const FieldName& name, const std::vector<std::uint32_t>& offsets) override {
    start(name) << offsets.size();
    finish(name);
  }
  void references(const FieldName&,
                  const std::vector<std::pair<std::uint32_t, std::uint32_t>>&) override {}
  // Their number, then one line each.
  void labels(const FieldName& name,
              const std::vector<std::pair<std::uint32_t, std::string_view>>& labels) override {
    start(name) << labels.size();
    finish(name);
    for (const auto& [at, label] : labels)
      out_ << "    " << hex(at) << " " << quoted_text(label) << "\n";
  }
  void text(const FieldName& name, std::string_view text) override {
    start(name) << (text.empty() ? "none" : quoted_text(text));
    finish(name);
  }
  void texts(const FieldName& name, const std::vector<std::string_view>& texts) override {
    start(name);
    if (texts.empty())
      out_ << "none";
    const char* separator = "";
    for (const std::string_view text : texts) {
      out_ << separator << quoted_text(text);
      separator = ", ";
    }
    finish(name);
  }
  void chunks(const FieldName& name,
              const std::map<std::uint32_t, std::uint32_t>& chunks) override {
    start(name);
    if (chunks.empty())
      out_ << "none";
    const char* separator = "";
    for (const auto& [tag, size] : chunks) {
      out_ << separator << quoted_text(tag_bytes(tag)) << " (" << size << " bytes)";
      separator = " ";
    }
    finish(name);
  }

 private:
  std::ostream& start(const FieldName& name) { return out_ << "  " << name.text << ": "; }
  void finish(const FieldName& name) {
    if (!name.note.empty())
      out_ << " (" << name.note << ")";
    out_ << "\n";
  }

  std::ostream& out_;
};

}  // namespace

std::string_view format_name(ModelFormat format) {
  switch (format) {
    case FormatSa1:
      return "sa1";
    case FormatSa2:
      return "sa2";
    case FormatSa2b:
      return "sa2b";
    case FormatNone:
      break;
  }
  return "none";
}

Json problem_json(const std::optional<LoadProblem>& problem) {
  if (!problem)
    return nullptr;
  return {{"kind", problem_kind_name(problem->kind)},
          {"offset", problem->offset ? Json(*problem->offset) : Json(nullptr)},
          {"message", problem->message}};
}

Json problem_json(const LoadProblem& problem, ProblemEffect effect) {
  Json json = problem_json(std::optional<LoadProblem>(problem));
  json["effect"] = problem_effect_name(effect);
  return json;
}

std::string_view effect_text(ProblemEffect effect) {
  if (effect == ProblemEffect::Visible)
    return "visible in the game: the tree loaded; labels or texts of the chunk list are lost";
  return "invisible in the game: the tree did not load, so the reader holds no model";
}

std::string problem_text(const LoadProblem& problem) {
  std::string text(problem_kind_name(problem.kind));
  if (problem.offset)
    text += " at offset " + hex(*problem.offset);
  return text + ": " + problem.message;
}

void write_json(std::ostream& out, const LoadedModel& model) {
  out << "{";
  JsonWriter writer(out);
  writer.word({.json = "schema"}, kInspectSchema);
  write_report(model, writer);
  out << "}";
}

void write_text(std::ostream& out, const LoadedModel& model) {
  TextWriter writer(out);
  write_report(model, writer);
}

std::string problem_line(const std::string& file, const LoadProblem& problem) {
  std::string line = printable_name(file) + ": ";
  if (problem.offset)
    line += "offset " + hex(*problem.offset) + ": ";
  return line + problem.message;
}

}  // namespace oza::tools
