// The label maps' hashes: both bases' hashes, whatever the text's length and
// bytes and wherever a step of several bytes starts, are the polynomial hashes
// taken one byte at a time.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text_hash.h"

namespace oza::testing {
namespace {

constexpr std::uint64_t kTop = kHashModulus - 1;

// h = h * base + byte, one byte after another, from `hash`.
std::uint64_t byte_by_byte(std::uint64_t hash, std::string_view text, std::uint64_t base) {
  for (const char c : text)
    hash = (multiply_mod(hash, base) + static_cast<unsigned char>(c)) % kHashModulus;
  return hash;
}

// Bytes of every high bit and value, none zero: what label names hold.
std::string text_of_length(std::size_t length, unsigned seed) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i)
    text += static_cast<char>(1 + (seed + i * 151) % 255);
  return text;
}

struct ProductCase {
  std::uint64_t a, b, product;
};

TEST(TextHash, ProductsWrapModuloTheMersennePrime) {
  for (const ProductCase& c : {
           ProductCase{0, kTop, 0},
           ProductCase{1, kTop, kTop},
           ProductCase{kTop, kTop, 1},  // (-1) * (-1)
           ProductCase{std::uint64_t{1} << 60, 2, 1},
           ProductCase{std::uint64_t{1} << 31, std::uint64_t{1} << 31, 2},
           ProductCase{std::uint64_t{1} << 32, std::uint64_t{1} << 32, 8},
           ProductCase{kTop, 2, kTop - 1},
       }) {
    EXPECT_EQ(multiply_mod(c.a, c.b), c.product) << c.a << " * " << c.b;
    EXPECT_EQ(multiply_mod(c.b, c.a), c.product) << c.b << " * " << c.a;
  }
}

TEST(TextHash, PowersBesideTheKeysArePowersOfTheBases) {
  const HashKeys& keys = hash_keys();
  for (int k = 0; k < 2; ++k) {
    std::uint64_t power = 1;
    for (std::size_t j = 0; j <= kHashStep; ++j) {
      EXPECT_EQ(keys.power[k][j], power) << "base " << k << " to the " << j;
      EXPECT_EQ(power_mod(keys.base[k], j), power) << "base " << k << " to the " << j;
      power = multiply_mod(power, keys.base[k]);
    }
  }
}

// Every length of a head short of a step and of whole steps, with bytes of
// each kind and with the largest bytes, whose products sum the highest.
TEST(TextHash, HeldTextsHashAsByteByByteAtBothBases) {
  const HashKeys& keys = hash_keys();
  for (std::size_t length = 0; length <= 20; ++length) {
    for (const std::string& text :
         {text_of_length(length, 7), text_of_length(length, 200), std::string(length, '\xFF')}) {
      const HeldText held = HeldText::of(text);
      EXPECT_EQ(held.text, text);
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(held.hash[k], byte_by_byte(0, text, keys.base[k]))
            << "base " << k << ", length " << length;
        EXPECT_EQ(polynomial_hash(text, keys.base[k]), held.hash[k])
            << "base " << k << ", length " << length;
      }
      EXPECT_EQ(TextHash{}(held), TextHash{}(std::string_view(text))) << "length " << length;
    }
  }
}

// A hash continued over the rest of a text is the whole text's, wherever the
// text is split: the head of each piece shifts the hash so far by its length.
TEST(TextHash, ContinuedHashesEqualTheWholeTextsAtEverySplit) {
  const HashKeys& keys = hash_keys();
  const std::string text = text_of_length(21, 3) + std::string(6, '\xFF');
  for (std::size_t split = 0; split <= text.size(); ++split) {
    for (std::size_t length = 0; split + length <= text.size() && length <= 9; ++length) {
      const std::string_view before = std::string_view(text).substr(0, split);
      const std::string_view piece = std::string_view(text).substr(split, length);
      std::uint64_t hash[2] = {polynomial_hash(before, keys.base[0]),
                               polynomial_hash(before, keys.base[1])};
      continue_hashes(hash, piece);
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(hash[k], byte_by_byte(0, text.substr(0, split + length), keys.base[k]))
            << "base " << k << ", " << length << " bytes after " << split;
      }
    }
  }
}

// A hash that a step takes to a multiple of the prime is 0, not the prime
// itself: from the hash that the text's bytes cancel, text by text.
TEST(TextHash, ContinuedHashesThatTheBytesCancelAreZero) {
  const HashKeys& keys = hash_keys();
  for (std::size_t length = 1; length <= 9; ++length) {
    const std::string text = text_of_length(length, 40);
    std::uint64_t hash[2];
    for (int k = 0; k < 2; ++k) {
      // -text / base^length, by Fermat's inverse.
      const std::uint64_t shift = power_mod(keys.base[k], length);
      const std::uint64_t inverse = power_mod(shift, kHashModulus - 2);
      hash[k] = multiply_mod(kHashModulus - polynomial_hash(text, keys.base[k]), inverse);
      ASSERT_EQ(byte_by_byte(hash[k], text, keys.base[k]), 0u);
    }
    continue_hashes(hash, text);
    EXPECT_EQ(hash[0], 0u) << "length " << length;
    EXPECT_EQ(hash[1], 0u) << "length " << length;
  }
}

}  // namespace
}  // namespace oza::testing
