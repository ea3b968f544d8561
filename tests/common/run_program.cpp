#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace oza::testing {

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// An unnamed file that takes one of the program's streams; it goes with its
// handle, and the program does not inherit it beyond its stream.
struct Capture {
  struct Close {
    void operator()(FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<FILE, Close> file{std::tmpfile()};

  Capture() {
    if (!file || fcntl(fd(), F_SETFD, FD_CLOEXEC) != 0)
      fail("tmpfile");
  }
  int fd() const { return fileno(file.get()); }

  std::string text() const {
    std::string text;
    char buffer[4096];
    // pread takes an explicit offset, because the child shares this file's offset and its writes
    // have moved it.
    for (off_t at = 0;;) {
      const ssize_t n = pread(fd(), buffer, sizeof buffer, at);
      if (n < 0)
        fail("pread");
      if (n == 0)
        return text;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }
};

// This process's environment with `changes` made: the program's own.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!changes.contains(text.substr(0, text.find('='))))
      entries.push_back(text);
  }
  for (const auto& [name, value] : changes)
    entries.push_back(name + "=" + value);
  return entries;
}

// The pointers borrow from `texts`, which must outlive the result unchanged; execve needs the null
// at the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts)
    result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Opens `path` as descriptor `target` of the child.
bool redirect(const char* path, int flags, int target) {
  const int fd = open(path, flags);
  if (fd < 0)
    return false;
  // When open has already returned the target, closing `fd` would close the very stream being set
  // up.
  if (fd == target)
    return true;
  const bool moved = dup2(fd, target) >= 0;
  close(fd);
  return moved;
}

// Points descriptor 1 of the child where `output` says.
bool set_output(Output output, int captured) {
  switch (output) {
    case Output::Captured:
      return dup2(captured, 1) >= 0;
    case Output::Full:
      return redirect("/dev/full", O_WRONLY, 1);
    case Output::Closed:
      return close(1) == 0;
    case Output::ClosedPipe: {
      int ends[2];
      if (pipe(ends) != 0 || close(ends[0]) != 0 || signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return false;
      const bool moved = dup2(ends[1], 1) >= 0;
      close(ends[1]);
      return moved;
    }
  }
  return false;
}

// Between fork and exec only async-signal-safe calls: write the reason and end.
[[noreturn]] void cannot_start(const char* program) {
  const char prefix[] = "cannot start ";
  (void)!write(2, prefix, sizeof prefix - 1);
  (void)!write(2, program, std::strlen(program));
  (void)!write(2, "\n", 1);
  _exit(127);
}

}  // namespace

Result run_program(const std::vector<std::string>& command, const RunOptions& options) {
  std::vector<std::string> arguments = command;
  std::vector<std::string> environment = environment_with(options.environment);
  const std::vector<char*> argv = pointers(arguments);
  const std::vector<char*> envp = pointers(environment);
  const std::string directory = options.directory.string();
  const Capture out;
  const Capture err;

  const pid_t child = fork();
  if (child < 0)
    fail("fork");
  if (child == 0) {
    if (dup2(err.fd(), 2) < 0 || (options.interrupt_after && setpgid(0, 0) != 0))
      _exit(127);
    if (!redirect("/dev/null", O_RDONLY, 0) ||
        (!directory.empty() && chdir(directory.c_str()) != 0)) {
      cannot_start(argv[0]);
    }
    if (!set_output(options.output, out.fd()))
      cannot_start(argv[0]);
    alarm(60);  // survives the exec: a hanging run cannot hold up the tests
    execve(argv[0], argv.data(), envp.data());
    cannot_start(argv[0]);
  }

  if (options.interrupt_after) {
    setpgid(child, child);  // as the child does itself: whichever comes first
    std::this_thread::sleep_for(*options.interrupt_after);
    kill(-child, options.interrupt_signal);  // the group stays while the child is unreaped
  }

  int wait_status = 0;
  rusage usage{};
  while (wait4(child, &wait_status, 0, &usage) < 0) {
    if (errno != EINTR)
      fail("wait4");
  }
  const int status =
      WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return {status, out.text(), err.text(), usage.ru_maxrss};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    result.push_back(line);
  // getline hides a missing final newline: "a" and "a\n" both yield the one line "a". An empty
  // text yields no lines at all.
  if (!text.empty() && text.back() != '\n')
    result.push_back("(no newline at the end)");
  return result;
}

}  // namespace oza::testing
