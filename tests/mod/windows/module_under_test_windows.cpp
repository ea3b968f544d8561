// The module under test in the Windows test program: the shipped DLL loaded
// by Windows' own LoadLibraryA from its path. Its look-ups, file opens and
// heap allocations are seen through its import address table, patched after
// the load and before Init; the C runtime's start-up inside LoadLibraryA runs
// on the real imports.

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "module_under_test.h"
#include "windows_host.h"

namespace oza::testing {

namespace {

struct AllocationCounter {
  std::uint32_t counted = 0;  // since the last reset
  std::uint32_t failing = 0;  // the n-th allocation returns null; 0 for none
};
constinit AllocationCounter allocation_counter{};

bool allocation_allowed() {
  ++allocation_counter.counted;
  if (allocation_counter.failing != 0 && allocation_counter.counted == allocation_counter.failing) {
    errno = ENOMEM;
    return false;
  }
  return true;
}

// The real routines, as the DLL's import address table held them.
struct RealImports {
  decltype(&::GetModuleHandleW) get_module_handle_w;
  decltype(&::GetProcAddress) get_proc_address;
  decltype(&std::fopen) fopen;
  decltype(&std::malloc) malloc;
  decltype(&std::calloc) calloc;
  decltype(&std::realloc) realloc;
};
constinit RealImports real{};

// The module's name as a look-up names it: the file name less ".dll".
std::wstring name_of(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring name(path, length);
  name.erase(0, name.find_last_of(L'\\') + 1);
  return name.substr(0, name.rfind(L'.'));
}

// The C runtime inside the DLL looks up its own modules (mingw-w64's finds
// msvcrt's ___lc_codepage_func at its first use): those look-ups are not the
// module's, and stay out of the log as the stand-in layer keeps them out.
bool runtime_module(std::wstring name) {
  if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".dll") == 0)
    name.resize(name.size() - 4);
  for (const wchar_t* runtime : {L"kernel32", L"msvcrt", L"libgcc_s_dw2-1"}) {
    if (_wcsicmp(name.c_str(), runtime) == 0)
      return true;
  }
  return false;
}

HMODULE WINAPI seen_GetModuleHandleW(const wchar_t* name) {
  const HMODULE module = real.get_module_handle_w(name);
  if (!runtime_module(name))
    host::module_looked_up(name, module != nullptr);
  return module;
}

FARPROC WINAPI seen_GetProcAddress(HMODULE module, const char* name) {
  const FARPROC procedure = real.get_proc_address(module, name);
  const std::wstring module_name = name_of(module);
  if (!runtime_module(module_name))
    host::export_looked_up(module_name, name, procedure != nullptr);
  return procedure;
}

std::FILE* seen_fopen(const char* path, const char* mode) {
  std::FILE* file = real.fopen(path, mode);
  if (file != nullptr)
    host::file_opened(path);
  return file;
}

void* counted_malloc(std::size_t size) {
  return allocation_allowed() ? real.malloc(size) : nullptr;
}
void* counted_calloc(std::size_t count, std::size_t size) {
  return allocation_allowed() ? real.calloc(count, size) : nullptr;
}
void* counted_realloc(void* block, std::size_t size) {
  return allocation_allowed() ? real.realloc(block, size) : nullptr;
}

struct Patch {
  const char* library;
  const char* function;
  void* replacement;
  void** real;
};

// Points each import that `patches` names at its replacement, keeping what
// the slot held. Every one must be found: an import the module no longer
// has would leave its row seeing nothing.
void patch_imports(HMODULE module, std::initializer_list<Patch> patches) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (const Patch& patch : patches) {
    bool found = false;
    for (auto* library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         library->Name != 0; ++library) {
      if (_stricmp(reinterpret_cast<const char*>(base + library->Name), patch.library) != 0)
        continue;
      const auto* names =
          reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + library->OriginalFirstThunk);
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(const_cast<std::uint8_t*>(base) +
                                                          library->FirstThunk);
      for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal))
          continue;
        const auto* by_name =
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), patch.function) != 0)
          continue;
        DWORD protection;
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
        *patch.real = reinterpret_cast<void*>(slots->u1.Function);
        slots->u1.Function = reinterpret_cast<DWORD>(patch.replacement);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
        found = true;
      }
    }
    if (!found)
      throw std::runtime_error(std::string("the DLL does not import ") + patch.function);
  }
}

class WindowsDll final : public ModuleUnderTest {
 public:
  WindowsDll() {
    // A second LoadLibraryA would give the same module, its imports patched.
    if (GetModuleHandleA("OzaChao.dll") != nullptr)
      throw std::logic_error("OzaChao.dll is loaded already: one module at a time");
    module_ = LoadLibraryA(dll_path().c_str());
    if (module_ == nullptr)
      throw std::runtime_error("cannot load " + dll_path() + ": error " +
                               std::to_string(GetLastError()));
    patch_imports(
        module_,
        {{"KERNEL32.dll", "GetModuleHandleW", reinterpret_cast<void*>(&seen_GetModuleHandleW),
          reinterpret_cast<void**>(&real.get_module_handle_w)},
         {"KERNEL32.dll", "GetProcAddress", reinterpret_cast<void*>(&seen_GetProcAddress),
          reinterpret_cast<void**>(&real.get_proc_address)},
         {"msvcrt.dll", "fopen", reinterpret_cast<void*>(&seen_fopen),
          reinterpret_cast<void**>(&real.fopen)},
         {"msvcrt.dll", "malloc", reinterpret_cast<void*>(&counted_malloc),
          reinterpret_cast<void**>(&real.malloc)},
         {"msvcrt.dll", "calloc", reinterpret_cast<void*>(&counted_calloc),
          reinterpret_cast<void**>(&real.calloc)},
         {"msvcrt.dll", "realloc", reinterpret_cast<void*>(&counted_realloc),
          reinterpret_cast<void**>(&real.realloc)}});
    init_ = reinterpret_cast<void (*)(const char*)>(required("Init"));
    mod_info_ = reinterpret_cast<const ModInfo*>(required("SA2ModInfo"));
  }
  ~WindowsDll() override {
    FreeLibrary(module_);
    allocation_counter = {};
  }

  void init(const char* folder) override { init_(folder); }
  const ModInfo& mod_info() const override { return *mod_info_; }
  bool is_module_code(const void* address) const override {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(address, &region, sizeof region) == 0 || region.AllocationBase != module_)
      return false;
    return (region.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                              PAGE_EXECUTE_WRITECOPY)) != 0;
  }

  void count_allocations(std::uint32_t failing) override {
    allocation_counter = {.counted = 0, .failing = failing};
  }
  std::uint32_t allocations() const override { return allocation_counter.counted; }

 private:
  static std::string dll_path() { return host::beside_program(OZA_DLL_FROM_PROGRAM); }

  void* required(const char* name) const {
    void* address = reinterpret_cast<void*>(GetProcAddress(module_, name));
    if (address == nullptr)
      throw std::runtime_error(std::string("the DLL does not export ") + name);
    return address;
  }

  HMODULE module_ = nullptr;
  void (*init_)(const char* folder) = nullptr;
  const ModInfo* mod_info_ = nullptr;
};

}  // namespace

std::unique_ptr<ModuleUnderTest> load_module(Build) {
  return std::make_unique<WindowsDll>();
}

}  // namespace oza::testing
