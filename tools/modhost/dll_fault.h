#pragma once
// What modhost promises for a DLL whose own code faults: the run ends with
// one line on the error stream and exit status 1, never with the signal.
//
// While a DllCodeRuns lives, in the DLL's child process (dll_child.h), a
// segmentation fault, an illegal instruction, a breakpoint or a divide error
// ends the child, whose parent then says
//
//   modhost: the DLL PATH faulted during Init: SIGSEGV (segmentation fault)
//   at OzaChao.dll+0x1A2B (.text), touching 0x0
//
// (on one line): the instruction's address as the DLL's file name and the
// RVA, with the section that holds it, or "(outside the image)"; for a
// segmentation fault, the address that the instruction touched. Outside
// such a scope, signals are left as they were.

#include <string>

namespace oza::host {
class PeImage;
}

namespace oza::modhost {

// The words for a fault signal that a DllCodeRuns reports ("segmentation
// fault" for SIGSEGV), null for any other signal.
const char* fault_words(int signal);

// For the rest of the process, a system call that the filter refuses
// (system_call_filter.h) ends the child, whose parent then says
//
//   modhost: the DLL PATH made a Linux system call (fstat64, number 197) at
//   my.dll+0x1A2B (.text) during Init
//
// (on one line), the place as a fault's, inside a DllCodeRuns scope.
void report_system_calls();

// The DLL that a fault would be reported in.
struct FaultingDll {
  std::string file_name;                 // "OzaChao.dll", before the "+RVA"
  const host::PeImage* image = nullptr;  // null until mapped
};

// A scope in which the DLL's code runs (its entry point and TLS callbacks,
// Init and what it calls back, the evolution checks). Scopes do not nest.
class DllCodeRuns {
 public:
  // Reports faults in `dll`, which must outlive the scope.
  explicit DllCodeRuns(const FaultingDll& dll);
  // Puts back the signals' previous handling.
  ~DllCodeRuns();
  DllCodeRuns(const DllCodeRuns&) = delete;
  DllCodeRuns& operator=(const DllCodeRuns&) = delete;
};

}  // namespace oza::modhost
