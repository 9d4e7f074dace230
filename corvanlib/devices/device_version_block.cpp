/*
 * Decodes the receiver board's version block into DeviceVersionBlock and renders it as a firmware
 * line and a hardware line. FromBytes copies the input into a zeroed buffer and reads each field
 * at a fixed offset, so a short report leaves every later field at 0. The two formatters read only
 * the parsed struct. Both return false and leave `*text` untouched when the firmware version is 0,
 * and the hardware line also needs a nonzero hardware id.
 */
#include "corvanlib/devices/device_version_block.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "corvanlib/platform/byte_order.h"
#include "corvanlib/platform/time_utils.h"

namespace corvan {
namespace {

}  // namespace

// The offsets are consecutive and 4+4+16+16+4+4+2+2+4+7 = 63 = kSize. A 52-byte input fills
// offsets 0..51, which ends with fpgaWordB, so bootloaderVersion and spare stay 0. Input longer
// than kSize is cut at kSize.
DeviceVersionBlock DeviceVersionBlock::FromBytes(const uint8_t* bytes, size_t length) {
  uint8_t raw[kSize] = {};
  std::memcpy(raw, bytes, std::min(length, kSize));
  DeviceVersionBlock block;
  block.firmwareVersion = ReadU32(raw + 0);
  block.boardModel = static_cast<int32_t>(ReadU32(raw + 4));
  std::memcpy(block.textA, raw + 8, sizeof(block.textA));
  std::memcpy(block.textB, raw + 24, sizeof(block.textB));
  block.hardwareId = ReadU32(raw + 40);
  block.lot = ReadU32(raw + 44);
  block.fpgaWordA = ReadU16(raw + 48);
  block.fpgaWordB = ReadU16(raw + 50);
  block.bootloaderVersion = ReadU32(raw + 52);
  std::memcpy(block.spare, raw + 56, sizeof(block.spare));
  return block;
}

// strnlen stops at 16, so a field of 16 characters with no terminator yields all 16 without
// reading past the array.
std::string VersionBlockText(const char (&text)[16]) {
  return std::string(text, strnlen(text, sizeof(text)));
}

bool FormatVersionString(const DeviceVersionBlock& block, uint32_t vrc_version,
                         uint32_t radio_version, uint32_t peripheral_mcu_version,
                         std::string* text) {
  if (block.firmwareVersion == 0) return false;
  // Zeroed rows print as empty strings through the trailing %s, so a version of 0 adds nothing to
  // the line.
  char extras[3][32] = {};
  if (vrc_version != 0) std::snprintf(extras[0], sizeof(extras[0]), " VRC %u", vrc_version);
  if (radio_version != 0) {
    std::snprintf(extras[1], sizeof(extras[1]), " Radio %u", radio_version);
  }
  if (peripheral_mcu_version != 0) {
    std::snprintf(extras[2], sizeof(extras[2]), " Peripheral MCU %u", peripheral_mcu_version);
  }
  const std::string date = Time_FormatDate(block.firmwareVersion);
  char buffer[256];
  // fpgaWordA is printed whole and then as high.low byte, followed by the low byte of fpgaWordB
  // and bits 8..11 of fpgaWordB. For example, A = 0x0203 and B = 0x0A05 give "FPGA 515(2.3/5/10)".
  // snprintf cuts the line at 255 characters.
  std::snprintf(
      buffer, sizeof(buffer), "%u %s@%s %s FPGA %u(%u.%u/%u/%u) BL %u%s%s%s", block.firmwareVersion,
      VersionBlockText(block.textA).c_str(), VersionBlockText(block.textB).c_str(), date.c_str(),
      static_cast<unsigned>(block.fpgaWordA), static_cast<unsigned>(block.fpgaWordA >> 8),
      static_cast<unsigned>(block.fpgaWordA & 0xFF), static_cast<unsigned>(block.fpgaWordB & 0xFF),
      static_cast<unsigned>((block.fpgaWordB >> 8) & 0x0F), block.bootloaderVersion, extras[0],
      extras[1], extras[2]);
  *text = buffer;
  return true;
}

bool FormatHardwareString(const DeviceVersionBlock& block, std::string* text) {
  if (block.firmwareVersion == 0 || block.hardwareId == 0) return false;
  const uint32_t id = block.hardwareId;
  const uint32_t lot = block.lot;
  char buffer[96];
  // For example, an id of 0x01020304 prints "product 1 rev 2.3.4". The year printed for the lot is
  // its 7-bit field plus 2000.
  std::snprintf(buffer, sizeof(buffer), "product %u rev %u.%u.%u lot %u/%u/%u %u", id >> 24,
                (id >> 16) & 0xFF, (id >> 8) & 0xFF, id & 0xFF, (lot >> 25) + 2000,
                (lot >> 21) & 0x0F, (lot >> 16) & 0x1F, lot & 0xFFFF);
  *text = buffer;
  return true;
}

}  // namespace corvan
