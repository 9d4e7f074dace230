/*
 * Turns a sync's skip, data and axis bits into a code index and that code into its flash width. It
 * also looks up the latency of a sensor type and the rotor period of a sync-on-beam channel in
 * fixed tables, giving 0 outside each table.
 */
#include "testing/room/sync_code.h"

namespace corvan {
namespace room {

int SyncCode(bool sweeps, int data_bit, int axis_bit) {
  // Only the low bit of data_bit and axis_bit counts, so 3 acts as 1. Example: sweeps false, data
  // 1, axis 1 gives 1 | 2 | 4 = 7.
  return (data_bit & 1) | (sweeps ? 0 : 2) | ((axis_bit & 1) << 2);
}

int64_t SyncCodeWidthTicks(int code) {
  static const int64_t kWidths[] = {3000, 4000, 5000, 6000, 3500, 4500, 5500, 6500};
  if (code < 0 || code > 7) return 0;
  // The code is the table index, so code 5 (data 1, axis 1) reads 4500.
  return kWidths[code];
}

int64_t SensorLatencyTicks(uint32_t sensor_type) {
  switch (sensor_type) {
    case 4:
    case 5:
    case 6:
    case 7: return 125;
    case 8: return 65;
    case 9: return 95;
    case 10: return 70;
    case 11: return 50;
    default: return 0;
  }
}

int64_t SobChannelPeriodTicks(int channel) {
  static const int64_t kPeriods[kSobChannelCount] = {959000, 957000, 953000, 949000, 947000, 943000,
                                                     941000, 939000, 937000, 929000, 919000, 911000,
                                                     907000, 901000, 893000, 887000};
  if (channel < 0 || channel >= kSobChannelCount) return 0;
  return kPeriods[channel];
}

}  // namespace room
}  // namespace corvan
