// mdltool: shows what the mod's model file reader makes of model files, outside
// the game, which reports nothing.
//
//   mdltool inspect [--json] FILE...   everything the reader found, per file
//   mdltool check FILE...              one line per file that does not load whole
//   mdltool tree [--dot|--svg] FILE    the node hierarchy, as text, Graphviz or a picture
//   mdltool map --svg FILE             where the file's records lie, as a picture
//
// For inspect and check, a directory stands for its entries named *.sa2mdl,
// and a mod folder (one that holds none but a gd_PC folder) for its gd_PC's.
//
// Exit status: 0 done; 1 a file did not load whole (check, tree, map; the tree
// or picture is still written), a tree is past the picture's cap, a directory
// (a mod folder: its gd_PC) holds no model file (inspect, check) or the tool failed (its output
// could not be written, say); 2 bad arguments. inspect reports a file that did not load, and exits
// 0 for it. A closed pipe ends the tool quietly.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "byte_map.h"
#include "checked_stdout.h"
#include "command_line.h"
#include "loaded_model.h"
#include "model_report.h"
#include "model_tree.h"
#include "tree_picture.h"

namespace {

using namespace oza::tools;

constexpr int kFileProblem = 1;

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The names in `directory` that end in ".sa2mdl" in any case (Windows users'
// files are named so: JEWEL.SA2MDL), in byte order.
std::vector<std::string> model_names(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (lower_case(name).ends_with(".sa2mdl"))
      names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The folder of a mod folder's model files: its entry named gd_PC in any
// case (Windows finds it so) that is a directory or a link to one; of
// several, the first in byte order of the names.
std::optional<std::filesystem::path> models_folder(const std::filesystem::path& mod_folder) {
  std::vector<std::filesystem::path> found;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(mod_folder)) {
    std::error_code error;
    if (lower_case(entry.path().filename().string()) == "gd_pc" && entry.is_directory(error))
      found.push_back(entry.path());
  }
  if (found.empty())
    return std::nullopt;
  return *std::min_element(found.begin(), found.end());
}

// The model files that the arguments stand for, in order: a file stands for
// itself, a directory for every entry in it whose name ends in ".sa2mdl", in
// byte order of the names, without going into subdirectories. A directory
// that holds none but a gd_PC folder is a mod folder, and stands for that
// folder's files, as modhost takes it. As with a shell's *.sa2mdl, an entry
// that is no regular file (a FIFO, a directory, a link to a device or to
// nothing) is named too, and its problem reported. A directory that holds
// none is said on the error stream, and `status` becomes kFileProblem: a
// folder given by mistake must not pass a check.
std::vector<std::string> model_files(const std::vector<std::string>& arguments, int& status) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    std::error_code error;
    if (!fs::is_directory(argument, error)) {
      files.push_back(argument);
      continue;
    }
    fs::path directory = argument;
    std::vector<std::string> names = model_names(directory);
    if (names.empty()) {
      if (const std::optional<fs::path> models = models_folder(directory)) {
        directory = *models;
        names = model_names(directory);
      }
    }
    if (names.empty()) {
      std::cerr << "mdltool: " << printable_name(directory.string())
                << ": no .sa2mdl file in this directory\n";
      status = kFileProblem;
    }
    for (const std::string& name : names)
      files.push_back((directory / name).string());
  }
  return files;
}

int inspect(const std::vector<std::string>& arguments, bool json) {
  int status = 0;
  const std::vector<std::string> files = model_files(arguments, status);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const LoadedModel model(files[i]);
    if (json) {
      write_json(std::cout, model);
      std::cout << "\n";
    } else {
      std::cout << (i == 0 ? "" : "\n");
      write_text(std::cout, model);
    }
  }
  return status;
}

int check(const std::vector<std::string>& arguments) {
  int status = 0;
  for (const std::string& file : model_files(arguments, status)) {
    if (const std::optional<FileProblem> found = load_problem(file)) {
      std::cout << problem_line(file, found->problem) << "\n";
      status = kFileProblem;
    }
  }
  return status;
}

// The pictures are drawn for a file that did not load too, as far as its
// walk came: that is when a modder needs them.
int tree_picture(const std::string& file, const LoadedModel& model) {
  const std::size_t nodes = model.walk().nodes.size();
  if (nodes > kMaxTreePictureNodes) {
    std::cerr << "mdltool: " << printable_name(file) << ": " << nodes
              << " nodes are more than a tree picture lays out (" << kMaxTreePictureNodes
              << "); mdltool map --svg draws the file at any size\n";
    return kFileProblem;
  }
  write_tree_svg(std::cout, model);
  return model.reader().problem ? kFileProblem : 0;
}

