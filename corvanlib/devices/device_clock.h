#pragma once

#include <cstdint>

#include "corvanlib/platform/sync.h"
#include "corvanlib/records/device_ticks.h"

namespace corvan {

// A device's 48 MHz tick extended to 64 bits, and the filtered offset from device seconds to
// host seconds (host = device + offset). Shared by the report threads of one device and read
// by the data sources: every call takes the clock's lock, which is innermost of all the
// library's locks (nothing is called while it is held).
class DeviceClock {
 public:
  DeviceClock() = default;
  DeviceClock(const DeviceClock&) = delete;
  DeviceClock& operator=(const DeviceClock&) = delete;

  // Places a `bits`-wide counter value (24, 28 or 32; any width from 1 to 32 works) within half
  // its range of the last tick and returns it. The result is stored when it is newer; the
  // 32-bit IMU counter always stores it, even backwards.
  int64_t Extend(uint32_t value, int bits);
  // Feeds one pair of times into the offset filter. The estimate restarts on the first sample,
  // after more than 0.5 s without one, and on an error above 0.05 s; otherwise it follows the
  // earliest arrivals (late samples pull it up slowly, early ones down ten times faster).
  void UpdateOffset(double host_seconds, double device_seconds);

  // Host seconds - device seconds; 0 while there is no estimate.
  double Offset() const;
  // The latest extended tick.
  int64_t Tick() const;
  // Forgets the offset estimate (a device that reopens may have restarted its counter).
  void ResetOffset();
  // Copies tick, offset and last sample time from `other`, taking this clock's lock first.
  void CopyStateFrom(const DeviceClock& other);

 private:
  mutable CCriticalSection lock_;
  int64_t tick_ = int64_t{1} << 32;  // starts high so that extended ticks stay positive
  double last_sample_host_seconds_ = 0.0;
  double offset_ = 0.0;
};

}  // namespace corvan
