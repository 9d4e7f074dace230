#pragma once

#include <cstdint>

namespace corvan {

// Front-end types with a meaning of their own; the device reports others as the low byte of
// its hardware id.
constexpr uint32_t kSensorTypeUnknown = 256;
constexpr uint32_t kSensorTypeNotYetAvailable = 257;

// Sync window and code widths, in ticks before latency.
constexpr int64_t kMinSyncWidthTicks = 2700;
constexpr int64_t kMaxSyncWidthTicks = 6600;

// Results of decoding a sync pulse width.
enum SyncPulseStatus : int32_t {
  kSyncPulseDecoded = 0,
  kSyncPulseTooWide = 1,    // above the window
  kSyncPulseTooNarrow = 2,  // below the window
  kSyncPulseNoCode = 3,     // inside the window but matching no code
};

// One decoded sync pulse. A failed decode leaves status set and the rest at the values below.
struct SyncPulseInfo {
  int32_t status = kSyncPulseNoCode;
  bool notSkip = false;       // the sync announces a sweep by this base station
  int32_t axis = -1;          // 0 for a single-rotor decode; -1 when not decoded
  int32_t dataBit = 255;      // the BDX bit of the code; 255 when not decoded
  int32_t extraBit = 255;     // single-rotor bases: the code's axis bit, a second BDX bit
  double nominalWidth = 0.0;  // seconds: the code's width plus the latency used
};

// A receiver front-end type and the extra width, in seconds, it adds to every pulse; and the
// decoding of sync pulse widths, which depends on it. Bounds are compared in ticks.
class SensorLatency {
 public:
  SensorLatency() = default;
  explicit SensorLatency(uint32_t sensorType) { SetSensorType(sensorType); }

  void SetSensorType(uint32_t sensorType);
  uint32_t GetSensorType() const { return sensorType; }
  double Latency() const { return latency; }

  // Decodes a sync width (seconds) into `out` (may be null). `ignoreLatency` is for a width
  // measured between two pulses, which carries no latency. With `axisInSecondSlot` the code's
  // axis bit is handed out as extraBit, for single-rotor bases. False on failure, with the
  // reason in out->status.
  bool DecodeSyncPulse(SyncPulseInfo* out, double width, bool ignoreLatency,
                       bool axisInSecondSlot = false) const;
  // rotorCount 1 or 2; any other count fails and leaves `out` untouched.
  bool DecodeSyncPulseForRotors(SyncPulseInfo* out, double width, int rotorCount,
                                bool ignoreLatency) const;
  // The widest sync accepted, seconds.
  double MaxSyncWidth(bool ignoreLatency) const;

 private:
  int64_t LatencyTicks(bool ignoreLatency) const;

  uint32_t sensorType = kSensorTypeNotYetAvailable;
  double latency = 0.0;
};

}  // namespace corvan
