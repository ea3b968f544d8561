#pragma once
// Numbers in problem messages are written in hex, like the offsets in a hex
// editor where a modder will look them up.

#include <cstdint>
#include <string>

namespace oza {

inline std::string hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + digits;
}

}  // namespace oza
