#pragma once
// The border suite's common parts: the builds it runs against, a fixture that
// loads the module under test, and what a model pointer that crosses the
// border must be.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "evolution.h"
#include "hex.h"
#include "host_events.h"
#include "mod_folder.h"
#include "module_under_test.h"

namespace oza::testing {

#ifdef _WIN32
// The Windows test program loads the DLL with Windows' own loader only.
inline const auto kEveryBuild = ::testing::Values(Build::Windows);
// The builds whose allocations a test fails one by one.
inline const auto kAllocatingBuilds = kEveryBuild;
#else
inline const auto kEveryBuild = ::testing::Values(Build::Linux, Build::Dll, Build::DllRelocated);
inline const auto kAllocatingBuilds = ::testing::Values(Build::Linux, Build::Dll);
#endif

// Loads the module under test; it is unloaded when the test ends, after the
// test's own host.
class BorderTest : public ::testing::Test {
 protected:
  ModuleUnderTest& load(Build build) {
    module_.reset();  // one module at a time
    module_ = load_module(build);
    return *module_;
  }

 private:
  std::unique_ptr<ModuleUnderTest> module_;
};

// Names a case of a table crossed with the builds: "Dll_PelliJewel".
struct BuildAndCaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<std::tuple<Build, Case>>& info) const {
    return ::testing::PrintToString(std::get<0>(info.param)) + "_" +
           ::testing::PrintToString(std::get<1>(info.param));
  }
};

// Records are read as bytes at the offsets of the shared layouts.
inline std::uint32_t word_at(const void* start, std::size_t offset) {
  std::uint32_t word;
  std::memcpy(&word, static_cast<const std::uint8_t*>(start) + offset, sizeof word);
  return word;
}

// `model` is the root that the module loaded from `file` as ModFolder::put
// writes it: it points into a copy of the file's data block in which every
// word is as stored or, for a reference the module rewrote, relocated, and
// the root's own references are relocated.
inline void expect_loaded_model(const ObjectNode* model, ModelFile file) {
  SCOPED_TRACE(std::string(kModelFiles[file].stored_name));
  ASSERT_NE(model, nullptr);
  const std::vector<std::uint8_t> bytes =
      sample_model_file(FormatSa2, kModelFiles[file].stored_name);
  const std::uint32_t root = word_at(bytes.data(), 8);
  const std::uint32_t chunk_list = word_at(bytes.data(), 12);
  const std::uint32_t base =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(model)) - root;
  const auto loaded = [&](std::uint32_t offset) {
    return word_at(reinterpret_cast<const void*>(std::uintptr_t{base}), offset);
  };
  for (std::uint32_t offset = 16; offset + 4 <= chunk_list; offset += 4) {
    const std::uint32_t stored = word_at(bytes.data(), offset);
    if (loaded(offset) != stored) {
      EXPECT_EQ(loaded(offset), stored + base) << "at file offset " << hex(offset);
    }
  }
  for (std::uint32_t field :
       {offsetof(ObjectNode, model), offsetof(ObjectNode, child), offsetof(ObjectNode, sibling)}) {
    const std::uint32_t stored = word_at(bytes.data(), root + field);
    EXPECT_EQ(loaded(root + field), stored == 0 ? 0 : stored + base)
        << "the root's field at " << hex(field);
  }
}

struct Checks {
  EvolutionCheck torvik;
  EvolutionCheck pelli;
};

// The checks as the extension receives them: Init with no model files, and
// the records of its registration.
inline Checks registered_checks(ModuleUnderTest& module, host::StandInHost& host) {
  const ModFolder folder;
  module.init(folder.text().c_str());
  const auto types = events_of<host::AddChaoTypeCall>(host.events());
  if (types.size() != 2)
    throw std::runtime_error("the module did not register two chao types");
  return {types[0].record.evolution_check, types[1].record.evolution_check};
}

}  // namespace oza::testing
