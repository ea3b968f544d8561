// What only a real Windows shows of the DLL: its file opens going through
// Windows' own path rules (drive paths, either slash, any case, the ANSI code
// page), its evolution checks on several threads at once, and a second load
// in the same process.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "border.h"
#include "fake_chao.h"
#include "host_events.h"

namespace oza::testing {
namespace {

using namespace oza::host;

// Every ASCII letter in the other case: "\GD_pc\oZAtORVIKcHAO.SA2MDL".
std::string other_case(std::string name) {
  for (char& c : name) {
    // The <cctype> functions take an int in unsigned char's range or EOF. A plain char such as
    // '\xE9' may be negative, so each byte is widened through unsigned char first.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isupper(byte))
      c = static_cast<char>(std::tolower(byte));
    else if (std::islower(byte))
      c = static_cast<char>(std::toupper(byte));
  }
  return name;
}

std::string forward_slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

struct PathCase {
  const char* name;
  const char* leaf;          // the folder's last component, as ModFolder takes it
  bool forward_slashes;      // in the folder text that Init receives
  bool other_case_on_disk;   // the files' names on disk
  const wchar_t* wide_leaf;  // what the leaf is in Unicode, for a look from the wide side
};
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowsPaths : public BorderTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(WindowsPaths, TheFourFilesAreFoundAndLoaded) {
  const PathCase& c = GetParam();
  const ModFolder folder(c.leaf);
  for (const ModelFileEntry& entry : kModelFiles) {
    const std::string name = folder.file_name(entry.file);
    folder.put_as(entry.file, c.other_case_on_disk ? other_case(name) : name);
  }
  // The files lie where Windows reads the leaf in its ANSI code page.
  ASSERT_EQ(GetACP(), 1252u);
  // With a length of -1 the count includes the closing zero, so the string gets length - 1
  // characters. The second call's zero lands on the string's own terminator.
  int length = MultiByteToWideChar(CP_ACP, 0, folder.directory().c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length - 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, folder.directory().c_str(), -1, wide.data(), length);
  const std::wstring torvik = wide + L"\\" + c.wide_leaf + L"\\gd_PC\\OzaTorvikChao.sa2mdl";
  // This look goes through the wide API before the module is loaded, so a misplaced file shows
  // here and not only as a failed open later.
  EXPECT_NE(GetFileAttributesW(torvik.c_str()), INVALID_FILE_ATTRIBUTES);

  // The host comes before the module, because look-ups and file opens are recorded only while a
  // host is alive.
  StandInHost host;
  ModuleUnderTest& module = load(Build::Windows);
  const std::string text = c.forward_slashes ? forward_slashes(folder.text()) : folder.text();
  // file_opened compares the directory with the opened path byte by byte. The watched text
  // therefore needs the same slashes as the text given to init, or no open would be recorded.
  host.watch_file_opens(c.forward_slashes ? forward_slashes(folder.directory())
                                          : folder.directory());

  module.init(text.c_str());

  // The module opens the names as it stores them, whatever the case on disk.
  std::vector<std::string> expected_opens;
  for (const ModelFileEntry& entry : kModelFiles) {
    // Only the leaf changes its slashes. The stored name is appended by the module and keeps its
    // own.
    const std::string leaf = c.forward_slashes ? forward_slashes(c.leaf) : c.leaf;
    expected_opens.push_back(leaf + std::string(entry.stored_name));
  }
  // Comparing whole lists also fails on an extra open, a missing one or a different order.
  EXPECT_EQ(opened_files(host.events()), expected_opens);
  const auto types = events_of<AddChaoTypeCall>(host.events());
  const auto accessories = events_of<RegisterAccessoryCall>(host.events());
  ASSERT_EQ(types.size(), 2u);
  ASSERT_EQ(accessories.size(), 2u);
  expect_loaded_model(types[0].record.model_root, TorvikChao);
  expect_loaded_model(accessories[0].model, TorvikShoes);
  expect_loaded_model(types[1].record.model_root, PelliChao);
  expect_loaded_model(accessories[1].model, PelliJewel);
}

// In code page 1252 the byte \xE9 is U+00E9, so the last case's leaf and wide_leaf name the same
// folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsPaths,
    ::testing::Values(PathCase{"DrivePathWithBackslashes", "mod", false, false, L"mod"},
                      PathCase{"DrivePathWithForwardSlashes", "mod", true, false, L"mod"},
                      PathCase{"NamesInAnotherCaseOnDisk", "mod", false, true, L"MOD"},
                      PathCase{"FolderInCodePage1252", "Mod\xE9", false, false, L"Mod\u00E9"}),
    [](const auto& info) { return std::string(info.param.name); });

class WindowsThreads : public BorderTest {};

// One thread's input and result. Each thread has its own CheckRun, so wrong_answers needs no lock;
// the test reads it after the threads have ended.
struct CheckRun {
  Checks checks;
  HANDLE start;
  const ChaoObject* both;    // passes both checks
  const ChaoObject* torvik;  // passes Torvik's only
  const ChaoObject* none;
  int wrong_answers = 0;
};
constexpr int kThreads = 8;
constexpr int kRounds = 500;

DWORD WINAPI run_checks(void* argument) {
  auto& run = *static_cast<CheckRun*>(argument);
  WaitForSingleObject(run.start, INFINITE);
  for (int round = 0; round < kRounds; ++round) {
    // Each term is 1 for a wrong answer and 0 for a right one. A round expects three yeses: both
    // checks for `both`, and Torvik's for `torvik`.
    run.wrong_answers += !run.checks.torvik(run.both) + !run.checks.pelli(run.both) +
                         !run.checks.torvik(run.torvik) + run.checks.pelli(run.torvik) +
                         run.checks.torvik(run.none) + run.checks.pelli(run.none);
  }
  return 0;
}

TEST_F(WindowsThreads, ChecksOnSeveralThreadsAtOnceAnswerAsOnOneAndEachYesIsOneMessage) {
  StandInHost host;
  const Checks checks = registered_checks(load(Build::Windows), host);
  FakeChao both, torvik, none;
  // Both objects get the values that Torvik's check accepts. Only pelli_value then tells them
  // apart: 10 passes Pelli's check, 9 does not. `none` keeps FakeChao's initial values.
  for (FakeChao* chao : {&both, &torvik}) {
    chao->record.value_b0 = 1.0f;
    chao->record.value_82 = 81;
    chao->record.value_8e = 2;
    chao->record.torvik_value = 10;
  }
  both.record.pelli_value = 10;
  torvik.record.pelli_value = 9;
  // Loading and registration may already have sent messages, so the total below counts from here.
  const std::size_t before = host.messages().size();

  // Manual reset (TRUE) and not yet signalled (FALSE): one SetEvent releases all the threads,
  // including any that reaches its wait later. An auto-reset event would let just one through.
  const HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The vector has its full size before the first thread starts and does not grow afterwards, so
  // the &run pointers stay valid.
  std::vector<CheckRun> runs(kThreads,
                             CheckRun{checks, start, &both.object, &torvik.object, &none.object});
  std::vector<HANDLE> threads;
  for (CheckRun& run : runs)
    threads.push_back(CreateThread(nullptr, 0, &run_checks, &run, 0, nullptr));
  SetEvent(start);
  // host.messages() reads the log without taking its lock, so every thread must have ended before
  // it is called.
  WaitForMultipleObjects(kThreads, threads.data(), TRUE, INFINITE);
  for (HANDLE thread : threads)
    CloseHandle(thread);
  CloseHandle(start);

  for (const CheckRun& run : runs)
    EXPECT_EQ(run.wrong_answers, 0);
  const std::vector<std::string> messages = host.messages();
  // Three yeses a round make 3 * 8 * 500 = 12000 messages: 8000 for Torvik and 4000 for Pelli. A
  // lost or doubled message changes a count.
  EXPECT_EQ(messages.size() - before, std::size_t{3} * kThreads * kRounds);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Chao evolving: Torvik"),
            2 * kThreads * kRounds);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Chao evolving: Pelli"),
            kThreads * kRounds);
}

