#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvan {

// The firmware and hardware version block of a device's receiver board: 63 bytes, all fields
// little-endian. Feature report 19 carries all of it, feature report 5 the first 52 bytes.
struct DeviceVersionBlock {
  static constexpr size_t kSize = 63;

  uint32_t firmwareVersion = 0;  // Unix time of the firmware build; 0: no version known
  int32_t boardModel = 0;
  char textA[16] = {};  // NUL-padded; 16 characters leave no terminator
  char textB[16] = {};
  // Bits 24..31 product, 16..23, 8..15 and 0..7 the revisions; bits 0..7 are the sensor type.
  uint32_t hardwareId = 0;
  // Bits 25..31 year - 2000, 21..24 month, 16..20 day, 0..15 sequence number.
  uint32_t lot = 0;
  uint16_t fpgaWordA = 0;
  uint16_t fpgaWordB = 0;
  uint32_t bootloaderVersion = 0;  // 0 when absent
  uint8_t spare[7] = {};

  // Fills the fields from the first `length` bytes of `bytes` (at most 63); the fields beyond
  // them become 0.
  static DeviceVersionBlock FromBytes(const uint8_t* bytes, size_t length);
};

// Text A or B up to its first NUL, at most 16 characters.
std::string VersionBlockText(const char (&text)[16]);

// "%u %s@%s %s FPGA %u(%u.%u/%u/%u) BL %u" plus " VRC %u", " Radio %u" and
// " Peripheral MCU %u" for the versions that are not 0. Needs a firmware version.
bool FormatVersionString(const DeviceVersionBlock& block, uint32_t vrc_version,
                         uint32_t radio_version, uint32_t peripheral_mcu_version,
                         std::string* text);
// "product %u rev %u.%u.%u lot %u/%u/%u %u". Needs a firmware version and a hardware id.
bool FormatHardwareString(const DeviceVersionBlock& block, std::string* text);

}  // namespace corvan
