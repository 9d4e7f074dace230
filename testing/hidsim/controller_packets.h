#pragma once

// Encoders of a wired controller's input packets. Each is a 64-byte report without a report id:
// {packet version 1 as uint16, type, payload length d, payload P, zeros}. Little-endian.
//
//   1 buttons            20: P0 sequence, P4 button word W (its byte 4, P8, the trigger),
//                            P12 controller id high half, P14 low half, P16 joystick x, P18 y
//   4 battery            11: P10 battery byte (bits 0..6 percent, bit 7 charging)
//   5 axis block         60: P1 start, P2 total, P3 block id, P4 up to 28 int16 values
//   7 buttons + analog   24: P0 sequence, P4 W, P12 joystick x, P14 y, P16..23 a0..a7
//   8 headset status 17 or 20: P0 status word, P8 IPD, P10 proximity, P16 proximity flag,
//                            P17 vsync flag, P18 vsync-to-photons in microseconds
//   9 raw input        1..60: the bytes

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "testing/hidsim/sim_device.h"

namespace hidsim {

constexpr size_t kControllerReportBytes = 64;

// Throws std::invalid_argument for a payload over 60 bytes.
Bytes EncodeControllerPacket(uint8_t type, const Bytes& payload);

struct ControllerButtons {
  uint32_t sequence = 0;
  uint64_t word = 0;  // W; its byte 4 is replaced by `trigger`
  uint8_t trigger = 0;
  int16_t joystick_x = 0;
  int16_t joystick_y = 0;
};

Bytes EncodeButtonsPacket(const ControllerButtons& buttons, uint32_t controller_id);
Bytes EncodeButtonsAnalogPacket(const ControllerButtons& buttons,
                                const std::array<uint8_t, 8>& analog);
Bytes EncodeBatteryPacket(uint8_t battery);
// One fragment: values[0] goes to index `start` of a block of `total` values (at most 28).
Bytes EncodeAxisFragment(uint8_t block_id, uint8_t start, uint8_t total,
                         const std::vector<int16_t>& values);
// A whole block in fragments of 28 values.
std::vector<Bytes> EncodeAxisBlock(uint8_t block_id, const std::vector<int16_t>& values);

struct ControllerHeadsetStatus {
  uint32_t status_word = 0;  // bit 13: the headset button
  uint16_t ipd = 0;          // of 65535
  uint16_t proximity = 0;    // of 65535
  bool proximity_flag = false;
  std::optional<uint16_t> vsync_to_photons_us;  // none: the 17-byte form
};

Bytes EncodeHeadsetStatusPacket(const ControllerHeadsetStatus& status);
Bytes EncodeRawInputPacket(const Bytes& bytes);

}  // namespace hidsim
