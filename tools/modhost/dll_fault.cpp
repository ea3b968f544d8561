/*
 * Turns a fault in the DLL's code, or a system call that the filter refused, into one text that
 * ends the child process. A DllCodeRuns points `faulting` at the DLL and installs report() for the
 * signals in kFaults; its destructor undoes both. report_system_calls() installs the SIGSYS
 * handler separately. Either handler builds a Line on its stack, has place() name the address, and
 * passes the text to a function that does not return.
 */
#include "dll_fault.h"

#include <signal.h>
#include <ucontext.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dll_child.h"
#include "pe_format.h"
#include "pe_image.h"
#include "system_call_filter.h"

namespace oza::modhost {

namespace {

struct Fault {
  int signal;
  const char* name;
  const char* what;
};
// Decides which signals a scope takes over, what report() prints and what fault_words() returns;
// previous_actions runs parallel to it by index.
constexpr Fault kFaults[] = {{SIGSEGV, "SIGSEGV", "segmentation fault"},
                             {SIGILL, "SIGILL", "illegal instruction"},
                             {SIGTRAP, "SIGTRAP", "breakpoint"},
                             {SIGFPE, "SIGFPE", "divide error"}};
// int 0x80, sysenter and syscall: the kernel reports the address after one.
constexpr std::uintptr_t kSystemCallSize = 2;
constexpr std::size_t kFaultCount = std::size(kFaults);

constexpr std::uint8_t kInt3 = 0xCC;

constinit const FaultingDll* faulting = nullptr;
struct sigaction previous_actions[kFaultCount];
stack_t previous_stack;
// The handler's own stack, so that a DLL that overran its stack is reported too.
alignas(16) char handler_stack[64 * 1024];

// One line built in place: the handler may run with the heap in any state,
// so it neither allocates nor takes a lock.
class Line {
 public:
  Line& operator<<(std::string_view text) {
    // size_ stops at 2047, so the subtraction cannot wrap, and text beyond that is dropped: with
    // size_ at 2040, a 20-byte text loses its last 13 bytes.
    const std::size_t copied = std::min(text.size(), sizeof text_ - 1 - size_);
    std::copy_n(text.data(), copied, text_ + size_);
    size_ += copied;
    return *this;
  }
  // As hex() writes it: "0x", then upper-case digits without leading zeros.
  Line& operator<<(std::uintptr_t value) {
    char digits[2 * sizeof value];
    std::size_t count = 0;
    // Digits come out lowest first, 0x1A2B as B, 2, A, 1, and are appended backwards. Testing
    // after the first digit makes zero print as 0x0.
    do {
      digits[count++] = "0123456789ABCDEF"[value % 16];
      value /= 16;
    } while (value != 0);
    *this << "0x";
    while (count > 0)
      *this << std::string_view(&digits[--count], 1);
    return *this;
  }
  Line& decimal(unsigned value) {
    char digits[10];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0)
      *this << std::string_view(&digits[--count], 1);
    return *this;
  }

  std::string_view text() const { return std::string_view(text_, size_); }

 private:
  char text_[2048];
  std::size_t size_ = 0;
};

const host::PeImage* faulting_image() {
  return faulting != nullptr ? faulting->image : nullptr;
}
const host::PeSection* section_at(std::uintptr_t address) {
  const host::PeImage* image = faulting_image();
  return image != nullptr ? image->section_at(reinterpret_cast<const void*>(address)) : nullptr;
}

// The instruction as the DLL's file name, its RVA and its section, or its
// address "(outside the image)".
void place(Line& line, std::uintptr_t instruction) {
  // With the image based at 0x10000000, address 0x10001390 in .text becomes my.dll+0x1390 (.text).
  // Before an image is mapped, the other branch is taken.
  if (const host::PeSection* section = section_at(instruction)) {
    line << faulting->file_name << "+" << (instruction - faulting_image()->base()) << " ("
         << section->name << ")";
  } else {
    line << instruction << " (outside the image)";
  }
}

void report(int signal, siginfo_t* info, void* context) {
  const Fault* fault = std::find_if(std::begin(kFaults), std::end(kFaults),
                                    [&](const Fault& known) { return known.signal == signal; });
  const auto& registers = static_cast<const ucontext_t*>(context)->uc_mcontext;
  auto instruction = static_cast<std::uintptr_t>(registers.gregs[REG_EIP]);
  // After the DLL's int3 the processor stands at the next instruction.
  const host::PeSection* before = section_at(instruction - 1);
  // The section tests precede the read, since an unreadable byte would fault inside the handler.
  // For an int3 at 0x10001390 the reported address is 0x10001391, and the step back names the int3
  // itself.
  if (signal == SIGTRAP && before != nullptr && before->executable() &&
      (before->characteristics & host::pe::kSectionRead) != 0 &&
      *reinterpret_cast<const std::uint8_t*>(instruction - 1) == kInt3)
    --instruction;

  Line line;
  line << fault->name << " (" << fault->what << ") at ";
  place(line, instruction);
  if (signal == SIGSEGV)
    line << ", touching " << reinterpret_cast<std::uintptr_t>(info->si_addr);
  end_child_with_fault(signal, line.text());
}

void report_system_call(int, siginfo_t* info, void*) {
  Line line;
  line << "(" << system_call_name(info->si_syscall) << ", number ";
  line.decimal(static_cast<unsigned>(info->si_syscall)) << ") at ";
  place(line, reinterpret_cast<std::uintptr_t>(info->si_call_addr) - kSystemCallSize);
  end_child_with_system_call(line.text());
}

}  // namespace

const char* fault_words(int signal) {
  for (const Fault& fault : kFaults) {
    if (fault.signal == signal)
      return fault.what;
  }
  return nullptr;
}

// Saves no earlier action, so nothing here undoes it. The handler uses the alternate stack that a
// DllCodeRuns registers.
void report_system_calls() {
  struct sigaction action {};
  action.sa_sigaction = &report_system_call;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSYS, &action, nullptr);
}

DllCodeRuns::DllCodeRuns(const FaultingDll& dll) {
  // Set before the handlers go in, so that they find the DLL at once. A pointer is kept because
  // LoadedDll fills in `image` while the scope is already open. A nested scope would overwrite the
  // saved actions and stack.
  faulting = &dll;
  const stack_t stack{.ss_sp = handler_stack, .ss_flags = 0, .ss_size = sizeof handler_stack};
  sigaltstack(&stack, &previous_stack);
  struct sigaction action {};
  action.sa_sigaction = &report;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kFaultCount; ++i)
    sigaction(kFaults[i].signal, &action, &previous_actions[i]);
}

DllCodeRuns::~DllCodeRuns() {
  // The handlers go first: while report() is installed, its stack and `faulting` must stay valid.
  for (std::size_t i = 0; i < kFaultCount; ++i)
    sigaction(kFaults[i].signal, &previous_actions[i], nullptr);
  sigaltstack(&previous_stack, nullptr);
  faulting = nullptr;
}

}  // namespace oza::modhost
