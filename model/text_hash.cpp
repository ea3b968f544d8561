#include "text_hash.h"

#include <algorithm>

#include "hash_seed.h"

namespace oza {

namespace {

// splitmix64's finaliser: every bit of the input moves every bit of the output.
std::uint64_t mix(std::uint64_t value) noexcept {
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9u;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBu;
  return value ^ (value >> 31);
}

// The platform's seed when the keys are first needed (hash_seed.h), mixed
// with where the loader placed the stack and this code: nothing that a file
// can know.
HashKeys draw_keys() noexcept {
  std::uint64_t seed = hash_seed();
  seed = mix(seed ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&seed)));
  seed ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&draw_keys));
  HashKeys keys{};
  for (std::uint64_t& base : keys.base) {
    seed = mix(seed + 0x9E3779B97F4A7C15u);
    base = (std::uint64_t{1} << 32) + seed % (kHashModulus - (std::uint64_t{1} << 33));
  }
  for (std::size_t j = 0; j <= kHashStep; ++j) {
    keys.power[0][j] = power_mod(keys.base[0], j);
    keys.power[1][j] = power_mod(keys.base[1], j);
  }
  keys.address_key = mix(seed + 0x9E3779B97F4A7C15u);
  return keys;
}

#if defined(__SIZEOF_INT128__)
// A step's products summed whole (below 2^123), reduced once.
using StepSum = unsigned __int128;
StepSum product(std::uint64_t a, std::uint64_t b) {
  return static_cast<StepSum>(a) * b;
}
#else
// Without a 128-bit type, each product is reduced: the sum stays below 2^64.
using StepSum = std::uint64_t;
StepSum product(std::uint64_t a, std::uint64_t b) {
  return multiply_mod(a, b);
}
#endif

std::uint64_t reduce(StepSum sum) {
  std::uint64_t folded =
      static_cast<std::uint64_t>(sum & kHashModulus) + static_cast<std::uint64_t>(sum >> 61);
  folded = (folded & kHashModulus) + (folded >> 61);
  return folded >= kHashModulus ? folded - kHashModulus : folded;
}

// h * base^shift + the polynomial of the step's bytes at `bytes`.
std::uint64_t step(std::uint64_t hash, const std::uint64_t (&power)[kHashStep + 1],
                   std::size_t shift, const unsigned char* bytes) {
  static_assert(kHashStep == 4);
  return reduce(product(hash, power[shift]) + product(bytes[0], power[3]) +
                product(bytes[1], power[2]) + product(bytes[2], power[1]) + bytes[3]);
}

}  // namespace

void continue_hashes(std::uint64_t (&hash)[2], std::string_view text) noexcept {
  const HashKeys& keys = hash_keys();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // The bytes short of a whole step go first, after zeros that weigh nothing.
  const std::size_t head = text.size() % kHashStep;
  unsigned char first[kHashStep] = {};
  std::copy(bytes, bytes + head, first + kHashStep - head);
  for (int k = 0; k < 2; ++k)
    hash[k] = step(hash[k], keys.power[k], head, first);
  for (std::size_t at = head; at < text.size(); at += kHashStep) {
    for (int k = 0; k < 2; ++k)
      hash[k] = step(hash[k], keys.power[k], kHashStep, bytes + at);
  }
}

const HashKeys& hash_keys() noexcept {
  static const HashKeys keys = draw_keys();
  return keys;
}

std::uint64_t polynomial_hash(std::string_view text, std::uint64_t base) noexcept {
  std::uint64_t hash = 0;
  for (const char c : text) {
    hash = multiply_mod(hash, base) + static_cast<unsigned char>(c);
    if (hash >= kHashModulus)
      hash -= kHashModulus;
  }
  return hash;
}

std::uint64_t power_mod(std::uint64_t base, std::uint64_t n) noexcept {
  std::uint64_t result = 1;
  for (; n != 0; n >>= 1) {
    if ((n & 1) != 0)
      result = multiply_mod(result, base);
    base = multiply_mod(base, base);
  }
  return result;
}

HeldText HeldText::of(std::string_view text) noexcept {
  HeldText held{text, {0, 0}};
  continue_hashes(held.hash, text);
  return held;
}

std::size_t AddressHash::operator()(std::uint32_t address) const noexcept {
  return static_cast<std::size_t>(mix(address ^ hash_keys().address_key));
}

}  // namespace oza
