#include "module_under_test.h"

#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "allocation_failure.h"
#include "content.h"
#include "evolution.h"
#include "pe_format.h"
#include "pe_image.h"
#include "stand_in_host.h"
#include "taken_page.h"
#include "windows_imports.h"

namespace oza::testing {

namespace {

// What the stand-in host allocates while it records an event is not the
// module's: no test counts or fails it.
const bool host_allocations_exempt = (exempt_allocations_while(&host::host_is_recording), true);

// The module's state is this program's: a fresh load empties it.
class LinuxBuild final : public ModuleUnderTest {
 public:
  LinuxBuild() { model_readers.fill(nullptr); }
  // A failure still armed would otherwise strike a later allocation of this test program, outside
  // the module's lifetime.
  ~LinuxBuild() override { testing::count_allocations(0); }

  void init(const char* folder) override { Init(folder); }
  const ModInfo& mod_info() const override { return SA2ModInfo; }
  // Matches only the entry addresses of these four functions, so another function that the module
  // hands over has to be added to the list.
  bool is_module_code(const void* address) const override {
    const std::array<const void*, 4> code{reinterpret_cast<const void*>(&Init),
                                          reinterpret_cast<const void*>(&RegisterContent),
                                          reinterpret_cast<const void*>(&CheckTorvikEvolution),
                                          reinterpret_cast<const void*>(&CheckPelliEvolution)};
    return std::find(code.begin(), code.end(), address) != code.end();
  }

  // The qualifier matters: the bare name would find this member and call itself without end.
  void count_allocations(std::uint32_t failing) override { testing::count_allocations(failing); }
  std::uint32_t allocations() const override { return counted_allocations(); }
};

const std::vector<std::uint8_t>& dll_file() {
  // Read on the first call and kept for the rest of the run. If the read throws, the static stays
  // uninitialized and the next call tries again.
  static const std::vector<std::uint8_t> bytes = [] {
    std::optional<std::vector<std::uint8_t>> file = host::read_dll_file(OZA_DLL);
    if (!file)
      throw std::runtime_error("cannot read " OZA_DLL
                               ", which the win32 preset builds: the tests of the DLL need it");
    return std::move(*file);
  }();
  return bytes;
}

// Only to take the address before the load; the loader checks the headers.
std::uint32_t preferred_base(const std::vector<std::uint8_t>& file) {
  host::pe::DosHeader dos;
  host::pe::NtHeaders nt;
  if (file.size() < sizeof dos)
    throw std::runtime_error("the DLL is cut short");
  std::memcpy(&dos, file.data(), sizeof dos);
  if (file.size() - sizeof nt < dos.nt_headers_offset)
    throw std::runtime_error("the DLL is cut short");
  std::memcpy(&nt, file.data() + dos.nt_headers_offset, sizeof nt);
  return nt.optional.image_base;
}

class Dll final : public ModuleUnderTest {
 public:
  explicit Dll(bool relocated) {
    // The page has to be taken before the image is mapped, or the loader could still get its
    // preferred base.
    if (relocated)
      taken_.emplace(preferred_base(dll_file()));
    image_ = std::make_unique<host::PeImage>(dll_file(), host::windows::stand_in_import);
    // Without this check a relocated run could quietly repeat the test at the preferred base.
    if (relocated && image_->base() == image_->preferred_base())
      throw std::logic_error("the DLL was not moved from its preferred base");
    init_ =
        reinterpret_cast<void (*)(const char*)>(required("Init", image_->find_function("Init")));
    mod_info_ = static_cast<const ModInfo*>(
        required("SA2ModInfo", image_->find_data("SA2ModInfo", sizeof(ModInfo))));
  }
  // Runs before the members are destroyed, so no failure is armed while the image is being
  // unloaded.
  ~Dll() override { host::windows::allocation_counter() = {}; }

  void init(const char* folder) override { init_(folder); }
  const ModInfo& mod_info() const override { return *mod_info_; }
  bool is_module_code(const void* address) const override { return image_->executable(address); }

  void count_allocations(std::uint32_t failing) override {
    host::windows::allocation_counter() = {.counted = 0, .failing = failing};
  }
  std::uint32_t allocations() const override { return host::windows::allocation_counter().counted; }

 private:
  // Turns a missing export into an exception that names it, so the constructor never keeps a null
  // pointer.
  static const void* required(const char* name, const void* address) {
    if (address == nullptr)
      throw std::runtime_error(std::string("the DLL does not export ") + name);
    return address;
  }

  std::optional<TakenPage> taken_;  // released after the image
  // `init_` and `mod_info_` point into this image and are valid only while it lives.
  std::unique_ptr<host::PeImage> image_;
  void (*init_)(const char* folder) = nullptr;
  const ModInfo* mod_info_ = nullptr;
};

}  // namespace

std::unique_ptr<ModuleUnderTest> load_module(Build build) {
  if (build == Build::Linux)
    return std::make_unique<LinuxBuild>();
  return std::make_unique<Dll>(build == Build::DllRelocated);
}

}  // namespace oza::testing
