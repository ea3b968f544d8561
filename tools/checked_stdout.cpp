#include "checked_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace oza::tools {

namespace {

constexpr int kToolFailed = 1;
// What a shell shows for a writer that a closed pipe ended (128 + SIGPIPE).
constexpr int kClosedPipe = 128 + 13;

}  // namespace

CheckedStdout::CheckedStdout() : previous_(std::cout.rdbuf(this)) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  // With descriptor 1 closed, the next file opened would take its number and
  // receive the output. Holding it open for reading keeps it, and every write
  // still fails as on a closed stream, with EBADF.
  if (fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF) {
    const int held = open("/dev/null", O_RDONLY);
    if (held != STDOUT_FILENO && held != -1)
      close(held);
  }
}

CheckedStdout::~CheckedStdout() {
  std::cout.rdbuf(previous_);
}

int CheckedStdout::finish(std::string_view tool, int status) {
  std::cout.flush();
  if (write_buffer())
    return status;
  // A reader that has seen enough (`| head`) is no failure: the tool ends
  // quietly, as cat and grep do, also where SIGPIPE is ignored.
  if (error_ == EPIPE)
    return kClosedPipe;
  std::cerr << tool << ": cannot write the output: " << std::strerror(error_) << "\n";
  return kToolFailed;
}

CheckedStdout::int_type CheckedStdout::overflow(int_type c) {
  if (!write_buffer())
    return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof()))
    sputc(traits_type::to_char_type(c));
  return traits_type::not_eof(c);
}

int CheckedStdout::sync() {
  return write_buffer() ? 0 : -1;
}

bool CheckedStdout::write_buffer() {
  const char* next = pbase();
  while (error_ == 0 && next < pptr()) {
    const ssize_t written = write(STDOUT_FILENO, next, pptr() - next);
    if (written >= 0) {
      next += written;
    } else if (errno != EINTR) {
      error_ = errno;
    }
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

}  // namespace oza::tools
