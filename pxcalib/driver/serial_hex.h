#pragma once

#include <cstdint>
#include <string>

namespace corvan {

// The hexadecimal number at the start of the text, as a base station's serial in a file name
// ("1234ABCD_..."). Leading white space is skipped, digits may be of either case and reading
// stops at the first other character. A text that starts with no digit gives 0; a number too
// large for 32 bits gives 0xFFFFFFFF.
uint32_t ParseSerialHex(const std::string& text);

}  // namespace corvan
