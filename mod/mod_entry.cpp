// Start-up: the exports, and the sequence that Init runs. Module state is
// constant-initialized, so loading the module runs none of its code; Init is
// the first.

#include "mod_entry.h"

#include <string>

#include "content.h"
#include "platform.h"

constinit ModInfo SA2ModInfo{.value = 8, .unused = {}};

namespace oza {

constinit ModelFileReader* torvik_chao_model = nullptr;
constinit ModelFileReader* torvik_shoes_model = nullptr;
constinit ModelFileReader* pelli_chao_model = nullptr;
constinit ModelFileReader* pelli_jewel_model = nullptr;

namespace {

// The reader loads the file while it is constructed and throws nothing; only
// exhausted memory, for its path or for the reader itself, can fail here, and
// then there is no reader.
ModelFileReader* create_reader(const char* folder, const char* stored_name) noexcept {
  try {
    return new ModelFileReader(std::string(folder) + stored_name);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

}  // namespace oza

extern "C" void Init(const char* folder) noexcept {
  using namespace oza;
  const platform::ModuleHandle extension_module = platform::GetModuleHandleW(L"CWE");
  for (const ModelFileSlot& file : kModelFileSlots) {
    *file.reader = create_reader(folder, file.stored_name);
  }
  // RegisterContent contains its own faults; this catches the extension's own
  // in RegisterDataFunc.
  try {
    bind_extension(extension_module);
  } catch (...) {
  }
}
