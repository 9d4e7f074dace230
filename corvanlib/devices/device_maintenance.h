#pragma once

#include <cstdint>

namespace corvan {

class CHidDevice;

// The error counters a tracked device keeps (feature report 3), in the report's order. The
// device sends only the first 46 bytes, so long_optical_packet_delay holds just its low 16
// bits.
struct ErrorReport {
  uint32_t missing_rising_edge = 0;
  uint32_t backward_time = 0;
  uint32_t pulse_queue_overflow = 0;
  uint32_t short_sync = 0;
  uint32_t long_sync = 0;
  uint32_t invalid_calibration_size = 0;
  uint32_t invalid_calibration_crc = 0;
  uint32_t invalid_calibration_version = 0;
  uint32_t queue_overflow = 0;
  uint32_t spammy_sensor = 0;
  uint32_t flags = 0;
  uint32_t long_optical_packet_delay = 0;
};
constexpr int kErrorReportCounters = 12;
constexpr int kErrorReportBytes = 46;

// Maintenance reports of a tracked device, used by the IMU report thread for its own device.
// Each returns false at once when the device is not open, and false when its transfer fails;
// they run on the calling thread.

// Sets report 11 {address, 0, 0}, then gets report 11: byte 0 is a status (0xFF: failure),
// bytes 1..2 the value. *value (may be null) is set only on success.
bool FpgaReadRegister(CHidDevice* device, uint8_t address, uint16_t* value);
// Sets report 10 {address, value low, value high}.
bool FpgaWriteRegister(CHidDevice* device, uint8_t address, uint16_t value);
// Gets report 3 into *report, which is zeroed first; counters the device leaves out stay 0.
// True when the device sent at least one byte.
bool ReadErrorReport(CHidDevice* device, ErrorReport* report);
// The same as the report's bytes: at most kErrorReportBytes into `bytes`; the rest of the
// buffer is left as it was.
bool ReadErrorReportBytes(CHidDevice* device, uint8_t* bytes);
// Sets report 22 with the reboot mode (little-endian; the console's reboot sends 1).
bool SendRebootRequest(CHidDevice* device, int32_t mode);
// Simple messages 2 (reboot into in-system programming) and 3 (FPGA reset), without payload;
// these fail in the write when the device is closed.
bool SendRebootToIspMessage(CHidDevice* device);
bool SendFpgaResetMessage(CHidDevice* device);

}  // namespace corvan
