#pragma once

#include <cstdint>
#include <string>

namespace corvan {

// The three-letter manufacturer id of a display, packed in 16 bits as displays store it: two
// big-endian bytes, passed here as they lie in memory read as a little-endian value. Letters
// take 5 bits each, 1 for 'A' to 26 for 'Z'; the top bit is ignored.

// Three characters, each 0x40 plus its 5 bits: 0x4304 gives "ABC".
std::string PnpIdToString(uint16_t id);
// The id of a 3-character text, letters of either case; 0 for any other length. The
// characters are not checked to be letters: each contributes the low 5 bits of its upper case.
uint16_t PnpIdFromString(const std::string& text);

}  // namespace corvan
