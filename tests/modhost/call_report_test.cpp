// What modhost run shows of calls into "CWE" that no module of this project
// makes, and so no run of modhost can show: a model that leads out of the
// module's memory, texture entries that are zero only at their start, a
// check outside the DLL's code. The calls go through the stand-in extension,
// as a module's would, and modhost's report is written from its log.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dll_module.h"
#include "evolution.h"
#include "extension_api.h"
#include "mod_report.h"
#include "mod_run.h"
#include "platform.h"
#include "run_program.h"
#include "stand_in_host.h"

namespace oza::testing {
namespace {

using modhost::LoadedDll;

// What a row's call hands over, all of it the test's. Only `held` counts as
// memory that the module holds; `elsewhere` can be read, but is not its.
struct Handed {
  ObjectNode held[2]{};
  ObjectNode elsewhere{};
  TextureEntry entries[2]{};
  TextureList list{entries, 2};
  const LoadedDll* dll = nullptr;  // for a row of the DLL

  bool holds(const void* start, std::size_t size) const {
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    const auto begin = reinterpret_cast<std::uintptr_t>(held);
    return at >= begin && at - begin <= sizeof held && size <= sizeof held - (at - begin);
  }
};

std::uint32_t address_of(const ObjectNode& node) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&node));
}

void add_torvik(ExtensionApi& api, ObjectNode* root, EvolutionCheck check) {
  ChaoTypeRecord record{.model_root = root,
                        .zero_words = {},
                        .texture_list_name = "OzaTorvikChao",
                        .type_value_a = 0,
                        .type_value_b = 0,
                        .type_value_c = 0,
                        .type_value_d = 0,
                        .evolution_check = check,
                        .type_value_e = 0,
                        .type_name = "Torvik",
                        .identifier = "cwe_Torvik"};
  api.AddChaoType(&record);
}

struct DoctoredCall {
  const char* name;
  bool dll;  // whether the report names the checks as for the DLL
  std::function<void(ExtensionApi& api, Handed& handed)> call;
  std::string line;  // how modhost run shows the call
};
void PrintTo(const DoctoredCall& c, std::ostream* os) {
  *os << c.name;
}

// The row's call, which the stand-in's RegisterContent makes: a callback
// takes no context of its own.
std::function<void(ExtensionApi& api)> pending_call;

class DoctoredCalls : public ::testing::TestWithParam<DoctoredCall> {};

TEST_P(DoctoredCalls, ShowAsModhostRunShowsThem) {
  const DoctoredCall& c = GetParam();
  host::StandInHost host;
  const std::optional<LoadedDll> dll =
      c.dll ? std::optional<LoadedDll>(std::in_place, OZA_DLL) : std::nullopt;
  Handed handed{.dll = dll ? &*dll : nullptr};

  pending_call = [&](ExtensionApi& api) { c.call(api, handed); };
  const auto register_data_func = reinterpret_cast<RegisterDataFunc>(
      platform::GetProcAddress(platform::GetModuleHandleW(L"CWE"), "RegisterDataFunc"));
  register_data_func([](ExtensionApi* api) { pending_call(*api); });

  modhost::CheckNamer check_name = &modhost::linux_check_name;
  if (dll)
    check_name = [&](const ChaoTypeRecord& record) { return dll->check_name_after_type(record); };
  const modhost::ModuleView module{
      .holds = [&](const void* start, std::size_t size) { return handed.holds(start, size); },
      .check_name = check_name};
  modhost::RunReport report;
  report.calls = modhost::call_reports(host, module);
  std::ostringstream text;
  modhost::write_text(text, report);
  EXPECT_EQ(lines(text.str()),
            (std::vector<std::string>{"Calls into \"CWE\" (present), in order:", "  " + c.line,
                                      "Readers, in load order:"}));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DoctoredCalls,
    ::testing::Values(
        DoctoredCall{"RootOutsideTheModule", false,
                     [](ExtensionApi& api, Handed& handed) {
                       add_torvik(api, &handed.elsewhere, &CheckTorvikEvolution);
                     },
                     "AddChaoType \"Torvik\" \"cwe_Torvik\": model of 0 nodes, texture list "
                     "\"OzaTorvikChao\", check CheckTorvikEvolution"},
        // The node outside leads back into the module: only a read of it
        // would count held[1].
        DoctoredCall{"ChildOutsideTheModule", false,
                     [](ExtensionApi& api, Handed& handed) {
                       handed.held[0].child = address_of(handed.elsewhere);
                       handed.elsewhere.sibling = address_of(handed.held[1]);
                       add_torvik(api, &handed.held[0], &CheckTorvikEvolution);
                     },
                     "AddChaoType \"Torvik\" \"cwe_Torvik\": model of 1 node, texture list "
                     "\"OzaTorvikChao\", check CheckTorvikEvolution"},
        // Zero in as many bytes as the list has entries, but not in the last
        // entry's last byte.
        DoctoredCall{"EntriesNotZeroAtTheirEnd", false,
                     [](ExtensionApi& api, Handed& handed) {
                       handed.entries[1].bytes[11] = 1;
                       api.RegisterTextureList("OzaTorvikChao", &handed.list);
                     },
                     "RegisterTextureList \"OzaTorvikChao\": list 1 (2 entries, not all zero)"},
        // The Linux build's check, which is no code of the DLL.
        DoctoredCall{"DllCheckOutsideItsCode", true,
                     [](ExtensionApi& api, Handed& handed) {
                       add_torvik(api, &handed.held[0], &CheckTorvikEvolution);
                     },
                     "AddChaoType \"Torvik\" \"cwe_Torvik\": model of 1 node, texture list "
                     "\"OzaTorvikChao\", check other"},
        // Any code of the DLL is named after the record's type, its Init too:
        // the stripped DLL names no routine.
        DoctoredCall{"DllInitAsTheCheck", true,
                     [](ExtensionApi& api, Handed& handed) {
                       add_torvik(api, &handed.held[0],
                                  reinterpret_cast<EvolutionCheck>(
                                      reinterpret_cast<std::uintptr_t>(handed.dll->init())));
                     },
                     "AddChaoType \"Torvik\" \"cwe_Torvik\": model of 1 node, texture list "
                     "\"OzaTorvikChao\", check CheckTorvikEvolution"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace oza::testing
