#pragma once

#include <cstdint>
#include <string>

namespace corvan {

// Hex formatting and parsing for the ids of the device configuration JSON.

// Upper-case hex with at least 4 digits ("%04X"): 0x28 gives "0028", 0x12345 gives "12345".
std::string Str_Hex4(uint32_t value);

// Parses at most 4 characters as a base-16 number, with optional leading blanks, sign and "0x"
// prefix; trailing characters after the digits are ignored. A longer text gives 0.
// Throws std::invalid_argument("invalid stoi argument") when there are no digits, and
// std::out_of_range("stoi argument out of range") when the value does not fit.
int32_t Str_HexToInt(const std::string& text);

}  // namespace corvan
