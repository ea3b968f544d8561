// What the stand-in msvcrt lets a DLL reach of the process around it: the
// descriptors of the layer's own table, never one of the process's. What it
// writes to stdout and stderr is dropped, whatever descriptors 1 and 2 of the
// process are.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "windows_imports.h"

namespace oza::testing {
namespace {

template <class Result, class... Arguments>
auto msvcrt(std::string_view name) {
  const void* address = host::windows::stand_in_import("msvcrt.dll", name);
  if (address == nullptr)
    throw std::logic_error("no stand-in for " + std::string(name));
  return reinterpret_cast<Result (*)(Arguments...)>(address);
}

int msvcrt_errno() {
  return *msvcrt<int*>("_errno")();
}
int read_byte(int number) {
  char byte;
  return msvcrt<int, int, void*, unsigned>("_read")(number, &byte, 1);
}
int close_number(int number) {
  return msvcrt<int, int>("_close")(number);
}

void* iob(int stream) {
  return static_cast<char*>(
             const_cast<void*>(host::windows::stand_in_import("msvcrt.dll", "_iob"))) +
         32 * stream;
}

// A pipe: its read end gets what is written to the write end.
struct Pipe {
  Pipe() {
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::runtime_error("pipe2 failed");
  }
  ~Pipe() {
    close(ends[0]);
    close(ends[1]);
  }
  // What has arrived, without waiting.
  std::string arrived() const {
    std::string bytes;
    char buffer[256];
    ssize_t count;
    while ((count = read(ends[0], buffer, sizeof buffer)) > 0)
      bytes.append(buffer, static_cast<std::size_t>(count));
    return bytes;
  }
  int ends[2];
};

// Descriptor `number` of the process on `target` for the scope, as a DLL that
// dup2's a descriptor onto it would leave it.
class Redirected {
 public:
  Redirected(int number, int target) : number_(number), saved_(dup(number)) {
    dup2(target, number);
  }
  ~Redirected() {
    dup2(saved_, number_);
    close(saved_);
  }

