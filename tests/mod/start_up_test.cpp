// Init as the mod loader runs it: the look-ups, the model files and the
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

// Which of the model files a case puts in the folder: bit n for file n.
struct Presence {
  unsigned files;
  bool has(ModelFile file) const { return ((files >> file) & 1u) != 0; }
};
void PrintTo(const Presence& presence, std::ostream* os) {
  std::string name;
  for (const ModelFileEntry& entry : kModelFiles) {
    if (presence.has(entry.file))
      name += (name.empty() ? "" : "_") + std::string(entry.state_name);
  }
  *os << (name.empty() ? "None" : name);
}

class PresenceTable : public ModuleTest, public ::testing::WithParamInterface<Presence> {};

TEST_P(PresenceTable, LooksUpCweThenLoadsEachFileInOrderThenBinds) {
  const Presence presence = GetParam();
  ModFolder folder;
  for (const ModelFileEntry& entry : kModelFiles) {
    if (presence.has(entry.file))
      folder.put(entry.file);
  }
  StandInHost host;
  host.watch_file_opens(folder.directory());
  decltype(model_readers) at_module_lookup{};
  decltype(model_readers) at_export_lookup{};
  host.on_event([&](const Event& event) {
    if (std::holds_alternative<ModuleLookup>(event))
      at_module_lookup = model_readers;
    if (std::holds_alternative<ExportLookup>(event))
      at_export_lookup = model_readers;
  });

  Init(folder.text().c_str());

  // Opens show only for files that exist; the others are tried all the same,
  // as their empty readers show.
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

  // A reader per file, stored before the export is looked up, none before
  // "CWE" is.
  EXPECT_EQ(at_module_lookup, decltype(model_readers){});
  EXPECT_EQ(at_export_lookup, model_readers);
  for (const ModelFileEntry& entry : kModelFiles) {
    SCOPED_TRACE(entry.stored_name);
    const ModelFileReader* reader = model_readers[entry.file];
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->format, presence.has(entry.file) ? FormatSa2 : FormatNone);
    EXPECT_EQ(reader->root != nullptr, presence.has(entry.file));
  }

  expect_models_registered(events);
}

std::vector<Presence> every_mix() {
  std::vector<Presence> mixes;
  for (unsigned files = 0; files < 1u << kModelFiles.size(); ++files)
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
  for (const ModelFileEntry& entry : kModelFiles)
    folder.put(entry.file);
  StandInHost host;
  host.watch_file_opens(folder.directory());

  Init(folder.text().c_str());

  std::vector<std::string> in_order;
  for (const ModelFileEntry& entry : kModelFiles)
    in_order.push_back(folder.file_name(entry.file));
  EXPECT_EQ(opened_files(host.events()), in_order);
  for (const ModelFileEntry& entry : kModelFiles)
    EXPECT_NE(root_of(entry.file), nullptr) << entry.stored_name;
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
  for (const ModelFileEntry& entry : kModelFiles)
    folder.put(entry.file);
  StandInHost host({.cwe = c.cwe});

  Init(folder.text().c_str());  // a call through a null would end the test here

  EXPECT_EQ(event_names(host.events()), c.events);
  for (const ModelFileEntry& entry : kModelFiles)
    EXPECT_NE(root_of(entry.file), nullptr) << entry.stored_name;
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingCwe,
                         ::testing::Values(MissingCweCase{"Absent", Cwe::Absent, {"ModuleLookup"}},
                                           MissingCweCase{"WithoutExport",
                                                          Cwe::WithoutExport,
                                                          {"ModuleLookup", "ExportLookup"}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ModuleTest, AReaderThatCannotBeCreatedStaysNullAndTheRestGoesOn) {
  for (const ModelFileEntry& failing : kModelFiles) {
    SCOPED_TRACE(failing.stored_name);
    ModFolder folder;
    for (const ModelFileEntry& entry : kModelFiles)
      folder.put(entry.file);
    StandInHost host;

    fail_allocation(sizeof(ModelFileReader), failing.file + 1);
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
    expect_models_registered(host.events());
  }
}

}  // namespace
}  // namespace oza::testing
