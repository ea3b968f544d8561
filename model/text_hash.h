#pragma once
// Hashes that a file cannot aim at, for the reader's label maps and the walk's
// table of large counts: each is keyed by values drawn once per process,
// after every file it may read was made, so that no choice of offsets or
// texts floods a bucket.
//
// A text is identified by its length and two polynomial hashes modulo
// 2^61 - 1 at secret bases. Two different texts of n bytes agree on both with
// a chance below (n / 2^61)^2 whatever their bytes, so the reader takes such
// agreement as equality and never compares long texts byte by byte.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace oza {

inline constexpr std::uint64_t kHashModulus = (std::uint64_t{1} << 61) - 1;

// a * b modulo 2^61 - 1, for a and b below it: with one 128-bit product
// where the compiler has the type, else in 64-bit arithmetic (the 32-bit
// builds).
constexpr std::uint64_t multiply_mod(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  const std::uint64_t folded = static_cast<std::uint64_t>(product >> 61) +
                               (static_cast<std::uint64_t>(product) & kHashModulus);
  return folded >= kHashModulus ? folded - kHashModulus : folded;
#else
  constexpr std::uint64_t kLow31 = (std::uint64_t{1} << 31) - 1;
  constexpr std::uint64_t kLow30 = (std::uint64_t{1} << 30) - 1;
  const std::uint64_t a_high = a >> 31, a_low = a & kLow31;
  const std::uint64_t b_high = b >> 31, b_low = b & kLow31;
  const std::uint64_t middle = a_low * b_high + a_high * b_low;
  const std::uint64_t sum =
      a_high * b_high * 2 + (middle >> 30) + ((middle & kLow30) << 31) + a_low * b_low;
  const std::uint64_t folded = (sum >> 61) + (sum & kHashModulus);
  return folded >= kHashModulus ? folded - kHashModulus : folded;
#endif
}

// Bytes that continue_hashes() takes in one step.
inline constexpr std::size_t kHashStep = 4;

// The process's secret values: two bases, their powers up to one step's
// (power[k][j] = base[k]^j), and a key for addresses.
struct HashKeys {
  std::uint64_t base[2];
  std::uint64_t power[2][kHashStep + 1];
  std::uint64_t address_key;
};
const HashKeys& hash_keys() noexcept;

// The polynomial hash of `text` at `base`: each byte in turn, h = h * base + byte.
std::uint64_t polynomial_hash(std::string_view text, std::uint64_t base) noexcept;

// Continues both bases' polynomial hashes over `text`, with the values that
// polynomial_hash would give, kHashStep bytes a step: the two chains run side
// by side, and each step's bytes weigh in apart from the hash so far.
void continue_hashes(std::uint64_t (&hash)[2], std::string_view text) noexcept;

// base^n modulo 2^61 - 1.
std::uint64_t power_mod(std::uint64_t base, std::uint64_t n) noexcept;

// A text that the reader holds (a view into its copy of the file) with its
// two hashes, found once when the text was read.
struct HeldText {
  std::string_view text;
  std::uint64_t hash[2];

  static HeldText of(std::string_view text) noexcept;
  operator std::string_view() const noexcept { return text; }
  friend bool operator==(const HeldText& held, std::string_view text) { return held.text == text; }
};

// For a map keyed by HeldText that can also be searched with a plain text.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(const HeldText& held) const noexcept {
    return static_cast<std::size_t>(held.hash[0]);
  }
  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(polynomial_hash(text, hash_keys().base[0]));
  }
};

struct TextEqual {
  using is_transparent = void;
  bool operator()(const HeldText& a, const HeldText& b) const noexcept {
    return a.text.size() == b.text.size() && a.hash[0] == b.hash[0] && a.hash[1] == b.hash[1];
  }
  bool operator()(const HeldText& a, std::string_view b) const noexcept { return a.text == b; }
  bool operator()(std::string_view a, const HeldText& b) const noexcept { return a == b.text; }
};

// Addresses come from the file: mixed with the key before they choose a bucket.
struct AddressHash {
  std::size_t operator()(std::uint32_t address) const noexcept;
};

}  // namespace oza
