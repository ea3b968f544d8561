// Init as the mod loader runs it: the look-ups, the model files and the
// hand-over to the extension, seen at the module's border in every build; and
// the readers that Init leaves in the Linux build's module state.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include "allocation_failure.h"
#endif
#include "border.h"
#include "host_events.h"

namespace oza::testing {
namespace {

using ::testing::ElementsAre;
using namespace oza::host;

using Models = std::array<ObjectNode*, kModelFiles.size()>;

// The models that reached the extension, by file; null where none did.
Models registered_models(const std::vector<Event>& events) {
  const auto types = events_of<AddChaoTypeCall>(events);
  const auto accessories = events_of<RegisterAccessoryCall>(events);
  Models models{};
  if (types.size() == 2 && accessories.size() == 2) {
    models[TorvikChao] = types[0].record.model_root;
    models[TorvikShoes] = accessories[0].model;
    models[PelliChao] = types[1].record.model_root;
    models[PelliJewel] = accessories[1].model;
  }
  return models;
}

// Which of the model files a case puts in the folder: bit n for file n.
struct Presence {
  unsigned files;
  bool has(ModelFile file) const { return ((files >> file) & 1u) != 0; }
};
void PrintTo(const Presence& presence, std::ostream* os) {
  std::string name;
  for (const ModelFileEntry& entry : kModelFiles) {
    if (presence.has(entry.file))
      name += (name.empty() ? "" : "_") + std::string(entry.reader_name);
  }
  *os << (name.empty() ? "None" : name);
}

std::vector<Presence> every_mix() {
  std::vector<Presence> mixes;
  for (unsigned files = 0; files < 1u << kModelFiles.size(); ++files)
    mixes.push_back(Presence{files});
  return mixes;
}

void put_files(const ModFolder& folder, Presence presence) {
  for (const ModelFileEntry& entry : kModelFiles) {
    if (presence.has(entry.file))
      folder.put(entry.file);
  }
}

constexpr Presence kAllFiles{(1u << kModelFiles.size()) - 1};

class PresenceTable : public BorderTest,
                      public ::testing::WithParamInterface<std::tuple<Build, Presence>> {};

TEST_P(PresenceTable, LooksUpCweThenLoadsEachFileInOrderThenBinds) {
  const auto [build, presence] = GetParam();
  const ModFolder folder;
  put_files(folder, presence);
  StandInHost host;
  ModuleUnderTest& module = load(build);
  host.watch_file_opens(folder.directory());

  module.init(folder.text().c_str());

  // Opens show only for files that exist.
  std::vector<std::string> expected_opens;
  for (const ModelFileEntry& entry : kModelFiles) {
    if (presence.has(entry.file))
      expected_opens.push_back(folder.file_name(entry.file));
  }
  const std::vector<Event>& events = host.events();
  std::vector<std::string> expected_events{"ModuleLookup"};
  expected_events.insert(expected_events.end(), expected_opens.size(), "FileOpened");
  expected_events.insert(expected_events.end(), {"ExportLookup", "RegisterDataFuncCall"});
  expected_events.insert(expected_events.end(), kRegistrationRound.begin(),
                         kRegistrationRound.end());
  EXPECT_EQ(event_names(events), expected_events);
  EXPECT_EQ(opened_files(events), expected_opens);
  EXPECT_THAT(events_of<ModuleLookup>(events),
              ElementsAre(::testing::Field(&ModuleLookup::name, L"CWE")));
  EXPECT_THAT(events_of<ExportLookup>(events),
              ElementsAre(::testing::Field(&ExportLookup::name, "RegisterDataFunc")));
  EXPECT_TRUE(module.is_module_code(reinterpret_cast<const void*>(
      events_of<RegisterDataFuncCall>(events).at(0).register_content)));

  // Each file's model reaches the extension; a missing file's is null.
  const Models models = registered_models(events);
  for (const ModelFileEntry& entry : kModelFiles) {
    if (presence.has(entry.file))
      expect_loaded_model(models[entry.file], entry.file);
    else
      EXPECT_EQ(models[entry.file], nullptr) << entry.stored_name;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMix, PresenceTable,
                         ::testing::Combine(kEveryBuild, ::testing::ValuesIn(every_mix())),
                         BuildAndCaseName());

struct FolderCase {
  const char* name;
  const char* leaf;  // the folder text's last component
};
void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class FolderTexts : public BorderTest,
                    public ::testing::WithParamInterface<std::tuple<Build, FolderCase>> {};

TEST_P(FolderTexts, StoredNamesAreAppendedToTheFolderTextUnchanged) {
  const auto [build, folder_case] = GetParam();
  const ModFolder folder(folder_case.leaf);
  put_files(folder, kAllFiles);
  StandInHost host;
  ModuleUnderTest& module = load(build);
  host.watch_file_opens(folder.directory());

  module.init(folder.text().c_str());

  std::vector<std::string> expected_opens;
  for (const ModelFileEntry& entry : kModelFiles)
    expected_opens.push_back(folder.file_name(entry.file));
  EXPECT_EQ(opened_files(host.events()), expected_opens);
  const Models models = registered_models(host.events());
  for (const ModelFileEntry& entry : kModelFiles)
    expect_loaded_model(models[entry.file], entry.file);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FolderTexts,
    ::testing::Combine(kEveryBuild,
                       ::testing::Values(FolderCase{"Plain", "OzaChao"},
                                         // The file names then hold two backslashes in a row.
                                         FolderCase{"EndsInBackslash", "OzaChao\\"},
#ifndef _WIN32
                                         // Windows drops a folder name's trailing dots and
                                         // spaces when it makes the folder, so none by this
                                         // name can hold the files there.
                                         FolderCase{"EndsInSpaceAndDot", "OzaChao ."},
#endif
                                         FolderCase{"EightBitBytes", "Oza\xE9\xFF"})),
    BuildAndCaseName());

struct MissingCweCase {
  const char* name;
  Cwe cwe;
  std::vector<std::string> events;  // the whole log but for the file opens
};
void PrintTo(const MissingCweCase& c, std::ostream* os) {
  *os << c.name;
}

class MissingCwe : public BorderTest,
                   public ::testing::WithParamInterface<std::tuple<Build, MissingCweCase>> {};

TEST_P(MissingCwe, LoadsTheFilesAndRegistersNothing) {
  const auto& [build, c] = GetParam();
  const ModFolder folder;
  put_files(folder, kAllFiles);
  StandInHost host({.cwe = c.cwe});
  ModuleUnderTest& module = load(build);
  host.watch_file_opens(folder.directory());

  module.init(folder.text().c_str());  // a call through a null would end the test here

  std::vector<std::string> expected = c.events;
  expected.insert(expected.begin() + 1, kModelFiles.size(), "FileOpened");
  EXPECT_EQ(event_names(host.events()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingCwe,
    ::testing::Combine(kEveryBuild,
                       ::testing::Values(MissingCweCase{"Absent", Cwe::Absent, {"ModuleLookup"}},
                                         MissingCweCase{"WithoutExport",
                                                        Cwe::WithoutExport,
                                                        {"ModuleLookup", "ExportLookup"}})),
    BuildAndCaseName());

class ModuleBorder : public BorderTest, public ::testing::WithParamInterface<Build> {};

TEST_P(ModuleBorder, LoadingAndUnloadingRunNoneOfItsWork) {
  const ModFolder folder;
  put_files(folder, kAllFiles);
  StandInHost host;
  host.watch_file_opens(folder.directory());
  auto module = load_module(GetParam());
  EXPECT_TRUE(host.events().empty());  // the C runtime's own look-ups are not the module's

  module->init(folder.text().c_str());
  const std::size_t after_init = host.events().size();
  module.reset();
  EXPECT_EQ(host.events().size(), after_init);
}

TEST_P(ModuleBorder, Sa2ModInfoHoldsEightAndZeros) {
  const ModuleUnderTest& module = load(GetParam());
  std::array<std::uint8_t, 40> expected{8};
  std::array<std::uint8_t, 40> bytes;
  std::memcpy(bytes.data(), &module.mod_info(), bytes.size());
  EXPECT_EQ(bytes, expected);
}

INSTANTIATE_TEST_SUITE_P(Builds, ModuleBorder, kEveryBuild,
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

class AllocationFailures : public BorderTest, public ::testing::WithParamInterface<Build> {};

// The module counts its own allocations (the two builds make different
// numbers of them): each one in turn fails, in a fresh module.
TEST_P(AllocationFailures, TheNthAllocationInsideInitFailsAndTheModuleGoesOn) {
  const ModFolder folder;
  put_files(folder, kAllFiles);
  std::uint32_t allocations = 0;
  {
    StandInHost host;
    ModuleUnderTest& module = load(GetParam());
    module.count_allocations(0);
    module.init(folder.text().c_str());
    allocations = module.allocations();
  }
  ASSERT_GT(allocations, 0u);

  for (std::uint32_t failing = 1; failing <= allocations; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing) + " of " + std::to_string(allocations));
    StandInHost host;
    ModuleUnderTest& module = load(GetParam());
    host.watch_file_opens(folder.directory());
    module.count_allocations(failing);
    module.init(folder.text().c_str());

    // At most the file being loaded is lost; the others load and the binding
    // runs whole. Only an allocation that the binding itself makes stops it.
    const std::vector<Event>& events = host.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(event_name(events.front()), "ModuleLookup");
    const Models models = registered_models(events);
    if (events_of<RegisterDataFuncCall>(events).empty()) {
      EXPECT_EQ(opened_files(events).size(), kModelFiles.size());
      continue;
    }
    const std::vector<std::string> names = event_names(events);
    EXPECT_TRUE(std::equal(kRegistrationRound.rbegin(), kRegistrationRound.rend(), names.rbegin()));
    int lost = 0;
    for (const ModelFileEntry& entry : kModelFiles) {
      if (models[entry.file] == nullptr)
        ++lost;
      else
        expect_loaded_model(models[entry.file], entry.file);
    }
    EXPECT_LE(lost, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, AllocationFailures, kAllocatingBuilds,
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// --- The Linux build's module state, which the Windows program has not:
// it holds the DLL only.
#ifndef _WIN32

class ReaderState : public ModuleTest, public ::testing::WithParamInterface<Presence> {};

TEST_P(ReaderState, AReaderPerFileIsStoredBetweenTheTwoLookUps) {
  const Presence presence = GetParam();
  const ModFolder folder;
  put_files(folder, presence);
  StandInHost host;
  decltype(model_readers) at_module_lookup{};
  decltype(model_readers) at_export_lookup{};
  host.on_event([&](const Event& event) {
    if (std::holds_alternative<ModuleLookup>(event))
      at_module_lookup = model_readers;
    if (std::holds_alternative<ExportLookup>(event))
      at_export_lookup = model_readers;
  });

  Init(folder.text().c_str());

  // A reader per file, stored before the export is looked up, none before
  // "CWE" is; the missing files were tried all the same, as their empty
  // readers show.
  EXPECT_EQ(at_module_lookup, decltype(model_readers){});
  EXPECT_EQ(at_export_lookup, model_readers);
  const Models models = registered_models(host.events());
  for (const ModelFileEntry& entry : kModelFiles) {
    SCOPED_TRACE(entry.stored_name);
    const ModelFileReader* reader = model_readers[entry.file];
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->format, presence.has(entry.file) ? FormatSa2 : FormatNone);
    EXPECT_EQ(reader->root != nullptr, presence.has(entry.file));
    EXPECT_EQ(models[entry.file], root_of(entry.file));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMix, ReaderState, ::testing::ValuesIn(every_mix()),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

TEST_F(ModuleTest, AReaderThatCannotBeCreatedStaysNullAndTheRestGoesOn) {
  for (const ModelFileEntry& failing : kModelFiles) {
    SCOPED_TRACE(failing.stored_name);
    const ModFolder folder;
    put_files(folder, kAllFiles);
    StandInHost host;

    fail_allocation(sizeof(ModelFileReader), static_cast<int>(failing.file) + 1);
    Init(folder.text().c_str());
    fail_allocation(0, 0);

    for (const ModelFileEntry& entry : kModelFiles) {
      if (entry.file == failing.file) {
        EXPECT_EQ(model_readers[entry.file], nullptr);
      } else {
        EXPECT_NE(root_of(entry.file), nullptr) << entry.stored_name;
      }
    }
    // The binding still runs, with a null model for the missing reader.
    const Models models = registered_models(host.events());
    for (const ModelFileEntry& entry : kModelFiles)
      EXPECT_EQ(models[entry.file], root_of(entry.file));
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace oza::testing
