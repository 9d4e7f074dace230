/*
 * Decodes a sync pulse width into a base-station code after allowing for the receiver front-end's
 * latency. The width is turned into ticks, checked against the overall window, then against each
 * of eight nominal code widths shifted by the same latency; the first code whose range holds it
 * fills the output. SetSensorType keeps the latency in seconds, while decoding recomputes it in
 * ticks from the stored type.
 */
#include "corvanlib/sync/sensor_latency.h"

#include "corvanlib/records/device_ticks.h"

namespace corvan {
namespace {

// Nominal sync widths by code index: bit 0 the data bit, bit 1 the skip bit, bit 2 the axis.
constexpr int64_t kSyncCodeWidthTicks[8] = {3000, 4000, 5000, 6000, 3500, 4500, 5500, 6500};
// A code matches from this far below its width to this far above (deliberately lopsided).
constexpr int64_t kCodeBelowTicks = 300;
// Sorted, the code widths lie 500 ticks apart, so the ranges never overlap, a 99-tick gap
// separates neighbours, and the outermost ranges end exactly at kMinSyncWidthTicks and
// kMaxSyncWidthTicks.
constexpr int64_t kCodeAboveTicks = 100;

int64_t LatencyTicksForType(uint32_t sensorType) {
  switch (sensorType) {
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

// Resetting every field first means a failed decode leaves nothing from an earlier success in a
// reused output.
void SetFailure(SyncPulseInfo* out, int32_t status) {
  if (out == nullptr) return;
  *out = SyncPulseInfo();
  out->status = status;
}

}  // namespace

void SensorLatency::SetSensorType(uint32_t type) {
  sensorType = type;
  latency = TicksToSeconds(LatencyTicksForType(type));
}

int64_t SensorLatency::LatencyTicks(bool ignoreLatency) const {
  return ignoreLatency ? 0 : LatencyTicksForType(sensorType);
}

bool SensorLatency::DecodeSyncPulse(SyncPulseInfo* out, double width, bool ignoreLatency,
                                    bool axisInSecondSlot) const {
  const int64_t latency_ticks = LatencyTicks(ignoreLatency);
  const double width_ticks = SecondsToTicks(width);
  // With type 4 (125 ticks), widths below 2825 ticks are too narrow and widths above 6725 too
  // wide.
  if (width_ticks < static_cast<double>(kMinSyncWidthTicks + latency_ticks)) {
    SetFailure(out, kSyncPulseTooNarrow);
    return false;
  }
  if (width_ticks > static_cast<double>(kMaxSyncWidthTicks + latency_ticks)) {
    SetFailure(out, kSyncPulseTooWide);
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    const int64_t nominal = kSyncCodeWidthTicks[i] + latency_ticks;
    if (width_ticks < static_cast<double>(nominal - kCodeBelowTicks) ||
        width_ticks > static_cast<double>(nominal + kCodeAboveTicks)) {
      continue;
    }
    if (out != nullptr) {
      out->status = kSyncPulseDecoded;
      out->notSkip = (i & 2) == 0;
      out->dataBit = i & 1;
      out->nominalWidth = TicksToSeconds(nominal);
      // Example, code 6 (5500 ticks): bit 1 makes it a skip, data bit 0, and bit 2 goes to
      // extraBit here or to axis below.
      if (axisInSecondSlot) {
        out->axis = 0;
        out->extraBit = (i >> 2) & 1;
      } else {
        out->axis = (i >> 2) & 1;
        out->extraBit = 255;
      }
    }
    return true;
  }
  SetFailure(out, kSyncPulseNoCode);
  return false;
}

bool SensorLatency::DecodeSyncPulseForRotors(SyncPulseInfo* out, double width, int rotorCount,
                                             bool ignoreLatency) const {
  if (rotorCount == 1) return DecodeSyncPulse(out, width, ignoreLatency, true);
  if (rotorCount == 2) return DecodeSyncPulse(out, width, ignoreLatency, false);
  return false;
}

double SensorLatency::MaxSyncWidth(bool ignoreLatency) const {
  return TicksToSeconds(kMaxSyncWidthTicks + LatencyTicks(ignoreLatency));
}

}  // namespace corvan
