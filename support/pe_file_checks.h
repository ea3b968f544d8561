#pragma once
// What must hold of any DLL file that the PE32 parse accepts, for the loader
// to map it without reading or writing outside the image or the file, and
// what the parse may keep for it: the checks that the fuzz target and the
// replay of its inputs run.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pe_file.h"

namespace oza {

// What a parse may keep for each byte of the file, and beyond that.
inline constexpr std::uint64_t kPeKeptPerFileByte = 32;
inline constexpr std::uint64_t kPeKeptBeyondFile = 64 * 1024;

// One line for each promise that `dll`, parsed from `file` and keeping
// `kept` bytes of memory, breaks.
std::vector<std::string> pe_file_violations(std::span<const std::uint8_t> file,
                                            const host::PeFile& dll, std::uint64_t kept);

}  // namespace oza
