#pragma once

// The 63-byte firmware and hardware version block of a tracked device's receiver board, as the
// device serves it on feature report 19 (all 63 bytes) and feature report 5 (the first 52).

#include <cstdint>
#include <string>

#include "testing/hidsim/sim_device.h"

namespace hidsim {

struct VersionBlock {
  uint32_t firmware_version = 1462000000;  // Unix time of the firmware build; 0: none
  uint32_t board_model = 3;
  std::string text_a = "tracker_fw";  // at most 16 bytes each, NUL-padded
  std::string text_b = "buildhost";
  // Product 11, revision 1.2, sensor type 7 (the low byte).
  uint32_t hardware_id = 0x0B010207;
  // Lot 2016-03-14, sequence 42: year - 2000 in bits 25..31, month 21..24, day 16..20.
  uint32_t lot = (16u << 25) | (3u << 21) | (14u << 16) | 42u;
  uint16_t fpga_a = 0x0213;
  uint16_t fpga_b = 0x0305;
  uint32_t bootloader_version = 1400000000;
};

constexpr size_t kVersionBlockBytes = 63;
constexpr size_t kShortVersionBlockBytes = 52;

// All 63 bytes, little-endian; the last 7 are zero. Texts longer than 16 bytes are a test bug.
Bytes EncodeVersionBlock(const VersionBlock& block);

}  // namespace hidsim
