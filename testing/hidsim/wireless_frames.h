#pragma once

// Encoders of the 29-byte wireless frames a receiver passes on from a wireless tracked device:
// the tagged form (protocol version 0) and the sectioned form (protocol version 1).
//
// A frame slot is {MSB byte, payload length L <= 27, payload, zeros to 29 bytes}. The MSB byte
// and the payload's first byte, the sequence byte, are bits 24..31 and 16..23 of the frame
// time. An IMU block is 13 bytes: bits 8..15 of the sample time, then six int16 (accel x, y,
// z, gyro x, y, z); its sample time shares bits 16..31 with the frame.
//
// Optical hits travel as a hit section: pulse edges counted back from the newest, whose 24-bit
// time ends the section; before it, read backwards, the gaps to each older edge as varints
// (7 bits a byte, the lowest-addressed byte of each, carrying the low bits, has bit 7 set);
// at the front one byte per hit, sensor << 3 | (edges between its falling and rising edge - 1),
// in the order the hits' falling edges come, newest first.
//
// Encoders throw std::invalid_argument for what the format cannot carry (a payload over 27
// bytes, hits more than 8 edges apart, a time the receiver could not place); those are bugs
// in the test that asks for them.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "testing/hidsim/imu_reports.h"
#include "testing/hidsim/pulse_reports.h"
#include "testing/hidsim/sim_device.h"

namespace hidsim {

constexpr size_t kFrameSlotBytes = 29;
constexpr size_t kMaxFramePayload = 27;

// An optical hit of a wireless device: sensor 0..31, the 32-bit tick of its rising edge and its
// width in ticks.
struct WirelessHit {
  uint8_t sensor = 0;
  uint32_t start = 0;
  uint16_t width = 0;
};

// Controller inputs of a frame. The analog block (a0..a7, a1 a flag byte) can only travel
// alone: a frame with it carries no buttons, trigger or joystick.
struct WirelessInputs {
  std::optional<uint8_t> buttons;
  std::optional<uint8_t> trigger;
  std::optional<std::array<int16_t, 2>> joystick;
  std::optional<std::array<uint8_t, 8>> analog;

  bool empty() const { return !buttons && !trigger && !joystick && !analog; }
};

// Protocol version 0.
struct TaggedFrame {
  uint32_t time = 0;               // frame time; only bits 16..31 are sent
  std::optional<uint8_t> battery;  // bits 0..6 percent, bit 7 charging
  std::optional<uint8_t> version;
  std::optional<uint8_t> spare;  // the status byte the host skips
  WirelessInputs inputs;
  std::optional<RawImuSample> imu;
  std::vector<WirelessHit> hits;
};

// Protocol version 1. Sections present: status (when any of its fields is set), input (inputs
// or raw input), optical (hits or events); at most two of the three per frame.
struct SectionedFrame {
  uint32_t time = 0;
  std::optional<RawImuSample> imu;
  std::optional<uint8_t> demod_count;
  std::optional<uint8_t> battery;
  std::optional<uint8_t> announce_optical_mode;
  std::optional<uint8_t> announce_input_mode;
  int input_mode = 0;    // 0: tagged input fields, 1: raw bytes
  int optical_mode = 0;  // 0: hit section, 1: channel event stream
  WirelessInputs inputs;
  Bytes raw_input;  // input mode 1; empty: none
  std::vector<WirelessHit> hits;
  std::vector<StreamItem> events;  // channel markers, hits and syncs only
};

// The hit section of `hits`; empty for none.
Bytes EncodeHitSection(const std::vector<WirelessHit>& hits);
// Checks that the receiver places each hit's 24-bit start at its full tick, judged from the
// frame time (hits up to about a third of a second before it, or a little after).
void CheckHitTimes(uint32_t frame_time, const std::vector<WirelessHit>& hits);

// Checks that a wireless channel event stream holds only markers, hits and syncs, with a
// marker before the first word.
void CheckEventStream(const std::vector<StreamItem>& events);

// The payload (sequence byte first) of each form.
Bytes EncodeTaggedPayload(const TaggedFrame& frame);
Bytes EncodeSectionedPayload(const SectionedFrame& frame);
// The version handshake of the sectioned form: {sequence, 0xE2, version}.
Bytes EncodeHandshakePayload(uint32_t time, uint8_t version);

// The 29-byte slot of a payload.
Bytes EncodeFrameSlot(uint32_t time, const Bytes& payload);

// Input reports of a receiver.
Bytes EncodeFrameReport23(const Bytes& slot);
Bytes EncodeFrameReport24(const Bytes& first, const Bytes& second);
Bytes EncodeDisconnectReport26();
// Report 0x27: the slot (valid flag 0 when `slot` is empty), the millisecond counter and the
// time words A, B, C with (A - B) * 48 + C = tick (mod 2^32).
Bytes EncodeFrameReport27(const Bytes& slot, uint16_t milliseconds, uint32_t a, uint32_t b,
                          uint32_t c);

}  // namespace hidsim
