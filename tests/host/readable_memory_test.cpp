// What the stand-in host takes for readable memory: the kernel's mappings,
// each a page here made readable, unreadable or absent as a row needs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "readable_memory.h"

namespace oza::testing {
namespace {

using host::ReadableMemory;

// Three pages: readable, then readable and writable, then no access at all.
class Pages {
 public:
  Pages() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* at = mmap(nullptr, 3 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
      throw std::runtime_error("mmap failed");
    start_ = static_cast<char*>(at);
    mprotect(start_, page_, PROT_READ);
    mprotect(start_ + page_, page_, PROT_READ | PROT_WRITE);
  }
  ~Pages() { munmap(start_, 3 * page_); }

  char* start() const { return start_; }
  std::size_t page() const { return page_; }

 private:
  char* start_;
  std::size_t page_;
};

struct ReadableCase {
  const char* name;
  std::function<std::uint64_t(const Pages&)> offset;  // from the pages' start
  std::function<std::uint64_t(const Pages&)> limit;
  std::function<std::uint64_t(const Pages&)> readable;
};
void PrintTo(const ReadableCase& c, std::ostream* os) {
  *os << c.name;
}

class Readable : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(Readable, IsWhatTheMappingsHoldWithoutAGap) {
  const Pages pages;
  const ReadableMemory memory;
  const ReadableCase& c = GetParam();
  EXPECT_EQ(memory.readable_from(pages.start() + c.offset(pages), c.limit(pages)),
            c.readable(pages));
}

const auto kZero = [](const Pages&) -> std::uint64_t { return 0; };
const auto kPage = [](const Pages& p) -> std::uint64_t { return p.page(); };
const auto kTwoPages = [](const Pages& p) -> std::uint64_t { return 2 * p.page(); };
const auto kLastByte = [](const Pages& p) -> std::uint64_t { return 2 * p.page() - 1; };

INSTANTIATE_TEST_SUITE_P(
    Host, Readable,
    ::testing::Values(ReadableCase{"WithinTheLimit", kZero, [](const Pages&) { return 16u; },
                                   [](const Pages&) { return 16u; }},
                      // Read-only and read-write pages that touch are read across.
                      ReadableCase{"AcrossTwoMappings", kZero, kTwoPages, kTwoPages},
                      ReadableCase{"UpToTheUnreadablePage", kPage, kTwoPages, kPage},
                      ReadableCase{"TheLastReadableByte", kLastByte, kPage,
                                   [](const Pages&) -> std::uint64_t { return 1; }},
                      ReadableCase{"TheFirstUnreadableByte", kTwoPages, kPage, kZero},
                      ReadableCase{"NothingAsked", kZero, kZero, kZero}),
    [](const auto& info) { return info.param.name; });

TEST(ReadableMemory, NullIsNotReadable) {
  EXPECT_EQ(ReadableMemory().readable_from(nullptr, 1), 0u);
}

// The maps file is read even where it gets descriptor 0, and is closed after.
TEST(ReadableMemory, ReadsTheMapsOnAnyDescriptorAndClosesIt) {
  const int saved = dup(STDIN_FILENO);
  close(STDIN_FILENO);
  const int local = 7;
  const std::uint64_t readable = ReadableMemory().readable_from(&local, sizeof local);
  const int next = dup(saved);  // the lowest free descriptor: 0 again
  dup2(saved, STDIN_FILENO);
  close(saved);
  if (next != STDIN_FILENO)
    close(next);
  EXPECT_EQ(readable, sizeof local);
  EXPECT_EQ(next, STDIN_FILENO);
}

TEST(ReadableMemory, AddressesAreEightHexDigits) {
  EXPECT_EQ(host::address_text(nullptr), "0x00000000");
  EXPECT_EQ(host::address_text(reinterpret_cast<const void*>(0xFFFCDFFCu)), "0xFFFCDFFC");
}

}  // namespace
}  // namespace oza::testing
