#include "dll_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "descendants.h"
#include "dll_fault.h"
#include "escaped_text.h"
#include "fake_teb.h"
#include "removed_on_signal.h"
#include "report_wire.h"
#include "system_call_filter.h"
#include "windows_imports.h"

namespace oza::modhost {

namespace {

enum class Frame : std::uint8_t {
  Stage = 1,
  Findings,
  Error,
  Fault,
  Trap,
  End,
  BadArgument,
  SystemCall
};
constexpr std::size_t kHeaderSize = 5;

// The child's end of the pipe; -1 in modhost itself.
constinit int channel = -1;

// Writes all `size` bytes, or as many as a pipe whose reader is gone takes;
// whether all went. Only what a signal handler may call.
bool write_all(int descriptor, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, bytes, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Whether the frame went whole; outside a child, where there is no channel,
// it never does.
bool send(Frame kind, std::string_view payload) {
  const auto size = static_cast<std::uint32_t>(payload.size());
  const char header[kHeaderSize] = {static_cast<char>(kind), static_cast<char>(size),
                                    static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                                    static_cast<char>(size >> 24)};
  return write_all(channel, header, kHeaderSize) &&
         write_all(channel, payload.data(), payload.size());
}

// Ends the child after its last frame; by `signal`, with its default action,
// when that frame could not go whole, so that its parent still knows what
// ended it.
[[noreturn]] void end_child_with(Frame kind, int signal, std::string_view detail) {
  if (send(kind, detail))
    _exit(1);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(signal, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(1);
}

[[noreturn]] void end_child_with_trap(std::string_view import, std::string_view why) {
  send(Frame::Trap, std::string(import) + " " + std::string(why));
  _exit(1);
}

[[noreturn]] void be_the_child(pid_t parent, int write_end, const std::function<void()>& work) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
    sigaction(signal, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Dies with modhost; a modhost that died before this line is not waited for.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent)
    _exit(1);
  setpgid(0, 0);

  channel = write_end;
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) {
    send(Frame::Error, std::string("cannot open /dev/null: ") + std::strerror(errno));
    _exit(1);
  }
  for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    dup2(null, standard);
  if (null > STDERR_FILENO)
    ::close(null);
  host::windows::set_trap_reporter(&end_child_with_trap);

  try {
    work();
  } catch (const std::exception& error) {
    send(Frame::Error, error.what());
    _exit(1);
  } catch (...) {
    send(Frame::Error, "the DLL's process failed with an exception that is no std::exception");
    _exit(1);
  }
  send(Frame::End, {});
  _exit(0);
}

// The signals that would end or stop modhost by default, other than those
// that stop the run (removed_on_signal.h), SIGKILL and SIGSTOP, which no
// handler takes; the real-time signals follow.
constexpr int kSignalsTaken[] = {SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                                 SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGSTKFLT,
                                 SIGTSTP, SIGTTIN, SIGTTOU, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                 SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// A pipe that gets a byte whenever a child ends, or a process of the run
// sends modhost a signal, so that one poll() waits for the child's findings,
// its end, such a signal and the time limit at once.
class ChildEndNotice {
 public:
  ChildEndNotice() {
    if (pipe2(ends_.data(), O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot start the DLL's process");
    write_end = ends_[1];
    sent_by_the_run = 0;
    struct sigaction action {};
    action.sa_handler = &noticed;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, &previous_);
    struct sigaction taking {};
    taking.sa_sigaction = &sent;
    taking.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&taking.sa_mask);
    for_each_signal_taken([&](int signal) { sigaction(signal, &taking, &previous_taken[signal]); });
  }
  ~ChildEndNotice() {
    for_each_signal_taken([](int signal) { sigaction(signal, &previous_taken[signal], nullptr); });
    sigaction(SIGCHLD, &previous_, nullptr);
    write_end = -1;
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  ChildEndNotice(const ChildEndNotice&) = delete;
  ChildEndNotice& operator=(const ChildEndNotice&) = delete;

  int descriptor() const { return ends_[0]; }
  void close_in_child() const {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  void drain() const {
    char bytes[64];
    while (::read(ends_[0], bytes, sizeof bytes) > 0) {
    }
  }
  // The first signal that a process of the run sent modhost, 0 for none.
  int signal_from_the_run() const { return sent_by_the_run; }

 private:
  template <class Take>
  static void for_each_signal_taken(const Take& take) {
    for (const int signal : kSignalsTaken)
      take(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
      take(signal);
  }

  static void noticed(int) {
    const int saved = errno;
    const char byte = 0;
    if (::write(write_end, &byte, 1) < 0) {
      // Full: a byte that is already there wakes the reader all the same.
    }
    errno = saved;
  }

  // A signal from the child or its descendants is noticed; any other is
  // handled as it was before the run, once this handler returns.
  static void sent(int signal, siginfo_t* info, void*) {
    const int saved = errno;
    if (info->si_code <= 0 && descends_from_this_process(info->si_pid)) {
      if (sent_by_the_run == 0)
        sent_by_the_run = signal;
      noticed(signal);
    } else {
      sigaction(signal, &previous_taken[signal], nullptr);
      raise(signal);
    }
    errno = saved;
  }

  static inline constinit int write_end = -1;
  static inline volatile sig_atomic_t sent_by_the_run;  // set as each run starts
  static inline struct sigaction previous_taken[NSIG] {};
  std::array<int, 2> ends_{-1, -1};
  struct sigaction previous_ {};
};

// What the parent heard through the pipe.
class Heard {
 public:
  // Takes the bytes read; false once nothing more is to be taken: the child
  // passed the cap, or sent what modhost's child never sends.
  bool take(const char* bytes, std::size_t size) {
    received_ += size;
    if (received_ > kChannelCap) {
      over_cap = true;
      return false;
    }
    buffer_.append(bytes, size);
    std::size_t at = 0;
    while (buffer_.size() - at >= kHeaderSize) {
      const auto* header = reinterpret_cast<const std::uint8_t*>(buffer_.data() + at);
      const std::uint32_t length = header[1] | header[2] << 8 | header[3] << 16 |
                                   static_cast<std::uint32_t>(header[4]) << 24;
      if (buffer_.size() - at - kHeaderSize < length)
        break;
      if (!frame(static_cast<Frame>(header[0]),
                 std::string_view(buffer_).substr(at + kHeaderSize, length))) {
        garbled = true;
        return false;
      }
      at += kHeaderSize + length;
    }
    buffer_.erase(0, at);
    return true;
  }

  bool stopped() const { return over_cap || garbled; }

  DllStage stage = DllStage::Loading;
  std::optional<std::string> findings;
  std::optional<std::pair<Frame, std::string>> last_words;  // an error, a fault or a trap
  bool ended = false;
  bool over_cap = false;
  bool garbled = false;

 private:
  bool frame(Frame kind, std::string_view payload) {
    if (ended)
      return false;
    switch (kind) {
      case Frame::Stage:
        if (payload.size() != 1 ||
            static_cast<std::uint8_t>(payload[0]) > static_cast<std::uint8_t>(DllStage::Detach))
          return false;
        stage = static_cast<DllStage>(payload[0]);
        return true;
      case Frame::Findings:
        if (findings)
          return false;
        findings.emplace(payload);
        return true;
      case Frame::Error:
      case Frame::Fault:
      case Frame::Trap:
      case Frame::BadArgument:
      case Frame::SystemCall:
        if (!last_words)
          last_words.emplace(kind, payload);
        return true;
      case Frame::End:
        ended = payload.empty();
        return ended;
    }
    return false;
  }

  std::string buffer_;
  std::size_t received_ = 0;
};

// Reads what the pipe holds now; false once nothing more comes (its end, or
// `heard` stopped taking).
bool read_available(int descriptor, Heard& heard) {
  char bytes[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(descriptor, bytes, sizeof bytes);
    if (count > 0) {
      if (!heard.take(bytes, static_cast<std::size_t>(count)))
        return false;
      continue;
    }
    if (count < 0 && errno == EINTR)
      continue;
    return count < 0 && errno == EAGAIN;
  }
}

// Whether the child has ended, leaving it unreaped: while it is a zombie, its
// process group cannot be taken by another.
bool has_ended(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

std::string signal_name(int signal) {
  if (const char* abbreviation = sigabbrev_np(signal))
    return std::string("SIG") + abbreviation;
  return "signal " + std::to_string(signal);
}

// The one line for a child that did not end as a run that succeeded does.
std::string how_it_ended(const std::string& dll, unsigned time_limit, bool timed_out,
                         int signal_from_the_run, const Heard& heard, int status) {
  const std::string the_dll = "the DLL " + dll;
  const std::string during = " during " + std::string(stage_words(heard.stage));
  if (heard.last_words) {
    const auto& [kind, words] = *heard.last_words;
    const std::string text = tools::printable_name(words);
    if (kind == Frame::Fault)
      return the_dll + " faulted" + during + ": " + text;
    if (kind == Frame::Trap)
      return the_dll + " was stopped by the stand-in Windows" + during + ": " + text;
    if (kind == Frame::BadArgument)
      return the_dll + " passed " + text + during;
    if (kind == Frame::SystemCall)
      return the_dll + " made a Linux system call " + text + during;
    return text;
  }
  if (signal_from_the_run != 0)
    return the_dll + " sent modhost " + signal_name(signal_from_the_run) + during;
  if (timed_out)
    return the_dll + " ran past the time limit of " + std::to_string(time_limit) + " s" + during;
  if (heard.over_cap)
    return the_dll + " made its findings pass " + std::to_string(kChannelCap >> 20) + " MiB" +
           during;
  if (heard.garbled)
    return the_dll + " garbled the findings that its process hands to modhost" + during;
  if (WIFEXITED(status))
    return the_dll + " ended the process (exit status " + std::to_string(WEXITSTATUS(status)) +
           ")" + during;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
    return the_dll + " made a Linux system call" + during;
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (const char* fault = fault_words(signal))
      return the_dll + " faulted" + during + ": " + signal_name(signal) + " (" + fault + ")";
    return the_dll + " was killed by " + signal_name(signal) + during;
  }
  return the_dll + " ended the process" + during;
}

}  // namespace

std::string_view stage_words(DllStage stage) {
  switch (stage) {
    case DllStage::Loading:
      return "loading";
    case DllStage::EntryPoint:
      return "the entry point";
    case DllStage::Init:
      return "Init";
    case DllStage::CallFromCwe:
      return "a call from \"CWE\"";
    case DllStage::EvolutionCheck:
      return "an evolution check";
    case DllStage::Detach:
      return "detach";
  }
  return "an unknown stage";
}

void run_dll_apart(const std::string& dll, unsigned time_limit_seconds,
                   const std::function<void()>& work,
                   const std::function<void(std::string_view findings)>& take) {
  std::array<int, 2> pipe_ends;
  if (pipe2(pipe_ends.data(), O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot start the DLL's process");
  const OwnsDescendants owner;
  const ChildEndNotice child_end;

  // A stopping signal that came between the fork and kill_on_stop would
  // leave the child running, and one that reached the child before it reset
  // the handlers would run modhost's.
  const sigset_t stopping = signals_that_stop_the_run();
  sigset_t previous_mask;
  sigprocmask(SIG_BLOCK, &stopping, &previous_mask);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    child_end.close_in_child();
    be_the_child(parent, pipe_ends[1], work);
  }
  const int fork_error = errno;
  if (child > 0) {
    setpgid(child, child);  // as the child does itself: whichever comes first
    kill_on_stop(child);
  }
  sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  ::close(pipe_ends[1]);
  const int read_end = pipe_ends[0];
  if (child < 0) {
    ::close(read_end);
    throw std::system_error(fork_error, std::generic_category(), "cannot start the DLL's process");
  }
  fcntl(read_end, F_SETFL, fcntl(read_end, F_GETFL) | O_NONBLOCK);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(time_limit_seconds);
  Heard heard;
  bool reading = true;
  bool timed_out = false;
  while (!heard.stopped()) {
    int timeout = -1;
    if (time_limit_seconds > 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      timeout = static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
    }
    pollfd watched[] = {{reading ? read_end : -1, POLLIN, 0}, {child_end.descriptor(), POLLIN, 0}};
    if (poll(watched, 2, timeout) < 0) {
      if (errno == EINTR)
        continue;
      break;  // nothing to wait with: the child is ended below
    }
    if (watched[0].revents != 0)
      reading = read_available(read_end, heard);
    if (watched[1].revents != 0) {
      child_end.drain();
      if (child_end.signal_from_the_run() != 0 || has_ended(child))
        break;
    }
  }
  // Past the time limit, or what the DLL left running.
  const int status = end_every_descendant(child);
  kill_on_stop(0);
  if (reading && !heard.stopped())
    read_available(read_end, heard);  // what the child wrote before it ended
  ::close(read_end);

  if (heard.ended && heard.findings && !heard.stopped() && !timed_out && !heard.last_words &&
      WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    try {
      take(*heard.findings);
      return;
    } catch (const WireError&) {
      heard.garbled = true;
    }
  }
  throw std::runtime_error(how_it_ended(dll, time_limit_seconds, timed_out,
                                        child_end.signal_from_the_run(), heard, status));
}

void enter_stage(DllStage stage) {
  const char byte = static_cast<char>(stage);
  send(Frame::Stage, std::string_view(&byte, 1));
}

void hold_to_the_stand_in() {
  if (channel < 0)
    return;
  host::fake_teb();
  report_system_calls();
  hold_to_the_stand_in_windows();
}

void hand_over(std::string_view findings) {
  send(Frame::Findings, findings);
}

void end_child_with_bad_argument(std::string_view refusal) {
  send(Frame::BadArgument, refusal);
  _exit(1);
}

void end_child_with_fault(int signal, std::string_view detail) {
  end_child_with(Frame::Fault, signal, detail);
}

void end_child_with_system_call(std::string_view detail) {
  end_child_with(Frame::SystemCall, SIGSYS, detail);
}

}  // namespace oza::modhost
