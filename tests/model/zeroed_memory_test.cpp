// The zeroed memory of the reader's own scratch (the walk's map, the first
// pass's arrays): zeros, writable, and on 64-bit Linux from kZeroedHugeFrom
// bytes on in a mapping of their own, of whole huge pages and advised for
// them, released with them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#if defined(__linux__) && defined(__x86_64__)
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#endif

#include "allocation_failure.h"
#include "data_block.h"
#include "model_format.h"
#include "relocated_set.h"
#include "sanitizer.h"

namespace oza::testing {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kHugePage = 2 * kMiB;

#if defined(__linux__) && defined(__x86_64__)
constexpr bool kHugeBuild = true;
#else
constexpr bool kHugeBuild = false;
#endif

// The mapping of this process that holds `address`, from /proc/self/smaps.
struct Mapping {
  std::uintptr_t start;
  std::uintptr_t end;
  bool advised_huge;  // "hg" among its flags
};
std::optional<Mapping> mapping_of(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::optional<Mapping> found;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "VmFlags:") {
      if (found) {
        for (std::string flag; words >> flag;)
          found->advised_huge = found->advised_huge || flag == "hg";
        return found;
      }
      continue;
    }
    const std::size_t dash = first.find('-');
    if (dash == std::string::npos || first.back() == ':')
      continue;
    const std::uintptr_t start = std::stoull(first.substr(0, dash), nullptr, 16);
    const std::uintptr_t end = std::stoull(first.substr(dash + 1), nullptr, 16);
    if (start <= at && at < end)
      found = Mapping{start, end, false};
  }
  return found;
}

// Whether nothing is mapped any longer at the first and the last byte of what
// `mapping` was.
bool released(const Mapping& mapping) {
  return !mapping_of(reinterpret_cast<const void*>(mapping.start)) &&
         !mapping_of(reinterpret_cast<const void*>(mapping.end - 1));
}

// The whole huge pages that `size` bytes take.
std::size_t whole_huge_pages(std::size_t size) {
  return (size + kHugePage - 1) / kHugePage * kHugePage;
}

// The mapping that holds the `size` bytes at `memory` is advised for huge
// pages exactly when `huge`, and then is theirs alone: their whole huge pages
// from their first byte, gone once `release` has run.
template <typename Release>
void expect_own_mapping(const void* memory, std::size_t size, bool huge, Release release) {
  const std::optional<Mapping> mapping = mapping_of(memory);
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->advised_huge, huge);
  if (!huge)
    return;
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  EXPECT_EQ(mapping->start, start);
  EXPECT_EQ(mapping->end, start + whole_huge_pages(size));
  release();
  EXPECT_TRUE(released(*mapping));
}

struct ZeroedCase {
  const char* name;
  std::size_t size;
};
void PrintTo(const ZeroedCase& c, std::ostream* os) {
  *os << c.name;
}

class ZeroedSizes : public ::testing::TestWithParam<ZeroedCase> {};

TEST_P(ZeroedSizes, ZerosInHugePagesFromTheBound) {
  const std::size_t size = GetParam().size;
  ZeroedBytes bytes = allocate_zeroed(size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(std::all_of(bytes.get(), bytes.get() + size, [](std::uint8_t b) { return b == 0; }));
  bytes[size - 1] = 0xA5;  // writable to its last byte

  const bool huge = kHugeBuild && size >= kMiB;
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.get());
  if (huge) {
    EXPECT_EQ(start % kHugePage, 0u);
  }
  if (!kHugeBuild)
    return;
  expect_own_mapping(bytes.get(), size, huge, [&] { bytes.reset(); });
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZeroedSizes,
                         ::testing::Values(ZeroedCase{"One", 1},
                                           ZeroedCase{"BelowTheBound", kZeroedHugeFrom - 1},
                                           ZeroedCase{"AtTheBound", kZeroedHugeFrom},
                                           ZeroedCase{"PastAHugePage", kHugePage + 1}),
                         [](const auto& info) { return info.param.name; });

