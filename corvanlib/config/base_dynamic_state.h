#pragma once

#include <cstdint>

namespace corvan {

// What a base station reports about itself while it runs. Every field is 0 by default.
struct BaseDynamicState {
  enum Mode : int32_t {
    MODE_UNKNOWN = 0,
    MODE_A = 1,
    MODE_B = 2,
    MODE_C = 3,
    MODE_SOB = 4,  // sync on beam; channel holds the channel number
  };

  // Bits of faults; bit 0 is never set.
  enum FaultBit : uint32_t {
    unknown_fault = 1u << 1,
    laser0 = 1u << 2,
    laser1 = 1u << 3,
    motor0 = 1u << 4,
    motor1 = 1u << 5,
    temp_low = 1u << 6,
    temp_high = 1u << 7,
  };

  void Reset() { *this = BaseDynamicState(); }

  uint16_t firmware = 0;  // 0 for BDX versions up to 4
  uint8_t resets = 0;
  float gravity[3] = {0.0f, 0.0f, 0.0f};  // unit vector in the base's frame, or zero when unsent
  int32_t mode = MODE_UNKNOWN;
  uint32_t faults = 0;
  uint16_t nonce = 0;
  int32_t channel = 0;  // counted from 0; only meaningful in MODE_SOB
};

}  // namespace corvan
