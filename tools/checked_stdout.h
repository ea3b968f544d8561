#pragma once
// Standard output for the tools, with its failures kept. A tool whose output
// was lost (a full disk, /dev/full, a closed stream) must say so and fail
// rather than exit 0 as if the output had been written. A closed pipe is the
// reader's choice (`| head`): the tool ends quietly, as cat and grep do.
//
//   int main(int argc, char** argv) {
//     oza::tools::CheckedStdout output;
//     return output.finish("mdltool", run(argc, argv));
//   }

#include <array>
#include <streambuf>
#include <string_view>

namespace oza::tools {

// While it lives, std::cout writes to file descriptor 1 through this buffer,
// which keeps the reason the first write failed and drops all output after
// it (std::cout then stands failed, so writing to it costs nothing).
class CheckedStdout final : public std::streambuf {
 public:
  CheckedStdout();
  // Gives std::cout its own buffer back; finish() writes out what is left.
  ~CheckedStdout() override;
  CheckedStdout(const CheckedStdout&) = delete;
  CheckedStdout& operator=(const CheckedStdout&) = delete;

  // Writes out what is buffered and returns `status`; when any output was
  // lost, says so in one line on std::cerr ("TOOL: cannot write the output:
  // No space left on device") and returns 1, the tools' "tool failed". Output
  // lost to a closed pipe (EPIPE, where SIGPIPE did not end the process
  // first) returns 141, what a shell shows for SIGPIPE, and says nothing.
  int finish(std::string_view tool, int status);

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Writes the buffered bytes; false once a write has failed.
  bool write_buffer();

  std::array<char, 64 * 1024> buffer_;
  std::streambuf* previous_;
  int error_ = 0;  // the errno of the first write that failed
};

}  // namespace oza::tools
