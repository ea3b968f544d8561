#include "text_hash.h"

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
  keys.address_key = mix(seed + 0x9E3779B97F4A7C15u);
  return keys;
}

}  // namespace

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
  const HashKeys& keys = hash_keys();
  return {text, {polynomial_hash(text, keys.base[0]), polynomial_hash(text, keys.base[1])}};
}

std::size_t AddressHash::operator()(std::uint32_t address) const noexcept {
  return static_cast<std::size_t>(mix(address ^ hash_keys().address_key));
}

}  // namespace oza
