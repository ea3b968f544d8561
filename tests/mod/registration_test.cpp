// RegisterContent as the extension sees it: the seven calls, their arguments
// and the records, byte for byte, whenever and however often it is called, in
// every build; and in the Linux build, what it reads of module state and a
// fault inside the extension.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <stdexcept>

#include "border.h"
#include "evolution.h"
#include "host_events.h"
#include "platform.h"

namespace oza::testing {
namespace {

using namespace oza::host;

std::vector<std::uint8_t> bytes_at(const void* start, std::size_t offset, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(start) + offset;
  return {bytes, bytes + size};
}
std::vector<std::uint8_t> text_padded(const std::string& text, std::size_t size) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.resize(size, 0);
  return bytes;
}

struct TypeExpectation {
  ModelFile model;
  const char* texture_list_name;
  std::uint32_t value_a;
  std::uint32_t value_b;
  std::uint32_t value_c;
  const char* type_name;
  const char* identifier;
};

// Checks one AddChaoType record against the Torvik or Pelli values. Which
// check the record carries, the evolution tests tell by calling it.
void expect_record(const ModuleUnderTest& module, const AddChaoTypeCall& call,
                   const TypeExpectation& type) {
  SCOPED_TRACE(type.type_name);
  const ChaoTypeRecord& record = call.record;
  expect_loaded_model(reinterpret_cast<const ObjectNode*>(word_at(&record, 0x00)), type.model);
  EXPECT_EQ(bytes_at(&record, 0x04, 20), std::vector<std::uint8_t>(20, 0));
  EXPECT_STREQ(reinterpret_cast<const char*>(word_at(&record, 0x18)), type.texture_list_name);
  EXPECT_EQ(word_at(&record, 0x1C), type.value_a);
  EXPECT_EQ(word_at(&record, 0x20), type.value_b);
  EXPECT_EQ(word_at(&record, 0x24), type.value_c);
  EXPECT_EQ(word_at(&record, 0x28), 0u);
  EXPECT_TRUE(module.is_module_code(reinterpret_cast<const void*>(word_at(&record, 0x2C))));
  EXPECT_EQ(word_at(&record, 0x30), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(word_at(&record, 0x34)), type.type_name);
  EXPECT_EQ(bytes_at(&record, 0x38, 32), text_padded(type.identifier, 32));
}

struct AccessoryExpectation {
  ModelFile model;
  std::uint32_t texture_count;
  std::vector<std::uint8_t> attributes;
  const char* name;
  const char* description;
};

// Checks a texture list registration and the accessory call that follows it.
void expect_accessory(const RegisterTextureListCall& list, const RegisterAccessoryCall& accessory,
                      const AddChaoTypeCall& type, const AccessoryExpectation& expected) {
  SCOPED_TRACE(expected.name);
  // The type's record names its list with the very text that registers it.
  EXPECT_EQ(list.name, reinterpret_cast<const char*>(word_at(&type.record, 0x18)));
  ASSERT_NE(list.list, nullptr);
  EXPECT_EQ(word_at(list.list, 0x04), expected.texture_count);
  const auto* entries = reinterpret_cast<const std::uint8_t*>(word_at(list.list, 0x00));
  EXPECT_EQ(bytes_at(entries, 0, 12 * expected.texture_count),
            std::vector<std::uint8_t>(12 * expected.texture_count, 0));

  EXPECT_EQ(accessory.accessory_value, 2);
  expect_loaded_model(accessory.model, expected.model);
  EXPECT_EQ(accessory.textures, list.list);
  EXPECT_EQ(bytes_at(accessory.attributes, 0, 16), expected.attributes);
  EXPECT_STREQ(accessory.name, expected.name);
  EXPECT_STREQ(accessory.description, expected.description);
}

const TypeExpectation kTorvik{
    .model = TorvikChao,
    .texture_list_name = "OzaTorvikChao",
    .value_a = 8,
    .value_b = 0xFFFFFF00,
    .value_c = 1,
    .type_name = "Torvik",
    .identifier = "cwe_Torvik",
};
const TypeExpectation kPelli{
    .model = PelliChao,
    .texture_list_name = "OzaPelliChao",
    .value_a = 10,
    .value_b = 0xFFDD5544,
    .value_c = 1,
    .type_name = "Pelli",
    .identifier = "cwe_Pelli",
};
const AccessoryExpectation kShoes{
    .model = TorvikShoes,
    .texture_count = 15,
    .attributes = {0xDC, 0x05, 0x00, 0x00, 0x5E, 0x01, 0x00, 0x00,  //
                   0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00},
    .name = "Torvik's Shoes",
    .description = "Only fits Torvik Chao...",
};
const AccessoryExpectation kJewel{
    .model = PelliJewel,
    .texture_count = 10,
    .attributes = {0xEE, 0x02, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x00,  //
                   0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00},
    .name = "Pelli's Jewel",
    .description = "Head Jewel.",
};

// The calls of one RegisterContent call, `round` counted from 0.
void expect_round(const ModuleUnderTest& module, const std::vector<Event>& calls, int round) {
  SCOPED_TRACE("round " + std::to_string(round));
  ASSERT_EQ(event_names(calls), kRegistrationRound);
  const auto& torvik = std::get<AddChaoTypeCall>(calls[1]);
  const auto& pelli = std::get<AddChaoTypeCall>(calls[2]);
  const auto& shoes = std::get<RegisterAccessoryCall>(calls[4]);
  expect_record(module, torvik, kTorvik);
  expect_record(module, pelli, kPelli);
  EXPECT_NE(torvik.record.evolution_check, pelli.record.evolution_check);
  expect_accessory(std::get<RegisterTextureListCall>(calls[3]), shoes, torvik, kShoes);
  expect_accessory(std::get<RegisterTextureListCall>(calls[5]),
                   std::get<RegisterAccessoryCall>(calls[6]), pelli, kJewel);
  // Only the shoes' value, the latest one, follows up.
  EXPECT_EQ(shoes.result, 0xACC0u + 2 * round + 1);
  EXPECT_EQ(std::get<AccessoryFollowUpCall>(calls[7]).accessory, shoes.result);
}

// The events from the first RegisterContentCall on, cut into rounds.
std::vector<std::vector<Event>> rounds(const std::vector<Event>& events) {
  std::vector<std::vector<Event>> found;
  for (const Event& event : events) {
    if (std::holds_alternative<RegisterContentCall>(event))
      found.emplace_back();
    if (!found.empty())
      found.back().push_back(event);
  }
  return found;
}

struct DeliveryCase {
  const char* name;
  Delivery delivery;
  int requests;  // register_content() calls after Init
  int rounds_during_init;
};
void PrintTo(const DeliveryCase& c, std::ostream* os) {
  *os << c.name;
}

class DeliveryTable : public BorderTest,
                      public ::testing::WithParamInterface<std::tuple<Build, DeliveryCase>> {};

TEST_P(DeliveryTable, EachRegisterContentCallMakesTheSevenCallsInOrder) {
  const auto& [build, c] = GetParam();
  ModFolder folder;
  for (const ModelFileEntry& entry : kModelFiles)
    folder.put(entry.file);
  StandInHost host({.delivery = c.delivery});
  ModuleUnderTest& module = load(build);

  module.init(folder.text().c_str());
  EXPECT_EQ(rounds(host.events()).size(), static_cast<std::size_t>(c.rounds_during_init));
  EXPECT_EQ(event_name(host.events().back()),
            c.rounds_during_init == 0 ? "RegisterDataFuncCall" : "AccessoryFollowUpCall");
  for (int request = 0; request < c.requests; ++request)
    host.register_content();

  const auto found = rounds(host.events());
  ASSERT_EQ(found.size(), static_cast<std::size_t>(c.rounds_during_init + c.requests));
  for (std::size_t round = 0; round < found.size(); ++round)
    expect_round(module, found[round], static_cast<int>(round));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeliveryTable,
    ::testing::Combine(kEveryBuild,
                       ::testing::Values(DeliveryCase{"InsideRegisterDataFunc",
                                                      Delivery::DuringRegisterDataFunc, 0, 1},
                                         DeliveryCase{"Later", Delivery::OnRequest, 1, 0},
                                         DeliveryCase{"LaterTwice", Delivery::OnRequest, 2, 0},
                                         DeliveryCase{"InsideAndAgainLater",
                                                      Delivery::DuringRegisterDataFunc, 1, 1})),
    BuildAndCaseName());

// --- The Linux build: module state, and a fault inside the extension, which
// in the DLL would have to cross from the stand-in's unwinder to the DLL's.
#ifndef _WIN32

TEST_F(ModuleTest, BothRecordsAreCompleteBeforeTheFirstAddChaoType) {
  ModFolder folder;
  for (const ModelFileEntry& entry : kModelFiles)
    folder.put(entry.file);
  StandInHost host({.delivery = Delivery::OnRequest});
  Init(folder.text().c_str());

  // A Pelli record built after the first call would take the root that the
  // first call leaves behind.
  ObjectNode* const pelli_root = model_readers[PelliChao]->root;
  ObjectNode stand_in_root{};
  bool first = true;
  host.on_event([&](const Event& event) {
    if (std::holds_alternative<AddChaoTypeCall>(event) && first) {
      model_readers[PelliChao]->root = &stand_in_root;
      first = false;
    }
  });
  host.register_content();
  model_readers[PelliChao]->root = pelli_root;

  const auto types = events_of<AddChaoTypeCall>(host.events());
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[1].record.model_root, pelli_root);
}

