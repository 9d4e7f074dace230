/*
 * Empties the decoder's lists and presence flags between frames, and unpacks the 13-byte IMU block
 * into a device time and six little-endian signed raw axes.
 */
#include "corvanlib/devices/wireless_decoder.h"

namespace corvan {

void CWirelessDecoder::Reset() {
  hits.clear();
  channelEvents.clear();
  rawInput.clear();
  hasImu = false;
  hasButtons = false;
  hasTrigger = false;
  hasJoystick = false;
  hasAnalog = false;
  hasRawInput = false;
  hasBattery = false;
  hasVersion = false;
  hasDemod = false;
}

void CWirelessDecoder::ReadImuBlock(uint8_t msb, uint8_t sequence, const uint8_t* block) {
  // Msb 5, sequence 0x33, block byte 0x77 give 0x05337700.
  imuTick = uint32_t{msb} << 24 | uint32_t{sequence} << 16 | uint32_t{block[0]} << 8;
  for (int axis = 0; axis < 6; ++axis) {
    const uint8_t* value = block + 1 + 2 * axis;
    imuRaw[axis] = static_cast<int16_t>(static_cast<uint16_t>(value[0] | value[1] << 8));
  }
  hasImu = true;
}

}  // namespace corvan
