#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvanlib/config/base_station_info.h"

namespace corvan {

// The stretches of a BDX frame that carry a known base's calibration, as the base sends them,
// with their sync bits; each byte of a pattern is 0 or 1. In this order, each only when both
// of its value pairs are not all zero:
//   A (69 bits): payload bytes 6 to 13, phase and tilt of both axes;
//   B (68 bits): payload bytes 23 to 30, the once-per-turn correction;
//   C (68 bits): payload bytes 33 to 40, the curvature modulation.
// Empty for a null record or one that does not hold exactly 14 values.
std::vector<std::vector<uint8_t>> EncodeBdxBits(const BaseStationInfo* info);

// Appends byte's 8 bits to bits, most significant first.
void AppendByteBits(std::vector<uint8_t>* bits, uint8_t byte);

// "0" for 0, "1" for 1 and "." for any other byte, one character per position.
std::string BdxBitsToText(const std::vector<uint8_t>& bits);

}  // namespace corvan
