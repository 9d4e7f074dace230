/*
 * Drives maintenance feature reports and simple messages on a tracked device through a CHidDevice:
 * FPGA register reads and writes, the error-counter report and reboot requests. A register read
 * takes two steps: a set of report 11 naming the address, then a get of the same report whose
 * first byte is a status. Multi-byte values go over the wire little-endian and are packed and
 * unpacked byte by byte, so host byte order never matters. Every feature-report call checks first
 * that the device is open; the two simple messages leave that check to SendSimpleMessage.
 */
#include "corvanlib/devices/device_maintenance.h"

#include "corvanlib/devices/hid_device.h"

namespace corvan {
namespace {

constexpr uint8_t kErrorReport = 3;
constexpr uint8_t kFpgaWriteReport = 10;
constexpr uint8_t kFpgaReadReport = 11;
constexpr uint8_t kRebootReport = 22;
constexpr uint8_t kFpgaReadFailed = 0xFF;
constexpr uint8_t kRebootToIspCommand = 2;
constexpr uint8_t kFpgaResetCommand = 3;

}  // namespace

bool FpgaReadRegister(CHidDevice* device, uint8_t address, uint16_t* value) {
  if (!device->IsOpen()) return false;
  const uint8_t request[3] = {address, 0, 0};
  // A refused set returns at once, so no get follows a request the device did not accept.
  if (device->SendFeatureReport(kFpgaReadReport, request, sizeof(request), kFeatureTries) != 0) {
    return false;
  }
  uint8_t reply[3] = {};
  // The returned count includes the report id byte, so a reply {1, 0x80} counts 3 and passes;
  // reply is zero-filled so that a missing high byte reads as 0.
  if (device->GetFeatureReport(kFpgaReadReport, reply, sizeof(reply), kFeatureTries) < 3)
    return false;
  if (reply[0] == kFpgaReadFailed) return false;
  // Low byte first: reply {0, 0x34, 0x12} gives 0x34 | 0x12 << 8 = 0x1234.
  if (value != nullptr) *value = static_cast<uint16_t>(reply[1] | reply[2] << 8);
  return true;
}

bool FpgaWriteRegister(CHidDevice* device, uint8_t address, uint16_t value) {
  if (!device->IsOpen()) return false;
  // Value 0xBEEF at address 0x07 goes out as {0x07, 0xEF, 0xBE}.
  const uint8_t request[3] = {address, static_cast<uint8_t>(value),
                              static_cast<uint8_t>(value >> 8)};
  return device->SendFeatureReport(kFpgaWriteReport, request, sizeof(request), kFeatureTries) == 0;
}

bool ReadErrorReportBytes(CHidDevice* device, uint8_t* bytes) {
  if (!device->IsOpen()) return false;
  // At least 2 means the report id plus at least one data byte; the id alone fails.
  return device->GetFeatureReport(kErrorReport, bytes, kErrorReportBytes, kFeatureTries) >= 2;
}

bool ReadErrorReport(CHidDevice* device, ErrorReport* report) {
  *report = ErrorReport();
  // Room for all 12 counters (48 bytes), zeroed, but only kErrorReportBytes (46) can be filled, so
  // the high half of the last counter stays 0.
  uint8_t bytes[4 * kErrorReportCounters] = {};
  if (!ReadErrorReportBytes(device, bytes)) return false;
  // Counter pointers in wire order; counter i is read from bytes 4i to 4i+3.
  uint32_t* counters[kErrorReportCounters] = {&report->missing_rising_edge,
                                              &report->backward_time,
                                              &report->pulse_queue_overflow,
                                              &report->short_sync,
                                              &report->long_sync,
                                              &report->invalid_calibration_size,
                                              &report->invalid_calibration_crc,
                                              &report->invalid_calibration_version,
                                              &report->queue_overflow,
                                              &report->spammy_sensor,
                                              &report->flags,
                                              &report->long_optical_packet_delay};
  for (int i = 0; i < kErrorReportCounters; ++i) {
    // The top byte is cast to uint32_t before the shift by 24 so that a byte of 0x80 or more does
    // not shift into the sign bit of int; bytes 0x10 0x11 0x12 0x13 give 0x13121110.
    const uint8_t* at = bytes + 4 * i;
    *counters[i] = at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
  }
  return true;
}

bool SendRebootRequest(CHidDevice* device, int32_t mode) {
  if (!device->IsOpen()) return false;
  // Cast to unsigned so the shifts split the two's-complement bits: mode -2 is sent as {0xFE,
  // 0xFF, 0xFF, 0xFF}.
  const uint32_t bits = static_cast<uint32_t>(mode);
  const uint8_t request[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
  return device->SendFeatureReport(kRebootReport, request, sizeof(request), kFeatureTries) == 0;
}

bool SendRebootToIspMessage(CHidDevice* device) {
  // The message leaves as a plain write, which the device sees as a 64-byte buffer starting 1, 2,
  // zeros after.
  return device->SendSimpleMessage(kRebootToIspCommand, nullptr, 0);
}

bool SendFpgaResetMessage(CHidDevice* device) {
  return device->SendSimpleMessage(kFpgaResetCommand, nullptr, 0);
}

}  // namespace corvan
