// A bad argument to an entry of the stand-in "CWE" where no program has set a
// reporter for it: said on stderr, and the run aborts before the host reads
// it.

#include <gtest/gtest.h>

#include "content.h"
#include "extension_api.h"
#include "loaded_modules.h"
#include "stand_in_host.h"

namespace oza::testing {
namespace {

// The table that the host's RegisterDataFunc hands over.
ExtensionApi entries_of(host::StandInHost&) {
  static ExtensionApi handed;
  const auto register_data_func = reinterpret_cast<RegisterDataFunc>(
      platform::GetProcAddress(platform::GetModuleHandleW(L"CWE"), "RegisterDataFunc"));
  register_data_func([](ExtensionApi* api) { handed = *api; });
  return handed;
}

// A texture list's name that is null.
void register_a_nameless_list() {
  host::StandInHost host;
  static TextureList list{nullptr, 0};
  entries_of(host).RegisterTextureList(nullptr, &list);
}

TEST(ArgumentCheck, WithNoReporterSaysTheRefusalAndAborts) {
  EXPECT_DEATH(register_a_nameless_list(),
               "^stand-in host: the module passed RegisterTextureList a name at 0x00000000 "
               "\\(null\\)\n");
}

}  // namespace
}  // namespace oza::testing
