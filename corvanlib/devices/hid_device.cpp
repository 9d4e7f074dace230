/*
 * Wraps one hidapi device handle: SetTarget records whether the device is reached by path or by
 * vendor id, product id, serial and interface, and Open turns that target into a handle. Open
 * first looks for a path in the attached-device table and otherwise enumerates afresh through
 * hid_open_nths. Opens and closes also hold the global hidapi lock. Feature transfers, writes,
 * Open and Close all hold the device's lock_, so a Close waits for a transfer in progress, while
 * Read loads the atomic handle without it. Feature transfers retry until their tries run out or
 * 0.1 s has passed.
 */
#include "corvanlib/devices/hid_device.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/hid_enumeration.h"
#include "corvanlib/devices/hidapi_lock.h"
#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/message_sink.h"
#include "corvanlib/platform/thread_utils.h"

namespace corvan {
namespace {

// Feature reports go through a buffer of the id byte and the 64 bytes after it.
constexpr size_t kFeatureBufferSize = 65;
// The size of an input report and of a simple-message output report.
constexpr size_t kReportSize = 64;
// 64 bytes less the report id, command and length bytes that SendSimpleMessage puts in front.
constexpr size_t kSimpleMessageMaxPayload = 61;
constexpr double kFeatureRetrySeconds = 0.1;
constexpr uint32_t kGetRetrySleepMs = 3;
constexpr uint32_t kSendRetrySleepMs = 10;

// A Windows-style path needs at least one character after the two backslashes, so the
// two-character text of two backslashes counts as a serial; rfind at position 0 is a starts-with
// test for "/dev/".
bool IsDevicePath(const std::string& text) {
  return (text.size() > 2 && text[0] == '\\' && text[1] == '\\') || text.rfind("/dev/", 0) == 0;
}

// Opening under the global hidapi lock keeps it from running alongside other hidapi calls made
// under that lock.
hid_device* OpenPath(const std::string& path) {
  CScopedLock hidapi(HidApi_Lock());
  return hid_open_path(path.c_str());
}

}  // namespace

CHidDevice::CHidDevice() = default;

CHidDevice::~CHidDevice() { Close(); }

void CHidDevice::SetTarget(uint32_t vendor_id, uint32_t product_id, const char* serial_or_path,
                           int32_t interface_number) {
  const std::string text = serial_or_path == nullptr ? "" : serial_or_path;
  vendorId = vendor_id;
  if (IsDevicePath(text)) {
    productId = product_id;
    serial.clear();
    path = text;
    // A path names exactly one interface, so the interface argument is ignored.
    interfaceNumber = 1;
    return;
  }
  serial = text;
  productId = AttachedHid_GetPid(vendor_id, text.c_str(), product_id);
  // Zero and negative values become 1; for example -3 gives 1.
  interfaceNumber = std::max(interface_number, 1);
}

bool CHidDevice::Open(bool quiet) {
  CScopedLock lock(&lock_);
  // Closing first means a second Open replaces the old handle instead of leaking it.
  Close();
  hid_device* opened = nullptr;
  if (!path.empty()) {
    opened = OpenPath(path);
  } else {
    std::string row_path;
    {
      AttachedHidTable& table = AttachedHid_Table();
      // The table lock is held only for the scan; the path is copied out so the open happens after
      // the lock is released.
      CScopedLock table_lock(&table.lock);
      for (int32_t i = 0; i < table.rowCount; ++i) {
        const AttachedHidTable::Row& row = table.rows[i];
        if (static_cast<uint32_t>(row.vendorId) != (vendorId & 0xFFFF)) continue;
        // With a serial, rows match on the exact serial whatever their product id; without one,
        // the product id decides.
        if (serial.empty() ? static_cast<uint32_t>(row.productId) != (productId & 0xFFFF)
                           : row.serial != serial) {
          continue;
        }
        // interfaceNumber counts from 1 and row.interface from 0, so interfaceNumber 2 matches row
        // interface 1; a value of 0 or less accepts any row.
        if (interfaceNumber > 0 && interfaceNumber != row.interface + 1) continue;
        row_path = row.path;
        break;
      }
    }
    opened = !row_path.empty()
                 ? OpenPath(row_path)
                 : hid_open_nths(static_cast<uint16_t>(vendorId), static_cast<uint16_t>(productId),
                                 serial, interfaceNumber);
  }
  handle = opened;
  if (handle == nullptr && !quiet) {
    MessagePrintf("CHidDevice: Can't open USB device VID %08x, PID %08x %s %d\n", vendorId,
                  productId, serial.c_str(), interfaceNumber);
  }
  return handle != nullptr;
}

void CHidDevice::Close() {
  CScopedLock lock(&lock_);
  if (handle == nullptr) return;
  {
    CScopedLock hidapi(HidApi_Lock());
    hid_close(handle);
  }
  handle = nullptr;
}

hid_device* CHidDevice::DetachHandle() {
  CScopedLock lock(&lock_);
  hid_device* detached = handle;
  handle = nullptr;
  return detached;
}

// Reads the atomic without lock_, so the answer can be stale by the time a transfer runs;
// transfers therefore check the handle again under the lock.
bool CHidDevice::IsOpen() const { return handle.load() != nullptr; }

int32_t CHidDevice::GetFeatureReport(uint8_t report_id, uint8_t* buffer, size_t length,
                                     int32_t tries) {
  if (!IsOpen()) return -1;
  const double deadline = HostClock_GetSeconds() + kFeatureRetrySeconds;
  uint8_t report[kFeatureBufferSize];
  int32_t result;
  for (;;) {
    // The buffer is cleared on every attempt so that bytes from a failed attempt never reach the
    // caller.
    std::memset(report, 0, sizeof(report));
    report[0] = report_id;
    {
      CScopedLock lock(&lock_);
      result = handle == nullptr ? -1 : hid_get_feature_report(handle, report, sizeof(report));
    }
    // Any tries value of 1 or less allows exactly one attempt. The deadline is checked only after
    // an attempt, so a call can overrun it by at most one attempt.
    if (result >= 0 || --tries <= 0 || HostClock_GetSeconds() >= deadline) break;
    Thread_Sleep(kGetRetrySleepMs);
  }
  // Report 0 is the unnumbered report: hidapi's count holds no id byte to take off.
  int64_t count = report_id == 0 ? result : int64_t{result} - 1;
  // The copy is bounded by the caller's length and by the 64 bytes after the id byte; report 0
  // with result 65 copies 64.
  count = std::min<int64_t>(
      {count, static_cast<int64_t>(length), static_cast<int64_t>(kFeatureBufferSize - 1)});
  if (count > 0) std::memcpy(buffer, report + 1, static_cast<size_t>(count));
  return result;
}

int32_t CHidDevice::SendFeatureReport(uint8_t report_id, const uint8_t* data, size_t length,
                                      int32_t tries) {
  if (!IsOpen()) return -1;
  const double deadline = HostClock_GetSeconds() + kFeatureRetrySeconds;
  // The buffer is zero-filled and padded to minFeatureLength: 3 bytes with a minimum of 63 give a
  // 64-byte image whose bytes 4 to 63 are zero.
  std::vector<uint8_t> report(std::max<size_t>(length, minFeatureLength) + 1, 0);
  report[0] = report_id;
  if (length > 0) std::memcpy(report.data() + 1, data, length);
  for (;;) {
    int32_t result;
    {
      CScopedLock lock(&lock_);
      result =
          handle == nullptr ? -1 : hid_send_feature_report(handle, report.data(), report.size());
    }
    // Any result other than -1 counts as success, and the byte count is not passed on.
    if (result != -1) return 0;
    if (--tries <= 0 || HostClock_GetSeconds() >= deadline) return -1;
    Thread_Sleep(kSendRetrySleepMs);
  }
}

int32_t CHidDevice::Read(uint8_t* buffer, int32_t timeout_ms, int64_t* host_tick) {
  // Closes come from the reading thread: the handle stays valid for the read.
  hid_device* reading = handle.load();
  if (reading == nullptr) return -1;
  // At most 64 bytes are read, so the buffer must hold 64.
  const int32_t result = hid_read_timeout(reading, buffer, kReportSize, timeout_ms);
  // The tick is taken after the read returns, so it marks when the report was handed over.
  if (host_tick != nullptr) *host_tick = HostClock_GetTicks();
  return result;
}

bool CHidDevice::SendSimpleMessage(uint8_t command, const uint8_t* payload, size_t length) {
  if (length > kSimpleMessageMaxPayload) {
    MessagePrintf("Simple HID message payload %zd is larger than max size of 61\n", length);
    return false;
  }
  // Bytes past the first three are zero-initialised, so a short payload leaves zeros behind it.
  uint8_t report[kReportSize] = {1, command, static_cast<uint8_t>(length)};
  if (length > 0) std::memcpy(report + 3, payload, length);
  // The report is built before the lock is taken; the handle is checked again under the lock
  // because a Close may have run since.
  CScopedLock lock(&lock_);
  if (handle == nullptr) return false;
  return hid_write(handle, report, sizeof(report)) == static_cast<int>(sizeof(report));
}

}  // namespace corvan
