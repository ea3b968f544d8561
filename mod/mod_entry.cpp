// Start-up: the exports, and the sequence that Init runs. Module state is
// constant-initialized, so loading the module runs none of its code; Init is
// the first.

#include "mod_entry.h"

#include <string>
#include <string_view>

#include "content.h"
#include "platform.h"

constinit ModInfo SA2ModInfo{.value = 8, .unused = {}};

namespace oza {

constinit std::array<ModelFileReader*, kModelFiles.size()> model_readers{};

namespace {

// The reader loads the file while it is constructed and throws nothing; only
// exhausted memory, for its path or for the reader itself, can fail here, and
// then there is no reader.
ModelFileReader* create_reader(const char* folder, std::string_view stored_name) noexcept {
  try {
    return new ModelFileReader(std::string(folder).append(stored_name));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

}  // namespace oza

extern "C" void Init(const char* folder) noexcept {
  using namespace oza;
  const platform::ModuleHandle extension_module = platform::GetModuleHandleW(L"CWE");
  for (const ModelFileEntry& file : kModelFiles)
    model_readers[file.file] = create_reader(folder, file.stored_name);
  // RegisterContent contains its own faults; this catches the extension's own
  // in RegisterDataFunc.
  try {
    bind_extension(extension_module);
  } catch (...) {
  }
}
