/*
 * Reads the options that choose a DLL and its time limit, then loads that DLL in the child process
 * and later unloads it. LoadedDll reads the file, maps it, runs its entry point and looks up Init;
 * its destructor detaches. enter_stage() is called before the DLL code it describes, and a
 * DllCodeRuns scope surrounds both loading and detach, so a fault is reported with its stage and
 * place.
 */
#include "dll_module.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line.h"
#include "dll_child.h"
#include "escaped_text.h"
#include "regular_file.h"
#include "windows_imports.h"

namespace oza::modhost {

namespace {

// CLI11 reads "010" as octal, "0x10" as hex and "-0" as 0: SECONDS is
// decimal digits only, handed on to CLI11 as the number they write.
std::string decimal_seconds(std::string& seconds) {
  unsigned value{};  // from_chars sets it whenever it is used
  const char* end = seconds.data() + seconds.size();
  // For an unsigned, from_chars takes neither a sign nor a prefix: 0x10 stops at the x and is
  // refused, while 010 reads as 10 and is rewritten so.
  const auto [stop, error] = std::from_chars(seconds.data(), end, value);
  // Tested first, since the next test would also catch an overflow and blame the digits.
  if (error == std::errc::result_out_of_range)
    return "takes at most " + std::to_string(UINT_MAX) + " seconds, not " +
           tools::printable_name(seconds);
  if (error != std::errc{} || stop != end)
    return "takes whole seconds in decimal digits, not " + tools::printable_name(seconds);
  seconds = std::to_string(value);
  return {};
}

}  // namespace

DllOption::DllOption(CLI::App& command)
    : option_(command.add_flag(
          "--dll{" MODHOST_DLL "}", path_,
          "Run the module's Windows DLL at PATH (--dll=PATH), loaded onto a stand-in Windows "
          "layer in a process of its own, in place of its 32-bit Linux build (default: the "
          "win32 build's, " MODHOST_DLL "). A system call filter holds the DLL's code to "
          "the stand-in; where the kernel applies none (under qemu-i386), the DLL's code can "
          "make any Linux call, and a SIGKILL or SIGSTOP that it sends modhost is not "
          "answered")) {
  // transform() rewrites the text before CLI11 converts it to a number; needs() refuses a limit
  // without --dll.
  command
      .add_option("--time-limit", time_limit_,
                  "With --dll: end the DLL's run after SECONDS (decimal digits) of wall clock, "
                  "from its loading to its detach; 0 for no limit")
      ->option_text("SECONDS (default: 10)")
      ->transform(CLI::Validator(&decimal_seconds, ""))
      ->needs(option_);
}

std::optional<std::string> DllOption::path() const {
  if (option_->count() > 1)
    throw tools::BadArgument("--dll is given twice");
  if (path_.empty())
    return std::nullopt;
  return path_;
}

bool DllOption::empty_path_given(int argc, char** argv) {
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    if (std::string_view(argv[i]) == "--dll=")
      return true;
  }
  return false;
}

namespace {

// The line for a DLL that cannot be loaded, its path escaped as every line
// that names it is.
std::runtime_error cannot_load(const std::string& path, const std::string& why) {
  return std::runtime_error("cannot load the DLL " + tools::printable_name(path) + ": " + why);
}

std::vector<std::uint8_t> dll_file(const std::string& path) {
  if (const auto problem = tools::not_a_regular_file(path))
    throw cannot_load(path, problem->message);
  // The size is checked before the read, so that an oversized file is not brought into memory:
  // 67108864 bytes pass, 67108865 do not.
  std::error_code error;
  // Where the size cannot be had, the file cannot be opened either, and the
  // read says so.
  if (const std::uintmax_t size = std::filesystem::file_size(path, error);
      !error && size > kDllFileCap) {
    throw cannot_load(path, "it is " + std::to_string(size) + " bytes, more than the " +
                                std::to_string(kDllFileCap) + " that modhost reads");
  }
  // The message below takes its reason from errno, so no other call belongs between the two.
  std::optional<std::vector<std::uint8_t>> bytes = host::read_dll_file(path);
  if (!bytes)
    throw cannot_load(path, std::string("cannot open it: ") + std::strerror(errno));
  return std::move(*bytes);
}

}  // namespace

LoadedDll::LoadedDll(const std::string& path)
    : faulting_{.file_name =
                    tools::printable_name(std::filesystem::path(path).filename().string())} {
  enter_stage(DllStage::Loading);
  const std::vector<std::uint8_t> file = dll_file(path);
  // A DLL refused after its entry point ran is detached in the scope too.
  const DllCodeRuns running(faulting_);
  try {
    image_ = std::make_unique<host::PeImage>(file, host::windows::stand_in_import,
                                             [&](const host::PeImage& image) {
                                               // image_ is assigned once the PeImage constructor
                                               // returns, after the entry point ran. Setting the
                                               // image here lets a fault in the entry point be
                                               // given its section and RVA.
                                               faulting_.image = &image;
                                               enter_stage(DllStage::EntryPoint);
                                               // Its first instruction comes next.
                                               hold_to_the_stand_in();
                                             });
    init_ = reinterpret_cast<void (*)(const char*)>(image_->find_function("Init"));
  } catch (const host::PeLoadError& error) {
    // A constructor that throws gets no destructor call, so the detach has to happen here, while
    // `running` still lives. If PeImage's constructor threw, image_ is null and this does nothing.
    unload();
    throw cannot_load(path, error.what());
  }
  if (init_ == nullptr) {
    unload();
    throw cannot_load(path, "it exports no Init");
  }
}

LoadedDll::~LoadedDll() {
  // Since scopes do not nest, a caller's must have ended by now: evolve.cpp declares its own after
  // the LoadedDll, so it is destroyed first.
  const DllCodeRuns running(faulting_);
  unload();
}

void LoadedDll::unload() {
  if (image_ == nullptr)
    return;
  // Destroying the image runs the DLL's detach code, so the stage must be set first.
  enter_stage(DllStage::Detach);
  image_.reset();
}

std::string LoadedDll::check_name_after_type(const ChaoTypeRecord& record) const {
  // The null test also guards the std::string below, which cannot be built from null. A type_name
  // of Foo with a check in executable DLL memory gives CheckFooEvolution.
  if (record.type_name == nullptr ||
      !image_->executable(reinterpret_cast<const void*>(record.evolution_check)))
    return "other";
  return "Check" + std::string(record.type_name) + "Evolution";
}

}  // namespace oza::modhost
