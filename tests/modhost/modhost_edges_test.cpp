// modhost at the edges of its own work, run as a user runs it: a TMPDIR that
// cannot hold the staged folder, folders left by a modhost killed outright, a
// run stopped while its folder holds more than modhost put there, DLL paths
// with control bytes, a DLL file too large to read, and --time-limit's
// digits.
// Each run is checked for its status, its one line, an empty standard output,
// an empty TMPDIR and no process left behind (the test is a subreaper, so
// that whatever modhost leaves running becomes its child).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hex.h"
#include "leftover_processes.h"
#include "model_files.h"
#include "model_writer.h"
#include "pe_format.h"
#include "run_program.h"
#include "tiny_dll.h"

namespace oza::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// What README promises: the temporary folder is "modhost-PID-XXXXXX", the
// process id in ten digits; a DLL file is read up to 64 MiB.
constexpr std::size_t kFolderNameSize = std::string_view("modhost-0000000000-XXXXXX").size();
constexpr std::uint64_t kDllFileCap = 64 << 20;

std::string folder_name(long long pid, const char* suffix = "-abcdef") {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%010lld", pid);
  return std::string("modhost-") + digits + suffix;
}

// Where the tiny DLL's entry point lies.
std::uint32_t tiny_entry_point() {
  const std::vector<std::uint8_t> file = tiny_dll();
  std::uint32_t entry;
  std::memcpy(&entry,
              file.data() + kNtHeadersOffset + offsetof(host::pe::NtHeaders, optional.entry_point),
              sizeof entry);
  return entry;
}
// The tiny DLL with `code` at its entry point, which it runs first.
std::vector<std::uint8_t> tiny_dll_entering(const std::vector<std::uint8_t>& code) {
  std::vector<std::uint8_t> file = tiny_dll();
  std::copy(code.begin(), code.end(), file.begin() + tiny_file_offset(tiny_entry_point()));
  return file;
}
const std::vector<std::uint8_t> kLoop{0xEB, 0xFE};
const std::vector<std::uint8_t> kInt3{0xCC};

std::vector<std::uint8_t> built_dll() {
  std::ifstream file(OZA_DLL, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// The entries of `directory`, by name.
std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Leaves everything under `path` writable, so that a test's folder can be
// removed whatever was made in it.
void make_removable(const fs::path& path) {
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  if (fs::is_directory(fs::symlink_status(path, ignored))) {
    for (const fs::directory_entry& entry : fs::directory_iterator(path, ignored))
      make_removable(entry.path());
  }
}

class ModhostEdgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oza::testing::adopt_orphans();
    // Run as root, modhost would not need to make its way into a directory
    // that its mode closes: the programs this test starts run without the
    // capabilities that override modes, as a user's do.
    if (geteuid() == 0) {
      for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        prctl(PR_CAPBSET_DROP, capability);
    }
    std::string pattern = (fs::temp_directory_path() / "modhost-edges-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    dir_ = pattern;
    tmp_ = dir_ / "tmp";
    fs::create_directory(tmp_);
  }
  void TearDown() override {
    expect_no_process_left();
    make_removable(dir_);
    fs::remove_all(dir_);
  }

  // Every process that a run left is this test's child now: none may live.
  static void expect_no_process_left() {
    EXPECT_EQ(oza::testing::end_leftover_children(), 0) << "processes left running";
  }

  static std::vector<std::string> command(const std::vector<std::string>& arguments) {
    std::vector<std::string> command;
    if (std::string(MODHOST_EMULATOR) != "")
      command.push_back(MODHOST_EMULATOR);
    command.push_back(MODHOST);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }

  // modhost with `tmpdir` as TMPDIR, which must be empty again afterwards.
  Result modhost(const std::vector<std::string>& arguments,
                 const std::optional<fs::path>& tmpdir = std::nullopt) const {
    const fs::path tmp = tmpdir.value_or(tmp_);
    const Result run = run_program(command(arguments), {.environment = {{"TMPDIR", tmp.string()}}});
    EXPECT_EQ(entries(tmp), std::vector<std::string>{}) << "modhost left temporary files behind";
    return run;
  }

  // A copy of the sample mod folder at `name` in the test's folder.
  std::string sample_folder(const std::string& name) const {
    fs::copy(MODHOST_SAMPLE_FOLDER, dir_ / name, fs::copy_options::recursive);
    return (dir_ / name).string();
  }

  std::string write_dll(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const std::string path = (dir_ / name).string();
    write_bytes(path, bytes);
    return path;
  }

  fs::path dir_;
  fs::path tmp_;
};

// How many model files the JSON report of a run says were loaded.
std::size_t loaded_files(const std::string& out) {
  const Json report = Json::parse(out, nullptr, false);
  std::size_t loaded = 0;
  if (report.is_object()) {
    for (const Json& reader : report["readers"])
      loaded += reader["loaded"] == true ? 1 : 0;
  }
  return loaded;
}

void expect_one_line(const Result& run, int status, const std::string& line) {
  EXPECT_EQ(run.status, status);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, line + "\n");
}