TEST(WindowsReload, AModuleLoadedAgainInTheSameProcessIsFresh) {
  const ModFolder folder;
  for (const ModelFileEntry& entry : kModelFiles)
    folder.put(entry.file);
  StandInHost host;
  host.watch_file_opens(folder.directory());
  // The log of one load and init, in order. The test never calls register_content, so the
  // registration round has to come from init itself.
  std::vector<std::string> once{"ModuleLookup"};
  once.insert(once.end(), kModelFiles.size(), "FileOpened");
  once.insert(once.end(), {"ExportLookup", "RegisterDataFuncCall"});
  once.insert(once.end(), kRegistrationRound.begin(), kRegistrationRound.end());

  auto module = load_module(Build::Windows);
  module->init(folder.text().c_str());
  // The DLL must be gone before the next load. While it is still loaded, Windows would only raise
  // its reference count and hand back the same image with its old state.
  module.reset();
  EXPECT_EQ(GetModuleHandleA("OzaChao.dll"), nullptr) << "FreeLibrary left the DLL loaded";
  module = load_module(Build::Windows);
  module->init(folder.text().c_str());

  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(event_names(host.events()), twice);
  // The second load's models are its own, loaded again.
  const auto types = events_of<AddChaoTypeCall>(host.events());
  // Each load adds two types to the one log, so indexes 2 and 3 belong to the second load.
  ASSERT_EQ(types.size(), 4u);
  expect_loaded_model(types[2].record.model_root, TorvikChao);
  expect_loaded_model(types[3].record.model_root, PelliChao);
}

}  // namespace
}  // namespace oza::testing
