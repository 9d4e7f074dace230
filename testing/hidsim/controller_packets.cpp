/*
 * Builds the 64-byte input reports of a wired controller. EncodeControllerPacket writes the common
 * four-byte header and copies a payload in after it. Each of the other encoders lays its fields
 * into a payload of fixed size with the little-endian helpers, then hands it over with its type
 * number. EncodeAxisBlock splits a long value list into fragments built by EncodeAxisFragment.
 * Oversized payloads, fragments and blocks, and empty raw input, throw std::invalid_argument.
 */
#include "testing/hidsim/controller_packets.h"

#include <stdexcept>

#include "testing/hidsim/le_bytes.h"

namespace hidsim {
namespace {

// Four header bytes come before the payload, which leaves 60 of the 64 report bytes.
constexpr size_t kMaxPayload = kControllerReportBytes - 4;
constexpr size_t kAxisValuesPerFragment = 28;

// Clears bits 32..39 (byte 4 of W) and puts the trigger there. Example: word 0xFF00'0000'0000'2001
// with trigger 0x40 gives 0xFF00'0040'0000'2001.
uint64_t WordWithTrigger(const ControllerButtons& buttons) {
  return (buttons.word & ~(uint64_t{0xFF} << 32)) | uint64_t{buttons.trigger} << 32;
}

}  // namespace

Bytes EncodeControllerPacket(uint8_t type, const Bytes& payload) {
  if (payload.size() > kMaxPayload) {
    throw std::invalid_argument("hidsim: a controller packet carries at most 60 bytes");
  }
  Bytes report(kControllerReportBytes, 0);
  report[0] = 1;  // packet version, little-endian
  report[2] = type;
  // The length fits in one byte because the check above caps it at 60.
  report[3] = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), report.begin() + 4);
  return report;
}

Bytes EncodeButtonsPacket(const ControllerButtons& buttons, uint32_t controller_id) {
  Bytes payload(20, 0);
  PutLe32(&payload, 0, buttons.sequence);
  PutLe64(&payload, 4, WordWithTrigger(buttons));
  // The id goes high half first, each half little-endian, so 0xAABBCCDD is written as BB AA DD CC.
  PutLe16(&payload, 12, controller_id >> 16);
  PutLe16(&payload, 14, controller_id & 0xFFFF);
  // The cast keeps the two's-complement bits, so -2 is written as FE FF.
  PutLe16(&payload, 16, static_cast<uint16_t>(buttons.joystick_x));
  PutLe16(&payload, 18, static_cast<uint16_t>(buttons.joystick_y));
  return EncodeControllerPacket(1, payload);
}

Bytes EncodeButtonsAnalogPacket(const ControllerButtons& buttons,
                                const std::array<uint8_t, 8>& analog) {
  Bytes payload(24, 0);
  PutLe32(&payload, 0, buttons.sequence);
  PutLe64(&payload, 4, WordWithTrigger(buttons));
  PutLe16(&payload, 12, static_cast<uint16_t>(buttons.joystick_x));
  PutLe16(&payload, 14, static_cast<uint16_t>(buttons.joystick_y));
  std::copy(analog.begin(), analog.end(), payload.begin() + 16);
  return EncodeControllerPacket(7, payload);
}

Bytes EncodeBatteryPacket(uint8_t battery) {
  Bytes payload(11, 0);
  payload[10] = battery;
  return EncodeControllerPacket(4, payload);
}

Bytes EncodeAxisFragment(uint8_t block_id, uint8_t start, uint8_t total,
                         const std::vector<int16_t>& values) {
  if (values.size() > kAxisValuesPerFragment) {
    throw std::invalid_argument("hidsim: an axis fragment holds at most 28 values");
  }
  // The payload is always a full 60 bytes, and value slots past the given values stay zero. P0 is
  // never written.
  Bytes payload(60, 0);
  payload[1] = start;
  payload[2] = total;
  payload[3] = block_id;
  for (size_t i = 0; i < values.size(); ++i) {
    PutLe16(&payload, 4 + 2 * i, static_cast<uint16_t>(values[i]));
  }
  return EncodeControllerPacket(5, payload);
}

std::vector<Bytes> EncodeAxisBlock(uint8_t block_id, const std::vector<int16_t>& values) {
  // Both start and total are stored in single bytes, so a block can hold at most 255 values.
  if (values.size() > 255) throw std::invalid_argument("hidsim: an axis block counts in a byte");
  std::vector<Bytes> fragments;
  // Each fragment carries its own start index and the whole block's count. Example: 70 values give
  // fragments starting at 0, 28 and 56, and the last one holds 14 values. An empty list gives no
  // fragments.
  for (size_t start = 0; start < values.size(); start += kAxisValuesPerFragment) {
    const size_t end = std::min(values.size(), start + kAxisValuesPerFragment);
    fragments.push_back(EncodeAxisFragment(block_id, static_cast<uint8_t>(start),
                                           static_cast<uint8_t>(values.size()),
                                           {values.begin() + start, values.begin() + end}));
  }
  return fragments;
}

Bytes EncodeHeadsetStatusPacket(const ControllerHeadsetStatus& status) {
  // Without vsync the payload ends at the proximity flag (17 bytes). With vsync, the flag at P17
  // and the value at P18..19 make it 20.
  Bytes payload(status.vsync_to_photons_us ? 20 : 17, 0);
  PutLe32(&payload, 0, status.status_word);
  PutLe16(&payload, 8, status.ipd);
  PutLe16(&payload, 10, status.proximity);
  payload[16] = status.proximity_flag ? 1 : 0;
  if (status.vsync_to_photons_us) {
    payload[17] = 1;
    PutLe16(&payload, 18, *status.vsync_to_photons_us);
  }
  return EncodeControllerPacket(8, payload);
}

Bytes EncodeRawInputPacket(const Bytes& bytes) {
  // The upper limit of 60 bytes is checked by EncodeControllerPacket.
  if (bytes.empty()) throw std::invalid_argument("hidsim: raw input needs at least one byte");
  return EncodeControllerPacket(9, bytes);
}

}  // namespace hidsim