// --- A TMPDIR that cannot hold the staged folder --------------------------

// A tmpfs of its own, mounted in a mount namespace that a child process holds
// until the object goes; modhost reaches it through /proc/PID/root.
class SmallTmpfs {
 public:
  // Mounts a tmpfs with `options` at `mount_point` (which must exist) and
  // makes its directory "t"; throws std::runtime_error with the reason when
  // this system gives no mount namespace.
  SmallTmpfs(const fs::path& mount_point, const std::string& options) {
    int ready[2], hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe2");
    const std::string target = mount_point.string();
    const std::string inner = (mount_point / "t").string();
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    char uid_map[64], gid_map[64];
    std::snprintf(uid_map, sizeof uid_map, "0 %u 1", static_cast<unsigned>(uid));
    std::snprintf(gid_map, sizeof gid_map, "0 %u 1", static_cast<unsigned>(gid));
    holder_ = fork();
    if (holder_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      // Only system calls from here: the child of a test process.
      const auto fail = [&](const char* what) {
        char line[160];
        const int size = std::snprintf(line, sizeof line, "%s: %s", what, std::strerror(errno));
        (void)!::write(ready[1], line, static_cast<std::size_t>(size));
        _exit(1);
      };
      if (uid != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
          fail("unshare");
        const auto write_file = [](const char* path, const char* text) {
          const int file = ::open(path, O_WRONLY);
          const bool written =
              file >= 0 && ::write(file, text, std::strlen(text)) == ssize_t(std::strlen(text));
          if (file >= 0)
            ::close(file);
          return written;
        };
        if (!write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", uid_map) ||
            !write_file("/proc/self/gid_map", gid_map))
          fail("a user namespace's maps");
      } else if (unshare(CLONE_NEWNS) != 0) {
        fail("unshare");
      }
      // Nothing mounted here may reach the test's own namespace.
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("making the mounts private");
      if (mount("modhost-test", target.c_str(), "tmpfs", 0, options.c_str()) != 0)
        fail("mount");
      if (mkdir(inner.c_str(), 0700) != 0)
        fail("mkdir");
      ::close(ready[1]);
      char byte;
      (void)!::read(hold[0], &byte, 1);  // until the test closes its end
      _exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    std::string failure;
    char bytes[256];
    for (ssize_t size; (size = ::read(ready[0], bytes, sizeof bytes)) > 0;)
      failure.append(bytes, static_cast<std::size_t>(size));
    ::close(ready[0]);
    if (!failure.empty()) {
      end();
      throw std::runtime_error(failure);
    }
    directory_ = "/proc/" + std::to_string(holder_) + "/root" + inner;
  }
  ~SmallTmpfs() { end(); }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  // The directory "t" in it, as this process reaches it.
  const fs::path& directory() const { return directory_; }

 private:
  void end() {
    if (hold_ >= 0)
      ::close(hold_);
    hold_ = -1;
    if (holder_ > 0)
      waitpid(holder_, nullptr, 0);
    holder_ = -1;
  }

  pid_t holder_ = -1;
  int hold_ = -1;
  fs::path directory_;
};

// How the TMPDIR of a row is made.
enum class Tmpdir {
  PathOfSize,  // a directory whose path has `size` bytes
  Tmpfs,       // "t" in a tmpfs mounted with `tmpfs_options`
};

struct TmpdirCase {
  const char* name;
  Tmpdir kind;
  std::size_t size = 0;
  const char* tmpfs_options = "";
  // The system's reason in modhost's line; none: the run succeeds.
  const char* reason = nullptr;
};
void PrintTo(const TmpdirCase& c, std::ostream* os) {
  *os << c.name;
}

class TmpdirTable : public ModhostEdgesTest, public ::testing::WithParamInterface<TmpdirCase> {};

// The longest path that a TMPDIR may have for every link to fit in PATH_MAX:
// "TMPDIR/modhost-PID-XXXXXX/mod" and the longest stored name.
std::size_t longest_tmpdir() {
  std::size_t longest = 0;
  for (const ModelFileEntry& file : kModelFiles)
    longest = std::max(longest, file.stored_name.size());
  return PATH_MAX - 1 - (1 + kFolderNameSize + std::string_view("/mod").size()) - longest;
}

// A directory in `parent` whose path has exactly `size` bytes.
fs::path directory_of_size(const fs::path& parent, std::size_t size) {
  fs::path path = parent;
  while (path.string().size() < size) {
    const std::size_t left = size - path.string().size() - 1;
    // A last component of at least 2 bytes, none of more than 200.
    const std::size_t part = left > 200 ? std::min<std::size_t>(200, left - 2) : left;
    path /= std::string(part, 'd');
  }
  fs::create_directories(path);
  return path;
}

// Staging fails for want of room in TMPDIR (its path, inodes or pages): one
// line naming TMPDIR and the system's reason, exit 1, before any of the DLL's
// code runs (the DLL traps at its first instruction, and no line says so).
// One inode or page more, or a byte less of path, and the run goes through
// with every model file loaded.
TEST_P(TmpdirTable, FailsInOneLineNamingTmpdirOrRunsThrough) {
  const TmpdirCase& row = GetParam();
  // The links' targets are long enough for a tmpfs to store each in a page.
  const std::string folder = sample_folder(std::string(150, 'm'));
  std::optional<SmallTmpfs> tmpfs;
  fs::path tmpdir;
  if (row.kind == Tmpdir::PathOfSize) {
    tmpdir = directory_of_size(dir_, row.size);
    ASSERT_EQ(tmpdir.string().size(), row.size);
  } else {
    fs::create_directory(dir_ / "mounted");
    try {
      tmpfs.emplace(dir_ / "mounted", row.tmpfs_options);
    } catch (const std::runtime_error& error) {
      GTEST_SKIP() << "no tmpfs of its own can be mounted here: " << error.what();
    }
    tmpdir = tmpfs->directory();
  }

  if (row.reason == nullptr) {
    const Result run = modhost({"run", folder, "--json"}, tmpdir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(loaded_files(run.out), kModelFiles.size()) << run.out;
    return;
  }
  const std::string dll = write_dll("traps.dll", tiny_dll_entering(kInt3));
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"run", folder},
                                                    {"run", "--dll=" + dll, folder},
                                                    {"evolve", "--dll=" + dll, folder}}) {
    SCOPED_TRACE(arguments.size() == 2 ? "without --dll" : arguments.front() + " --dll");
    expect_one_line(modhost(arguments, tmpdir), 1,
                    "modhost: cannot make a temporary folder in " + tmpdir.string() +
                        " (TMPDIR): " + row.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modhost, TmpdirTable,
    ::testing::Values(
        TmpdirCase{"PathAsLongAsTheLinksAllow", Tmpdir::PathOfSize, longest_tmpdir()},
        TmpdirCase{"PathOneByteLonger", Tmpdir::PathOfSize, longest_tmpdir() + 1, "",
                   "File name too long"},
        TmpdirCase{"PathOf4055Bytes", Tmpdir::PathOfSize, 4055, "", "File name too long"},
        // The root, "t", the folder and one for each of the four links.
        TmpdirCase{"AnInodeForEachLink", Tmpdir::Tmpfs, 0, "nr_inodes=7"},
        TmpdirCase{"OneInodeShort", Tmpdir::Tmpfs, 0, "nr_inodes=6", "No space left on device"},
        TmpdirCase{"NoInodeForTheFolder", Tmpdir::Tmpfs, 0, "nr_inodes=2",
                   "No space left on device"},
        // A page for each link's target.
        TmpdirCase{"APageForEachLink", Tmpdir::Tmpfs, 0, "size=16k"},
        TmpdirCase{"OnePageShort", Tmpdir::Tmpfs, 0, "size=12k", "No space left on device"}),
    [](const auto& info) { return info.param.name; });

// A mod folder whose files' paths are too long for a link to hold names no
// file that could be opened: the run goes through, nothing loaded, and
// modhost blames no TMPDIR. One byte shorter, and the files load.
TEST_F(ModhostEdgesTest, AFolderTooLongForALinkFailsNothing) {
  std::size_t longest = 0;
  for (const ModelFileEntry& file : kModelFiles)
    longest = std::max(longest, file.stored_name.size());
  for (const std::size_t path_size : {std::size_t{PATH_MAX - 1}, std::size_t{PATH_MAX}}) {
    SCOPED_TRACE(path_size);
    // The longest model file's path has `path_size` bytes; only a shorter
    // one can be written.
    const fs::path folder =
        directory_of_size(dir_ / std::to_string(path_size), path_size - longest);
    if (path_size < PATH_MAX)
      fs::copy(MODHOST_SAMPLE_FOLDER, folder, fs::copy_options::recursive);
    const Result run = modhost({"run", folder.string(), "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(loaded_files(run.out), path_size < PATH_MAX ? kModelFiles.size() : 0) << run.out;
  }
}

// --- Folders left by a modhost killed outright ----------------------------

struct StaleCase {
  const char* name;
  // The entry's name in TMPDIR, given the process id of a process that is
  // gone.
  std::function<std::string(pid_t gone)> entry;
  bool removed;
  enum Kind { Directory, File, LinkToDirectory } kind = Directory;
  bool of_another_user = false;
};
void PrintTo(const StaleCase& c, std::ostream* os) {
  *os << c.name;
}

class StaleFolders : public ModhostEdgesTest, public ::testing::WithParamInterface<StaleCase> {};

// What a killed modhost's DLL might have left in its folder: files, nested
// directories, an unreadable one, links that lead outside.
void fill_like_a_dll(const fs::path& folder, const fs::path& outside) {
  std::ofstream(folder / "beside.txt") << "made beside the staged folder";
  fs::path deep = folder;
  for (int level = 0; level < 20; ++level) {
    deep /= "level" + std::to_string(level);
    fs::create_directory(deep);
    std::ofstream(deep / "file") << level;
  }
  fs::create_directory(folder / "locked");
  std::ofstream(folder / "locked" / "file") << "locked in";
  fs::permissions(folder / "locked", fs::perms::none);
  fs::create_directory(folder / "read-only");
  std::ofstream(folder / "read-only" / "file") << "kept from removal";
  fs::permissions(folder / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
  for (int i = 0; i < 300; ++i)
    std::ofstream(folder / ("many-" + std::to_string(i) + std::string(20, 'x')));
  // More directories, each holding a file, than descriptors (FewDescriptors).
  for (int i = 0; i < 100; ++i) {
    fs::create_directory(folder / ("directory-" + std::to_string(i)));
    std::ofstream(folder / ("directory-" + std::to_string(i)) / "file");
  }
  mkfifo((folder / "fifo").c_str(), 0600);
  fs::create_symlink(outside / "kept.txt", folder / "link-to-a-file");
  fs::create_symlink(outside, folder / "link-to-a-directory");
}

// What must outlive the removal of a folder that links to it.
fs::path make_outside(const fs::path& dir) {
  const fs::path outside = dir / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "kept.txt") << "kept";
  return outside;
}

// While one lives, the programs that this test starts may open 64
// descriptors at most: a removal that kept one open for each directory it
// went through would run out.
class FewDescriptors {
 public:
  FewDescriptors() {
    getrlimit(RLIMIT_NOFILE, &previous_);
    rlimit few = previous_;
    few.rlim_cur = std::min<rlim_t>(64, previous_.rlim_cur);
    setrlimit(RLIMIT_NOFILE, &few);
  }
  ~FewDescriptors() { setrlimit(RLIMIT_NOFILE, &previous_); }
  FewDescriptors(const FewDescriptors&) = delete;
  FewDescriptors& operator=(const FewDescriptors&) = delete;

 private:
  rlimit previous_;
};

pid_t a_pid_that_is_gone() {
  const pid_t child = fork();
  if (child == 0)
    _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A run removes the folders in TMPDIR that modhosts of this user left when
// they were killed with SIGKILL (named after a process that is gone), with
// all in them and nothing they link to; it leaves every other entry.
TEST_P(StaleFolders, AreRemovedByTheNextRunWhenTheirOwnerIsGone) {
  const StaleCase& row = GetParam();
  if (row.of_another_user && geteuid() != 0)
    GTEST_SKIP() << "only root can give a folder to another user";
  const fs::path outside = make_outside(dir_);
  const fs::path entry = tmp_ / row.entry(a_pid_that_is_gone());
  switch (row.kind) {
    case StaleCase::Directory:
      fs::create_directory(entry);
      fill_like_a_dll(entry, outside);
      break;
    case StaleCase::File:
      std::ofstream(entry) << "a file";
      break;
    case StaleCase::LinkToDirectory:
      fs::create_directory_symlink(outside, entry);
      break;
  }
  if (row.of_another_user) {
    ASSERT_EQ(lchown(entry.c_str(), 12345, 12345), 0) << std::strerror(errno);
  }

  const FewDescriptors few;
  const Result run = run_program(command({"run"}), {.environment = {{"TMPDIR", tmp_.string()}}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out, "");
  const std::vector<std::string> left = entries(tmp_);
  if (row.removed)
    EXPECT_EQ(left, std::vector<std::string>{});
  else
    EXPECT_EQ(left, std::vector<std::string>{entry.filename().string()});
  EXPECT_EQ(entries(outside), std::vector<std::string>{"kept.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Modhost, StaleFolders,
    ::testing::Values(
        StaleCase{"OfAProcessThatIsGone", [](pid_t gone) { return folder_name(gone); }, true},
        StaleCase{"OfTheLargestProcessId", [](pid_t) { return folder_name(INT_MAX); }, true},
        StaleCase{"OfAProcessIdPastTheLargest", [](pid_t) { return folder_name(INT_MAX + 1LL); },
                  false},
        StaleCase{"OfProcessIdZero", [](pid_t) { return folder_name(0); }, false},
        // This test's own process runs: so does the modhost it names.
        StaleCase{"OfAProcessThatRuns", [](pid_t) { return folder_name(getpid()); }, false},
        StaleCase{"WithElevenDigits",
                  [](pid_t gone) { return "modhost-0" + folder_name(gone).substr(8); }, false},
        StaleCase{"WithNineDigits",
                  [](pid_t gone) { return "modhost-" + folder_name(gone).substr(9); }, false},
        StaleCase{"OfAProcessIdWithNines", [](pid_t) { return folder_name(999999999); }, true},
        // ':' follows '9'.
        StaleCase{"WithAColonForADigit",
                  [](pid_t gone) {
                    std::string name = folder_name(gone);
                    name[17] = ':';
                    return name;
                  },
                  false},
        StaleCase{"WithAnotherSeparator", [](pid_t gone) { return folder_name(gone, "_abcdef"); },
                  false},
        StaleCase{"WithAnotherPrefix",
                  [](pid_t gone) { return "modhast-" + folder_name(gone).substr(8); }, false},
        StaleCase{"AsModhostNamedItsFoldersBefore", [](pid_t) { return "modhost-abcdef"; }, false},
        StaleCase{"AFileOfThatName", [](pid_t gone) { return folder_name(gone); }, false,
                  StaleCase::File},
        StaleCase{"ALinkOfThatName", [](pid_t gone) { return folder_name(gone); }, false,
                  StaleCase::LinkToDirectory},
        StaleCase{"OfAnotherUser", [](pid_t gone) { return folder_name(gone); }, false,
                  StaleCase::Directory, true}),
    [](const auto& info) { return info.param.name; });

// --- A run stopped while its folder holds more ----------------------------

struct StopCase {
  const char* name;
  int signal;  // sent to modhost; 0: the time limit ends the run
  std::vector<std::string> options;
  int status;
  std::string line;  // after "modhost: "; "PATH" stands for the DLL's path
};
void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class StoppedRuns : public ModhostEdgesTest, public ::testing::WithParamInterface<StopCase> {};

// While the DLL loops, the test fills modhost's folder as a DLL could; then a
// signal stops modhost, or the time limit ends the run: the folder goes
// whole, what it links to stays, and one line says why the run ended.
TEST_P(StoppedRuns, RemoveTheFolderWhole) {
  const StopCase& row = GetParam();
  const std::string dll = write_dll("loops.dll", tiny_dll_entering(kLoop));
  const fs::path outside = make_outside(dir_);
  std::atomic<bool> filled = false;
  std::thread filler([&] {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      for (const std::string& name : entries(tmp_)) {
        if (name.size() != kFolderNameSize)
          continue;
        fill_like_a_dll(tmp_ / name, outside);
        filled = true;
        if (row.signal != 0) {
          std::this_thread::sleep_for(300ms);  // the DLL's process started by then
          ::kill(std::stoi(name.substr(8, 10)), row.signal);
        }
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  std::vector<std::string> arguments{"run", "--dll=" + dll};
  arguments.insert(arguments.end(), row.options.begin(), row.options.end());
  const Result run = [&] {
    const FewDescriptors few;
    return modhost(arguments);
  }();
  filler.join();
  EXPECT_TRUE(filled);
  std::string line = row.line;
  if (const std::size_t at = line.find("PATH"); at != std::string::npos)
    line.replace(at, 4, dll);
  expect_one_line(run, row.status, "modhost: " + line);
  EXPECT_EQ(entries(outside), std::vector<std::string>{"kept.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Modhost, StoppedRuns,
    ::testing::Values(
        StopCase{"BySigint", SIGINT, {"--time-limit=0"}, 128 + SIGINT, "stopped by SIGINT"},
        StopCase{"BySigterm", SIGTERM, {"--time-limit=0"}, 128 + SIGTERM, "stopped by SIGTERM"},
        StopCase{"BySighup", SIGHUP, {"--time-limit=0"}, 128 + SIGHUP, "stopped by SIGHUP"},
        StopCase{"ByTheTimeLimit",
                 0,
                 {"--time-limit=2"},
                 1,
                 "the DLL PATH ran past the time limit of 2 s during the entry "
                 "point"}),
    [](const auto& info) { return info.param.name; });

// --- DLL paths with control bytes -----------------------------------------

struct DllPathCase {
  const char* name;
  // Makes the DLL at the path, or leaves it missing.
  std::function<void(const fs::path&)> make;
  // The line after "modhost: ", NAME and PATH standing for the file name and
  // the path as the line escapes them.
  std::string line;
};
void PrintTo(const DllPathCase& c, std::ostream* os) {
  *os << c.name;
}

class DllPaths : public ModhostEdgesTest, public ::testing::WithParamInterface<DllPathCase> {};

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  write_bytes(path.string(), bytes);
}

// A DLL whose path holds a newline and ESC is named escaped, as file names
// are in the report, in every line that names it (and in a fault's place,
// twice): no line can be forged, and nothing drives the terminal.
TEST_P(DllPaths, AreEscapedInEveryLineThatNamesThem) {
  const std::string name = "new\nline\x1B[31m.dll";
  const std::string escaped_name = "new\\nline\\u001b[31m.dll";
  const fs::path path = dir_ / name;
  GetParam().make(path);
  std::string line = GetParam().line;
  for (const auto& [word, text] :
       {std::pair<std::string, std::string>{"PATH", (dir_ / escaped_name).string()},
        {"NAME", escaped_name}}) {
    for (std::size_t at = line.find(word); at != std::string::npos; at = line.find(word))
      line.replace(at, word.size(), text);
  }
  for (const char* command : {"run", "evolve"}) {
    SCOPED_TRACE(command);
    expect_one_line(modhost({command, "--dll=" + path.string()}), 1, "modhost: " + line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modhost, DllPaths,
    ::testing::Values(
        DllPathCase{"Missing", [](const fs::path&) {},
                    "cannot load the DLL PATH: cannot open it: No such file or directory"},
        DllPathCase{"ADirectory", [](const fs::path& path) { fs::create_directory(path); },
                    "cannot load the DLL PATH: not a regular file: a directory"},
        DllPathCase{"TooLarge",
                    [](const fs::path& path) {
                      write_file(path, {});
                      fs::resize_file(path, kDllFileCap + 1);
                    },
                    "cannot load the DLL PATH: it is 67108865 bytes, more than the 67108864 that "
                    "modhost reads"},
        DllPathCase{"NoPeFile",
                    [](const fs::path& path) {
                      write_file(path, {'M', 'Z'});
                    },
                    "cannot load the DLL PATH: file cut short: the DOS header (0x40 bytes at file "
                    "offset 0x0) runs past the end of the file (0x2 bytes)"},
        DllPathCase{"WithoutInit", [](const fs::path& path) { write_file(path, tiny_dll()); },
                    "cannot load the DLL PATH: it exports no Init"},
        DllPathCase{"FaultingAtItsEntryPoint",
                    [](const fs::path& path) { write_file(path, tiny_dll_entering(kInt3)); },
                    "the DLL PATH faulted during the entry point: SIGTRAP (breakpoint) at NAME+" +
                        hex(tiny_entry_point()) + " (.text)"}),
    [](const auto& info) { return info.param.name; });

// --- A DLL file too large to read -----------------------------------------

// Up to 64 MiB, a DLL file is read (the built DLL, with zeros after it, runs
// as the built DLL does); past that, and at 3 GiB, which the 32-bit child
// could not hold, one line names the file and its size.
TEST_F(ModhostEdgesTest, ADllFilePast64MibIsRefusedInOneLine) {
  const Result built = modhost({"run", "--dll=" OZA_DLL});
  ASSERT_EQ(built.status, 0) << built.err;
  for (const std::uint64_t size : {kDllFileCap, kDllFileCap + 1, std::uint64_t{3} << 30}) {
    SCOPED_TRACE(size);
    const std::string path = write_dll("large.dll", built_dll());
    std::error_code error;
    fs::resize_file(path, size, error);
    if (error)
      GTEST_SKIP() << "the file system holds no sparse file of " << size << " bytes: " << error;
    const Result run = modhost({"run", "--dll=" + path});
    if (size == kDllFileCap) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      std::string out = run.out;
      if (const std::size_t at = out.find(path); at != out.npos)
        out.replace(at, path.size(), OZA_DLL);
      EXPECT_EQ(out, built.out);
    } else {
      expect_one_line(run, 1,
                      "modhost: cannot load the DLL " + path + ": it is " + std::to_string(size) +
                          " bytes, more than the 67108864 that modhost reads");
    }
    fs::remove(path);
  }
}

// --- --time-limit's digits ------------------------------------------------

struct TimeLimitCase {
  const char* name;
  std::vector<std::string> time_limit;  // the arguments that give it
  int status;
  // The error stream; empty: the run goes through as one without a limit.
  std::string err = "";
  bool loops = false;  // the DLL loops at its entry point
};
void PrintTo(const TimeLimitCase& c, std::ostream* os) {
  *os << c.name;
}

class TimeLimits : public ModhostEdgesTest, public ::testing::WithParamInterface<TimeLimitCase> {};

std::string refused(const std::string& seconds) {
  return "modhost: --time-limit: takes whole seconds in decimal digits, not " + seconds +
         " (see modhost --help)\n";
}

// --time-limit takes decimal digits only, leading zeros and all: "010" is
// 10 s (the one row that waits 10 s for it); a sign, a space, hex, or any
// other byte is a bad argument, exit 2, before anything runs.
TEST_P(TimeLimits, TakeDecimalDigitsOnly) {
  const TimeLimitCase& row = GetParam();
  const std::string dll = row.loops ? write_dll("loops.dll", tiny_dll_entering(kLoop)) : OZA_DLL;
  for (const char* command : {"run", "evolve"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> arguments{command, "--dll=" + dll};
    arguments.insert(arguments.end(), row.time_limit.begin(), row.time_limit.end());
    const Result run = modhost(arguments);
    EXPECT_EQ(run.status, row.status);
    if (row.status == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, modhost({command, "--dll=" + dll}).out);
      continue;
    }
    EXPECT_EQ(run.out, "");
    std::string err = row.err;
    if (const std::size_t at = err.find("PATH"); at != std::string::npos)
      err.replace(at, 4, dll);
    EXPECT_EQ(run.err, err);
    if (row.loops)
      break;  // once is enough to wait
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modhost, TimeLimits,
    ::testing::Values(
        TimeLimitCase{"LeadingZeroIsDecimal",
                      {"--time-limit=010"},
                      1,
                      "modhost: the DLL PATH ran past the time limit of 10 s during the entry "
                      "point\n",
                      true},
        TimeLimitCase{"ZerosAloneAreNoLimit", {"--time-limit=00"}, 0},
        TimeLimitCase{"TheLargest", {"--time-limit=4294967295"}, 0},
        TimeLimitCase{"TheLargestWithLeadingZeros", {"--time-limit=0004294967295"}, 0},
        TimeLimitCase{"OnePastTheLargest",
                      {"--time-limit=4294967296"},
                      2,
                      "modhost: --time-limit: takes at most 4294967295 seconds, not 4294967296 "
                      "(see modhost --help)\n"},
        TimeLimitCase{"Hex", {"--time-limit=0x10"}, 2, refused("0x10")},
        TimeLimitCase{"MinusZero", {"--time-limit=-0"}, 2, refused("-0")},
        TimeLimitCase{"Plus", {"--time-limit=+5"}, 2, refused("+5")},
        TimeLimitCase{"LeadingSpace", {"--time-limit", " 5"}, 2, refused(" 5")},
        TimeLimitCase{"Exponent", {"--time-limit=1e3"}, 2, refused("1e3")},
        // The bytes on either side of the digits.
        TimeLimitCase{"ASlash", {"--time-limit=1/"}, 2, refused("1/")},
        TimeLimitCase{"AColon", {"--time-limit=1:"}, 2, refused("1:")},
        TimeLimitCase{"Empty", {"--time-limit", ""}, 2, refused("")},
        TimeLimitCase{"AnEscape", {"--time-limit=1\x1B[2J"}, 2, refused("1\\u001b[2J")}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace oza::testing