// More than any mapping can have is no memory, not a mapping that failed.
TEST(Zeroed, NoMappingIsNoMemory) {
  if (!kHugeBuild)
    GTEST_SKIP() << "elsewhere the memory comes from calloc()";
  EXPECT_EQ(allocate_zeroed(std::numeric_limits<std::size_t>::max() / 2), nullptr);
  // Sizes whose whole huge pages, and the one more that places them, pass
  // the largest size: none either, not a short mapping.
  for (const std::size_t short_of_the_top : {kHugePage, 3 * kHugePage, 4 * kHugePage})
    EXPECT_EQ(allocate_zeroed(std::numeric_limits<std::size_t>::max() - short_of_the_top), nullptr);
}

// The first pass's arrays: below the bound operator new's memory (so that
// the tests that make allocations fail reach them), from it on a mapping of
// whole huge pages that goes with the array; none at all is std::bad_alloc.
TEST_P(ZeroedSizes, ScratchFromTheBoundIsAMappingOfItsOwn) {
  const std::size_t size = GetParam().size;
  const std::size_t before = live_bytes();
  {
    ScratchVector<std::uint8_t> scratch(size);
    scratch.back() = 0xA5;
    const bool huge = kHugeBuild && size >= kMiB;
    EXPECT_EQ(live_bytes() - before, huge ? 0 : size);
    if (!kHugeBuild)
      return;
    expect_own_mapping(scratch.data(), size, huge,
                       [&] { scratch = ScratchVector<std::uint8_t>(); });
  }
  EXPECT_EQ(live_bytes(), before);
}

// Any two scratch allocators are one: what one takes, another, of any value
// type, releases, as a vector's copies and moves expect.
TEST(Scratch, AnyAllocatorReleasesWhatAnotherTook) {
  const ScratchAllocator<std::uint64_t> taking;
  const ScratchAllocator<std::uint8_t> releasing(taking);
  EXPECT_TRUE(ScratchAllocator<std::uint8_t>(taking) == releasing);
  EXPECT_FALSE(ScratchAllocator<std::uint8_t>(taking) != releasing);
  for (const std::size_t values : {std::size_t{8}, kMiB / 8, kHugePage / 8 + 1}) {
    ScratchAllocator<std::uint64_t> from(taking);
    std::uint64_t* const taken = from.allocate(values);
    taken[values - 1] = 1;
    ScratchAllocator<std::uint64_t>(releasing).deallocate(taken, values);
  }
}

TEST(Scratch, NoMemoryIsBadAlloc) {
  ScratchAllocator<std::uint64_t> allocator;
  // More values than a size_t of bytes can count.
  EXPECT_THROW(static_cast<void>(allocator.allocate(std::numeric_limits<std::size_t>::max() / 4)),
               std::bad_alloc);
  // More than any mapping can have.
  if (kHugeBuild) {
    EXPECT_THROW(
        static_cast<void>(allocator.allocate(std::numeric_limits<std::size_t>::max() / 16)),
        std::bad_alloc);
  }
}

#if defined(__linux__) && defined(__x86_64__)
// The address space that this process has mapped, in KiB ("VmSize:" of
// /proc/self/status), read without allocating: between two readings only
// what a test maps and releases itself moves it.
long mapped_kib() {
  char text[8192] = {};
  const int file = open("/proc/self/status", O_RDONLY);
  if (file < 0)
    return -1;
  const ssize_t got = read(file, text, sizeof text - 1);
  close(file);
  const char* const at = got > 0 ? std::strstr(text, "VmSize:") : nullptr;
  return at != nullptr ? std::strtol(at + 7, nullptr, 10) : -1;
}
#endif

// A mapping takes whole huge pages from its start and no more, the room
// that put the start on a boundary returned at once, and goes whole with its
// handle: each of the three kinds of memory in huge pages.
class MappedWhole : public ::testing::TestWithParam<ZeroedCase> {};

TEST_P(MappedWhole, TakesItsHugePagesAndNoMoreAndReturnsThem) {
#if defined(__linux__) && defined(__x86_64__)
  const std::size_t size = GetParam().size;
  const long pages_kib = static_cast<long>(whole_huge_pages(size) / 1024);
  const long before = mapped_kib();
  ASSERT_GT(before, 0);
  long zeroed = 0, scratch = 0, block = 0;
  {
    ZeroedBytes bytes = allocate_zeroed(size);
    zeroed = mapped_kib() - before;
  }
  EXPECT_EQ(mapped_kib(), before);
  {
    ScratchVector<std::uint8_t> values;
    values.reserve(size);
    scratch = mapped_kib() - before;
  }
  EXPECT_EQ(mapped_kib(), before);
  {
    const std::shared_ptr<std::uint8_t[]> data =
        allocate_data_block(static_cast<std::uint32_t>(size));
    block = mapped_kib() - before;
  }
  EXPECT_EQ(mapped_kib(), before);
  EXPECT_EQ(zeroed, pages_kib);
  EXPECT_EQ(scratch, pages_kib);
  EXPECT_EQ(block, pages_kib);
#else
  GTEST_SKIP() << "huge pages are asked for on 64-bit Linux only";
#endif
}

