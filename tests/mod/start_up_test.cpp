// Init as the mod loader runs it: the look-ups, the four model files and the
// hand-over to the extension, seen through the stand-in host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "allocation_failure.h"
#include "host_events.h"
#include "mod_folder.h"

namespace oza::testing {
namespace {

using ::testing::ElementsAre;
using namespace oza::host;

std::array<ModelFileReader*, 4> module_readers() {
  return {reader_of(TorvikChao), reader_of(TorvikShoes), reader_of(PelliChao),
          reader_of(PelliJewel)};
}

// Each reader's root, null for an empty or missing reader, reaches the
// extension.
void expect_models_registered(const std::vector<Event>& events) {
  const auto types = events_of<AddChaoTypeCall>(events);
  const auto accessories = events_of<RegisterAccessoryCall>(events);
  ASSERT_EQ(types.size(), 2u);
  ASSERT_EQ(accessories.size(), 2u);
  EXPECT_EQ(types[0].record.model_root, root_of(TorvikChao));
  EXPECT_EQ(types[1].record.model_root, root_of(PelliChao));
  EXPECT_EQ(accessories[0].model, root_of(TorvikShoes));
  EXPECT_EQ(accessories[1].model, root_of(PelliJewel));
}

// Which of the four model files a case puts in the folder: bit n for file n.
struct Presence {
  unsigned files;
  bool has(ModelFile file) const { return ((files >> file) & 1u) != 0; }
};
void PrintTo(const Presence& presence, std::ostream* os) {
  constexpr std::array<const char*, 4> kNames{"TorvikChao", "TorvikShoes", "PelliChao",
                                              "PelliJewel"};
  std::string name;
  for (ModelFile file : kModelFiles) {
    if (presence.has(file))
      name += kNames[file];
  }
  *os << (name.empty() ? "None" : name);
}

class PresenceTable : public ModuleTest, public ::testing::WithParamInterface<Presence> {};

TEST_P(PresenceTable, LooksUpCweThenLoadsEachFileInOrderThenBinds) {
  const Presence presence = GetParam();
  ModFolder folder;
  for (ModelFile file : kModelFiles) {
    if (presence.has(file))
      folder.put(file);
  }
  StandInHost host;
  host.watch_file_opens(folder.directory());
  std::array<ModelFileReader*, 4> at_module_lookup{};
  std::array<ModelFileReader*, 4> at_export_lookup{};
  host.on_event([&](const Event& event) {
    if (std::holds_alternative<ModuleLookup>(event))
      at_module_lookup = module_readers();
    if (std::holds_alternative<ExportLookup>(event))
      at_export_lookup = module_readers();
  });

  Init(folder.text().c_str());

  // Opens show only for files that exist; the others are tried all the same,
  // as their empty readers show.
  std::vector<std::string> expected_opens;
  for (ModelFile file : kModelFiles) {
    if (presence.has(file))
      expected_opens.push_back(folder.file_name(file));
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

  // Four readers, stored before the export is looked up, none before "CWE" is.
  EXPECT_EQ(at_module_lookup, (std::array<ModelFileReader*, 4>{}));
  EXPECT_EQ(at_export_lookup, module_readers());
  for (ModelFile file : kModelFiles) {
    SCOPED_TRACE(kStoredNames[file]);
    ASSERT_NE(reader_of(file), nullptr);
    EXPECT_EQ(reader_of(file)->format, presence.has(file) ? FormatSa2 : FormatNone);
    EXPECT_EQ(reader_of(file)->root != nullptr, presence.has(file));
  }

  expect_models_registered(events);
}

std::vector<Presence> every_mix() {
  std::vector<Presence> mixes;
  for (unsigned files = 0; files < 16; ++files)
    mixes.push_back(Presence{files});
  return mixes;
}

INSTANTIATE_TEST_SUITE_P(EveryMix, PresenceTable, ::testing::ValuesIn(every_mix()),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

struct FolderCase {
  const char* name;
  const char* leaf;  // the folder text's last component
};
void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class FolderTexts : public ModuleTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderTexts, StoredNamesAreAppendedToTheFolderTextUnchanged) {
  ModFolder folder(GetParam().leaf);
  for (ModelFile file : kModelFiles)
    folder.put(file);
  StandInHost host;
  host.watch_file_opens(folder.directory());

  Init(folder.text().c_str());

  EXPECT_THAT(opened_files(host.events()),
              ElementsAre(folder.file_name(TorvikChao), folder.file_name(TorvikShoes),
                          folder.file_name(PelliChao), folder.file_name(PelliJewel)));
  for (ModelFile file : kModelFiles)
    EXPECT_NE(root_of(file), nullptr) << kStoredNames[file];
}

INSTANTIATE_TEST_SUITE_P(Texts, FolderTexts,
                         ::testing::Values(FolderCase{"Plain", "OzaChao"},
                                           // The file names then hold two backslashes in a row.
                                           FolderCase{"EndsInBackslash", "OzaChao\\"},
                                           FolderCase{"EndsInSpaceAndDot", "OzaChao ."},
                                           FolderCase{"EightBitBytes", "Oza\xE9\xFF"}),
                         [](const auto& info) { return info.param.name; });

struct MissingCweCase {
  const char* name;
  Cwe cwe;
  std::vector<std::string> events;  // the whole log
};
void PrintTo(const MissingCweCase& c, std::ostream* os) {
  *os << c.name;
}

class MissingCwe : public ModuleTest, public ::testing::WithParamInterface<MissingCweCase> {};

TEST_P(MissingCwe, LoadsTheFilesAndRegistersNothing) {
  const MissingCweCase& c = GetParam();
  ModFolder folder;
  for (ModelFile file : kModelFiles)
    folder.put(file);
  StandInHost host({.cwe = c.cwe});

  Init(folder.text().c_str());  // a call through a null would end the test here

  EXPECT_EQ(event_names(host.events()), c.events);
  for (ModelFile file : kModelFiles)
    EXPECT_NE(root_of(file), nullptr) << kStoredNames[file];
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingCwe,
                         ::testing::Values(MissingCweCase{"Absent", Cwe::Absent, {"ModuleLookup"}},
                                           MissingCweCase{"WithoutExport",
                                                          Cwe::WithoutExport,
                                                          {"ModuleLookup", "ExportLookup"}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ModuleTest, AReaderThatCannotBeCreatedStaysNullAndTheRestGoesOn) {
  for (ModelFile failing : kModelFiles) {
    SCOPED_TRACE(kStoredNames[failing]);
    ModFolder folder;
    for (ModelFile file : kModelFiles)
      folder.put(file);
    StandInHost host;

    fail_allocation(sizeof(ModelFileReader), failing + 1);
    Init(folder.text().c_str());
    fail_allocation(0, 0);

    for (ModelFile file : kModelFiles) {
      if (file == failing) {
        EXPECT_EQ(reader_of(file), nullptr);
      } else {
        EXPECT_NE(root_of(file), nullptr) << kStoredNames[file];
      }
    }
    // The binding still runs, with a null model for the missing reader.
    expect_models_registered(host.events());
  }
}

}  // namespace
}  // namespace oza::testing
