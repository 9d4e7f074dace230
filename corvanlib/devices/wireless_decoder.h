#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace corvan {

// A receiver hands over what it hears from a wireless device in slots of 29 bytes: the MSB
// byte (bits 24..31 of the frame's device time), the payload length L, then L payload bytes.
constexpr int kWirelessFrameSize = 29;
// The payload's room in a slot. A longer length byte marks a damaged frame.
constexpr int kMaxWirelessPayload = kWirelessFrameSize - 2;

// One optical hit of a wireless device: sensor 0..31 (247 and above are auxiliary events),
// start time in ticks (24-bit as the hit section holds it, 32-bit once re-based against the
// frame time), width in ticks.
struct WirelessHit {
  uint32_t sensor = 0;
  uint32_t start = 0;
  uint16_t width = 0;
};

// One event the receiver demodulated from a channel: a hit (kind 0) on a sensor, or a sync
// (kind 1, sensor -1) with its two sync bits. Times are 24-bit ticks.
struct WirelessOpticalEvent {
  static constexpr uint8_t kHit = 0;
  static constexpr uint8_t kSync = 1;

  uint8_t kind = kHit;
  int32_t channel = -1;
  int32_t sensor = -1;
  uint32_t time = 0;
  uint8_t halfTick = 0;  // hits only: the time is half a tick later
  int32_t syncBitA = 0;  // syncs only
  int32_t syncBitB = 0;
};

// Decodes the payload of one wireless frame into the fields below, which then hold what that
// frame carried until the next Decode. The two frame formats are the two implementations.
// Used by one thread only (the IMU report thread's, on the USB polling thread).
class CWirelessDecoder {
 public:
  virtual ~CWirelessDecoder() = default;

  // Decodes `length` payload bytes of a frame whose MSB byte is `msb`. Clears the presence
  // flags and the lists first. False when the frame is malformed; the fields then hold
  // whatever was decoded before the fault and must not be used.
  virtual bool Decode(uint8_t msb, const uint8_t* payload, int length) = 0;
  // Clears the presence flags and both lists.
  virtual void Reset();

  std::deque<WirelessHit> hits;
  std::vector<WirelessOpticalEvent> channelEvents;  // sectioned format only
  int16_t imuRaw[6] = {};                           // accel x, y, z, gyro x, y, z
  uint32_t imuTick = 0;  // MSB byte, sequence byte, block byte 0, then 8 zero bits
  bool hasImu = false;
  bool hasButtons = false;
  uint8_t buttons = 0;
  bool hasTrigger = false;
  uint8_t trigger = 0;
  bool hasJoystick = false;
  int16_t joystick[2] = {};  // x, y
  bool hasAnalog = false;
  uint8_t analog[8] = {};  // a0..a7
  bool hasRawInput = false;
  std::vector<uint8_t> rawInput;
  bool hasBattery = false;
  uint8_t battery = 0;  // bits 0..6 level in percent, bit 7 charging
  bool hasVersion = false;
  uint8_t version = 0;  // the protocol version the device now speaks
  bool hasDemod = false;
  uint8_t demodCount = 0;  // pulses the receiver demodulated (sectioned format only)

 protected:
  static constexpr int kImuBlockSize = 13;
  // Takes the 13-byte IMU block: bits 8..15 of the sample time, then six int16 raw values.
  void ReadImuBlock(uint8_t msb, uint8_t sequence, const uint8_t* block);
};

}  // namespace corvan
