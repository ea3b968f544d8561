#pragma once
// Loads a 32-bit Windows DLL (PE32 for i386) into this 32-bit Linux process
// and runs it as Windows' loader would: maps it at its preferred base when
// that is free and otherwise relocates it, binds its imports to the stand-in
// Windows layer, gives each section the protection it asks for, runs its TLS
// callbacks and entry point on the fake TEB, finds its exports by name, and
// on unload detaches and unmaps it.
//
// The file is read and checked whole (pe_file.h) before anything is mapped:
// a file that cannot be loaded fails with a PeLoadError that names the field,
// and so does an import that the stand-in layer does not provide.
//
//   oza::host::PeImage dll(*read_dll_file(path), resolve_stand_in_import);
//   auto init = reinterpret_cast<void (*)(const char*)>(dll.find_function("Init"));

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pe_file.h"

namespace oza::host {

// The address that the import slot of `dll`!`name` must hold (the code of a
// function, or the data of a data import), or null when there is no such
// import. `dll` is spelled as the image spells it.
using ImportResolver = std::function<const void*(std::string_view dll, std::string_view name)>;

// The whole file at `path`, as PeImage takes it; nothing when it cannot be
// opened.
std::optional<std::vector<std::uint8_t>> read_dll_file(const std::string& path);

class PeImage {
 public:
  // Loads the DLL whose whole file is `file` and runs its TLS callbacks and
  // entry point with DLL_PROCESS_ATTACH. Throws PeLoadError when the file
  // cannot be loaded or the entry point refuses; nothing stays mapped then.
  // `mapped`, if given, is called once the image is mapped, bound and
  // protected, just before any of its code runs: for a caller that must know
  // the image while its entry point runs, such as a fault report.
  PeImage(std::span<const std::uint8_t> file, const ImportResolver& resolve_import,
          const std::function<void(const PeImage&)>& mapped = {});
  // Runs the TLS callbacks and the entry point with DLL_PROCESS_DETACH, then
  // unmaps the image.
  ~PeImage();
  PeImage(const PeImage&) = delete;
  PeImage& operator=(const PeImage&) = delete;

  std::uintptr_t base() const { return base_; }
  std::uint32_t preferred_base() const { return preferred_base_; }
  std::uint32_t size() const { return size_; }

  // The address of the export `name`, or null when the image has none.
  void* find_export(std::string_view name) const;
  // The same for an export that is to be called: throws PeLoadError when it
  // lies in no executable section.
  void* find_function(std::string_view name) const;
  // The same for an export that is to be read as `size` bytes: throws
  // PeLoadError when they do not lie in one readable section.
  const void* find_data(std::string_view name, std::size_t size) const;

  // The section whose memory holds `address`, or null.
  const PeSection* section_at(const void* address) const;
  // True when `address` lies in a section whose memory may be executed.
  bool executable(const void* address) const;

 private:
  struct Mapping {
    ~Mapping();
    void* start = nullptr;
    std::size_t length = 0;
  };

  // An index in the TEB's implicit TLS array and the block it leads to.
  struct ImplicitTls {
    ~ImplicitTls();
    std::unique_ptr<std::uint8_t[], decltype(&std::free)> block{nullptr, &std::free};
    std::uint32_t index = 0;
  };

  std::optional<std::uint32_t> export_rva(std::string_view name) const;
  void map(const PeFile& dll, std::span<const std::uint8_t> file);
  void write_u32(std::uint32_t rva, std::uint32_t value);
  void set_up_tls(const PeTls& tls);
  void protect(const PeFile& dll);
  void run_initialisers(std::uint32_t reason);

  Mapping mapping_;
  std::uintptr_t base_ = 0;
  std::uint32_t preferred_base_ = 0;
  std::uint32_t size_ = 0;
  std::vector<PeSection> sections_;
  std::map<std::string, std::uint32_t, std::less<>> exports_;  // name to RVA
  std::uint32_t entry_point_ = 0;                              // RVA, 0 for none
  std::vector<std::uint32_t> tls_callbacks_;                   // RVAs
  ImplicitTls tls_;
};

}  // namespace oza::host
