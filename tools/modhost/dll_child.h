#pragma once
// modhost holds the DLL at arm's length: the DLL's code runs in a child
// process, and however that child ends, modhost answers.
//
// run_dll_apart() forks. The child is a process group of its own, is killed
// when modhost dies, and has descriptors 0 to 2 on /dev/null, so that what
// the DLL writes there is dropped. It loads and runs the DLL and hands over
// what it found, and the stage it is in, only through a pipe: frames of one
// kind byte, a 32-bit little-endian length and that many bytes, the last one
// the end frame, sent after the DLL's detach. modhost reads at most
// kChannelCap bytes. A run succeeded only when the end frame arrived and the
// child then exited with status 0; every other end is one line that names the
// DLL and the stage:
//
//   the DLL my.dll faulted during Init: SIGTRAP (breakpoint) at my.dll+0x1390 (.text)
//   the DLL my.dll made a Linux system call (kill, number 37) at my.dll+0x1040 (.text) during Init
//   the DLL my.dll was stopped by the stand-in Windows during Init: msvcrt.dll!free ...
//   the DLL my.dll passed RegisterAccessory a name at 0x00000000 (null) during Init
//   the DLL my.dll ended the process (exit status 0) during Init
//   the DLL my.dll was killed by SIGUSR1 during Init
//   the DLL my.dll sent modhost SIGUSR1 during Init
//   the DLL my.dll ran past the time limit of 10 s during the entry point
//
// The texts that the child hands over are shown with their control bytes
// escaped (tools::printable_name). Whatever way the run ends, the child and
// every process that descends from it are killed by process id
// (descendants.h), so a DLL that blocks signals, forks or moves to another
// process group or session is ended all the same. A signal that one of them
// sends modhost while the run lasts is answered as above, not taken.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace oza::modhost {

// Where the DLL's code runs, in the order a run goes through them.
enum class DllStage : std::uint8_t {
  Loading,         // reading, checking and mapping the file
  EntryPoint,      // its TLS callbacks and entry point, attaching
  Init,            // the export Init
  CallFromCwe,     // RegisterContent, which "CWE" calls
  EvolutionCheck,  // a check that a chao type's record carries
  Detach,          // its TLS callbacks and entry point, detaching
};
// "loading", "the entry point", "Init", "a call from \"CWE\"", "an
// evolution check", "detach".
std::string_view stage_words(DllStage stage);

// The most that the child may hand over, in bytes.
inline constexpr std::size_t kChannelCap = 1 << 20;

// Runs `work` in a child process and hands what it handed over (hand_over)
// to `take`, which decodes it (report_wire.h). `time_limit_seconds` bounds
// the child's whole life, 0 for no bound. Throws std::runtime_error with the
// one line (without "modhost: ") when the child ends any other way, or hands
// over what `take` cannot decode; when `work` throws, the exception's message
// is that line. Throws std::system_error when no child can be started.
void run_dll_apart(const std::string& dll, unsigned time_limit_seconds,
                   const std::function<void()>& work,
                   const std::function<void(std::string_view findings)>& take);

// In the child: the stage that the DLL's code is about to run in. Outside a
// child, nothing.
void enter_stage(DllStage stage);

// In the child: from here on, the DLL's code gets the stand-in Windows and
// nothing else (system_call_filter.h; a refused call ends the child as
// dll_fault.h says). Set up the stand-in first. Outside a child, nothing.
void hold_to_the_stand_in();

// In the child: what the run found, once, before the DLL detaches.
void hand_over(std::string_view findings);

// In the child: ends it with a refusal of what the DLL passed to "CWE", as
// the stand-in host words it (stand_in_host.h).
[[noreturn]] void end_child_with_bad_argument(std::string_view refusal);

// In the child: ends it with a fault of the DLL's code, the signal `signal`,
// `detail` as the line gives it after the stage. When `detail` cannot be
// handed over whole, the child ends by `signal`, which its parent still names
// as a fault. Only what a signal handler may call.
[[noreturn]] void end_child_with_fault(int signal, std::string_view detail);

// In the child: ends it with a system call of the DLL's that the filter
// refused, `detail` as "(NAME, number N) at PLACE"; by SIGSYS when that
// cannot be handed over whole. Only what a signal handler may call.
[[noreturn]] void end_child_with_system_call(std::string_view detail);

}  // namespace oza::modhost