// A file that loaded with a problem in its chunk list still has its tree, and
// one that did not load the tree as far as its walk came; the problem goes to
// the error stream, and the status says it did not load whole.
int tree(const std::string& file, bool dot, bool svg) {
  const LoadedModel model(file);
  if (const auto& problem = model.reader().problem)
    std::cerr << problem_line(file, *problem) << "\n";
  if (svg)
    return tree_picture(file, model);
  if (dot) {
    write_tree_dot(std::cout, model);
  } else {
    write_tree_text(std::cout, model);
  }
  return model.reader().problem ? kFileProblem : 0;
}

int map(const std::string& file) {
  const LoadedModel model(file);
  if (const auto& problem = model.reader().problem)
    std::cerr << problem_line(file, *problem) << "\n";
  write_map_svg(std::cout, model);
  return model.reader().problem ? kFileProblem : 0;
}

int mdltool(int argc, char** argv) {
  CLI::App app{"Shows what the mod's model file reader makes of model files (.sa2mdl).", "mdltool"};
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", "mdltool " OZA_VERSION);
  app.footer(
      "Exit status: 0 done; 1 a file did not load whole (check, tree, map: the tree or picture is "
      "still written; inspect reports it and exits 0), a tree is past the picture's cap, a "
      "directory (a mod folder: its gd_PC) holds no .sa2mdl file (inspect, check) or the tool "
      "failed (its output could not "
      "be written, say); 2 bad arguments. A closed pipe ends it quietly.");

  bool json = false;
  std::vector<std::string> files;
  CLI::App* inspect_command = app.add_subcommand(
      "inspect",
      "Load each file and report format, problem and what the game shows then (the model "
      "invisible or visible), nodes, what one drawing costs the game, models, labels and chunks");
  inspect_command->add_flag("--json", json, "One JSON object per file, one per line");
  const std::string files_help =
      "Model files, or directories: a directory stands for every entry in it whose name ends in "
      ".sa2mdl, in name order (not those in its subdirectories); one that is no regular file is "
      "reported as such. A mod folder, which holds none but a gd_PC folder (in any case), stands "
      "for the files in its gd_PC";
  inspect_command->add_option("FILE", files, files_help)->required();

  CLI::App* check_command =
      app.add_subcommand("check", "Print one line per file that does not load whole; exit 1 then");
  check_command->add_option("FILE", files, files_help)->required();

  bool dot = false;
  std::string file;
  CLI::App* tree_command = app.add_subcommand(
      "tree", "Print the node hierarchy with each node's offset, label and model");
  tree_command->add_flag("--dot", dot, "Write Graphviz instead");
  bool svg = false;
  tree_command->add_flag("--svg", svg,
                         "Draw it as SVG, the problem in red, as far as the walk came on a file "
                         "that did not load; at most " +
                             std::to_string(kMaxTreePictureNodes) + " nodes; not with --dot");
  tree_command->add_option("FILE", file, "Model file (not a directory)")->required();

  bool map_svg = false;
  CLI::App* map_command = app.add_subcommand(
      "map", "Draw where the file's records and chunks lie, the problem marked (needs --svg)");
  map_command->add_flag("--svg", map_svg, "Draw it as SVG (the only format)");
  map_command->add_option("FILE", file, "Model file (not a directory)")->required();

  if (const std::optional<int> status = parse_command_line(app, argc, argv))
    return *status;
  if (tree_command->parsed() && dot && svg)
    return bad_arguments(app, "tree: --dot or --svg, not both");
  if (map_command->parsed() && !map_svg)
    return bad_arguments(app, "map draws SVG only: give --svg");

  try {
    if (inspect_command->parsed())
      return inspect(files, json);
    if (check_command->parsed())
      return check(files);
    if (map_command->parsed())
      return map(file);
    return tree(file, dot, svg);
  } catch (const std::exception& error) {
    // Only exhausted memory or a directory that cannot be read gets here; no
    // file content does.
    std::cerr << "mdltool: " << error.what() << "\n";
    return kFileProblem;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CheckedStdout output;
  return output.finish("mdltool", mdltool(argc, argv));
}