TEST_F(ModuleTest, AFaultInsideTheExtensionStaysThere) {
  ModFolder folder;
  std::vector<std::string> steps{"RegisterDataFuncCall"};
  steps.insert(steps.end(), kRegistrationRound.begin(), kRegistrationRound.end());
  // The extension throws at each step of the binding and registration in turn.
  for (std::size_t failing = 0; failing < steps.size(); ++failing) {
    SCOPED_TRACE(steps[failing]);
    StandInHost host;
    std::size_t step = 0;
    bool binding = false;
    host.on_event([&](const Event& event) {
      binding = binding || std::holds_alternative<RegisterDataFuncCall>(event);
      if (binding && step++ == failing)
        throw std::runtime_error("fault in the extension");
    });

    Init(folder.text().c_str());  // noexcept: an exception that escapes ends the test

    std::vector<std::string> expected{"ModuleLookup", "ExportLookup"};
    expected.insert(expected.end(), steps.begin(),
                    steps.begin() + static_cast<std::ptrdiff_t>(failing) + 1);
    EXPECT_EQ(event_names(host.events()), expected);
  }
}

// The fake extension's routines stay where the module can reach them after
// their host is gone; a call then has no log to land in and ends the run.
TEST(StandInHostDeathTest, AnEntryCalledWithNoHostAliveEndsTheRunNamingIt) {
  RegisterDataFunc register_data_func = nullptr;
  {
    StandInHost host;
    register_data_func = reinterpret_cast<RegisterDataFunc>(
        platform::GetProcAddress(platform::GetModuleHandleW(L"CWE"), "RegisterDataFunc"));
  }
  ASSERT_NE(register_data_func, nullptr);
  EXPECT_EXIT(register_data_func(&RegisterContent), ::testing::KilledBySignal(SIGABRT),
              "the module called CWE's RegisterDataFunc with no stand-in host alive");
}

#endif  // _WIN32

}  // namespace
}  // namespace oza::testing