INSTANTIATE_TEST_SUITE_P(Sizes, MappedWhole,
                         ::testing::Values(ZeroedCase{"AHugePage", kHugePage},
                                           ZeroedCase{"AByteMore", kHugePage + 1},
                                           ZeroedCase{"ThreeAndAHalf", 7 * kMiB}),
                         [](const auto& info) { return info.param.name; });

// This process's resident memory in KiB, from /proc/self/status; none where
// there is no such file.
std::optional<long> resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return std::nullopt;
}

// What calloc() gave goes back with its handle: 256 blocks of 1 MiB less a
// byte, each filled and released in turn, leave the process about as large
// as one (kept, they would take 256 MiB).
TEST(Zeroed, SmallBlocksAreReleasedWithTheirHandles) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "the sanitizer keeps freed memory a while";
  const std::optional<long> before = resident_kib();
  if (!before)
    GTEST_SKIP() << "no /proc/self/status here";
  for (int i = 0; i < 256; ++i) {
    ZeroedBytes bytes = allocate_zeroed(kMiB - 1);
    ASSERT_NE(bytes, nullptr);
    std::fill(bytes.get(), bytes.get() + kMiB - 1, std::uint8_t{1});
  }
  EXPECT_LT(*resident_kib() - *before, 64 * 1024);
}

// The walk's map of granules, a byte for each 8 bytes of the block, comes
// from there: a block of 8 MiB has its map of 1 MiB in huge pages, and so
// have the blocks up to 7 bytes shorter, whose last granule is a part one; a
// whole granule less has not.
class MapOfBlock : public ::testing::TestWithParam<ZeroedCase> {};

TEST_P(MapOfBlock, IsInHugePagesFromTheBound) {
  if (!kHugeBuild)
    GTEST_SKIP() << "huge pages are asked for on 64-bit Linux only";
  RelocatedSet set;
  set.cover(static_cast<std::uint32_t>(GetParam().size), FormatSa2b);
  const std::optional<Mapping> mapping = mapping_of(set.map_byte(kDataBlockOffset));
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->advised_huge, GetParam().size > 8 * kMiB - 8);
}

INSTANTIATE_TEST_SUITE_P(Blocks, MapOfBlock,
                         ::testing::Values(ZeroedCase{"Of8MiB", 8 * kMiB},
                                           ZeroedCase{"AByteLess", 8 * kMiB - 1},
                                           ZeroedCase{"SevenBytesLess", 8 * kMiB - 7},
                                           ZeroedCase{"AGranuleLess", 8 * kMiB - 8}),
                         [](const auto& info) { return info.param.name; });

// The data block too, from a huge page on (64-bit builds map it below 2 GiB).
class DataBlockPages : public ::testing::TestWithParam<ZeroedCase> {};

TEST_P(DataBlockPages, AreHugeFromAHugePage) {
  if (!kHugeBuild)
    GTEST_SKIP() << "huge pages are asked for on 64-bit Linux only";
  const std::size_t size = GetParam().size;
  const std::shared_ptr<std::uint8_t[]> block =
      allocate_data_block(static_cast<std::uint32_t>(size));
  ASSERT_NE(block, nullptr);
  const bool huge = size >= kHugePage;
  if (huge) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % kHugePage, 0u);
  }
  const std::optional<Mapping> mapping = mapping_of(block.get());
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->advised_huge, huge);
  const auto start = reinterpret_cast<std::uintptr_t>(block.get());
  EXPECT_EQ(mapping->start, start);
  EXPECT_EQ(mapping->end, start + (huge ? whole_huge_pages(size) : (size + 4095) / 4096 * 4096));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DataBlockPages,
                         ::testing::Values(ZeroedCase{"AHugePage", kHugePage},
                                           ZeroedCase{"AByteLess", kHugePage - 1},
                                           ZeroedCase{"AByteMore", kHugePage + 1}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace oza::testing