 private:
  int number_;
  int saved_;
};

struct OutputCase {
  const char* name;
  std::function<bool()> write;  // true when the call answers as a write that went through
};
void PrintTo(const OutputCase& c, std::ostream* os) {
  *os << c.name;
}

class StandardOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(StandardOutput, IsDroppedWhateverDescriptors1And2Are) {
  const Pipe pipe;
  bool written = false;
  {
    const Redirected out(STDOUT_FILENO, pipe.ends[1]);
    const Redirected err(STDERR_FILENO, pipe.ends[1]);
    written = GetParam().write();
  }
  EXPECT_TRUE(written);
  EXPECT_EQ(pipe.arrived(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Msvcrt, StandardOutput,
    ::testing::Values(
        OutputCase{
            "WriteTo1",
            [] { return msvcrt<int, int, const void*, unsigned>("_write")(1, "forged", 6) == 6; }},
        OutputCase{
            "WriteTo2",
            [] { return msvcrt<int, int, const void*, unsigned>("_write")(2, "forged", 6) == 6; }},
        OutputCase{"FputsToStdout",
                   [] { return msvcrt<int, const char*, void*>("fputs")("forged", iob(1)) == 0; }},
        OutputCase{"FputcToStderr",
                   [] { return msvcrt<int, int, void*>("fputc")('x', iob(2)) == 'x'; }},
        OutputCase{"FwriteToStdout",
                   [] {
                     return msvcrt<std::size_t, const void*, std::size_t, std::size_t, void*>(
                                "fwrite")("forged", 2, 3, iob(1)) == 3;
                   }}),
    [](const auto& info) { return info.param.name; });

// Files that fopen opens are numbered from 3 up, the lowest free number
// first, as msvcrt numbers them, whatever descriptors Linux gave them.
TEST(MsvcrtDescriptors, AreTheLayersOwnNumbersFrom3) {
  const auto open_file = [] {
    return msvcrt<void*, const char*, const char*>("fopen")("/dev/null", "rb");
  };
  const auto number = [](void* stream) { return msvcrt<int, void*>("_fileno")(stream); };
  const auto close_file = msvcrt<int, void*>("fclose");
  const Pipe taken_by_the_process;  // Linux's next descriptors are higher than 3 and 4

  void* first = open_file();
  void* second = open_file();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(number(first), 3);
  EXPECT_EQ(number(second), 4);
  EXPECT_EQ(close_file(first), 0);
  void* third = open_file();
  EXPECT_EQ(number(third), 3);
  EXPECT_EQ(close_file(second), 0);
  EXPECT_EQ(close_file(third), 0);
}

struct UngivenCase {
  const char* name;
  std::function<int(int number)> call;  // -1 for a failure
};
void PrintTo(const UngivenCase& c, std::ostream* os) {
  *os << c.name;
}

class NumbersNeverGiven : public ::testing::TestWithParam<UngivenCase> {};

// A descriptor of the process, open and readable, that the layer never gave:
// the calls fail with EBADF and leave it as it was.
TEST_P(NumbersNeverGiven, AreEbadfNeverTheProcesssDescriptor) {
  const Pipe pipe;
  if (write(pipe.ends[1], "x", 1) != 1)
    FAIL() << "cannot fill the pipe";
  for (const int number : {pipe.ends[0], pipe.ends[1]}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(GetParam().call(number), -1);
    EXPECT_EQ(msvcrt_errno(), 9);  // EBADF
    EXPECT_NE(fcntl(number, F_GETFD), -1) << "the layer closed the process's descriptor";
  }
  EXPECT_EQ(pipe.arrived(), "x");
}

INSTANTIATE_TEST_SUITE_P(
    Msvcrt, NumbersNeverGiven,
    ::testing::Values(UngivenCase{"Read", &read_byte},
                      UngivenCase{"Write",
                                  [](int number) {
                                    return msvcrt<int, int, const void*, unsigned>("_write")(
                                        number, "y", 1);
                                  }},
                      UngivenCase{"Seek",
                                  [](int number) {
                                    return static_cast<int>(
                                        msvcrt<std::int64_t, int, std::int64_t, int>("_lseeki64")(
                                            number, 0, 0));
                                  }},
                      UngivenCase{"Close", &close_number}),
    [](const auto& info) { return info.param.name; });

// A number that the layer gave and took back is no descriptor any more, even
// where Linux has since reused the descriptor behind it.
TEST(MsvcrtDescriptors, ANumberClosedIsEbadf) {
  void* stream = msvcrt<void*, const char*, const char*>("fopen")("/dev/null", "rb");
  ASSERT_NE(stream, nullptr);
  const int number = msvcrt<int, void*>("_fileno")(stream);
  EXPECT_EQ(close_number(number), 0);
  const Pipe reusing;
  EXPECT_EQ(read_byte(number), -1);
  EXPECT_EQ(msvcrt_errno(), 9);
  EXPECT_EQ(close_number(number), -1);
  EXPECT_EQ(msvcrt_errno(), 9);
}

// A file that Linux opened on descriptor 0 is the layer's number 3 like any
// other: it reads, seeks and closes.
TEST(MsvcrtDescriptors, AFileOnLinuxDescriptor0IsStillAFile) {
  const int saved = dup(STDIN_FILENO);
  close(STDIN_FILENO);
  void* stream = msvcrt<void*, const char*, const char*>("fopen")("/dev/null", "rb");
  const int number = stream == nullptr ? -1 : msvcrt<int, void*>("_fileno")(stream);
  const int read = read_byte(number);
  const std::int64_t sought =
      msvcrt<std::int64_t, int, std::int64_t, int>("_lseeki64")(number, 0, 0);
  const int closed = close_number(number);
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(read, 0);  // the end of /dev/null
  EXPECT_EQ(sought, 0);
  EXPECT_EQ(closed, 0);
}

TEST(MsvcrtDescriptors, ReadingStandardInputTraps) {
  EXPECT_DEATH(read_byte(0),
               "msvcrt\\.dll!_read reads standard input, which the stand-in does not give");
}

struct WriteElsewhere {
  const char* name;
  void (*write)(void* stream);
  const char* message;
};
void PrintTo(const WriteElsewhere& c, std::ostream* os) {
  *os << c.name;
}

class WritesToOtherStreams : public ::testing::TestWithParam<WriteElsewhere> {};

// Only stdout and stderr take writes: stdin and a file that fopen opened
// (for reading) trap.
TEST_P(WritesToOtherStreams, Trap) {
  for (void* stream :
       {iob(0), msvcrt<void*, const char*, const char*>("fopen")("/dev/null", "rb")}) {
    EXPECT_DEATH(GetParam().write(stream), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Msvcrt, WritesToOtherStreams,
    ::testing::Values(
        WriteElsewhere{"Fputc", [](void* stream) { msvcrt<int, int, void*>("fputc")('x', stream); },
                       "msvcrt.dll!fputc writes to a stream other than stdout or stderr"},
        WriteElsewhere{"Fputs",
                       [](void* stream) { msvcrt<int, const char*, void*>("fputs")("x", stream); },
                       "msvcrt.dll!fputs writes to a stream other than stdout or stderr"},
        WriteElsewhere{"Fwrite",
                       [](void* stream) {
                         msvcrt<std::size_t, const void*, std::size_t, std::size_t, void*>(
                             "fwrite")("x", 1, 1, stream);
                       },
                       "msvcrt.dll!fwrite writes to a stream other than stdout or stderr"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace oza::testing
