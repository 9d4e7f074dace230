#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvanlib/platform/sync.h"

// hidapi's opaque device handle; the library includes hidapi's header only in its .cpp files.
typedef struct hid_device_ hid_device;

namespace corvan {

// The tries the library gives every feature transfer (see GetFeatureReport).
constexpr int32_t kFeatureTries = 100;

// One HID interface of a tracked device, receiver or headset, opened by path or by vendor id,
// product id, serial and interface. It carries feature reports (retried for up to 0.1 s),
// input reads and the 64-byte simple-message output report.
//
// Threads: reads, opens and closes belong to one thread (the USB polling thread); feature and
// output reports may come from any thread. Every hidapi call on the handle except the read is
// made under the device's own lock, and Close takes that lock too, so a close never frees a
// handle another thread is using. Reads and IsOpen stay outside it: they never block, and
// must not wait behind another thread's feature transfer, however long the device takes.
class CHidDevice {
 public:
  CHidDevice();
  // Closes the handle.
  virtual ~CHidDevice();
  CHidDevice(const CHidDevice&) = delete;
  CHidDevice& operator=(const CHidDevice&) = delete;

  // Closes any open handle, then opens the target. Unless `quiet`, a failure prints
  // "CHidDevice: Can't open USB device ...". Returns whether a handle was obtained.
  virtual bool Open(bool quiet);

  // Fills the target fields; opens nothing. `serial_or_path` (null counts as empty) is a device
  // path when it begins with two backslashes (and is longer than 2) or with "/dev/": then the
  // ids passed in are kept and the interface is 1. Otherwise it is a serial: the attached-
  // device table may replace the product id, and the interface is at least 1.
  void SetTarget(uint32_t vendor_id, uint32_t product_id, const char* serial_or_path,
                 int32_t interface_number);

  void Close();
  // Hands the handle over without closing it; the device is closed afterwards.
  hid_device* DetachHandle();
  bool IsOpen() const;

  // Reads feature report `report_id` in up to `tries` attempts (1 or less: one), 3 ms apart,
  // within 0.1 s. Copies the bytes after the id byte into `buffer`, at most `length`. Returns
  // hidapi's count, which includes the id byte, or a negative value; -1 without a handle.
  int32_t GetFeatureReport(uint8_t report_id, uint8_t* buffer, size_t length, int32_t tries);
  // Sends `report_id` and `length` bytes of `data`, zero-padded to `minFeatureLength`, in up
  // to `tries` attempts, 10 ms apart, within 0.1 s. 0 on success, -1 on failure.
  int32_t SendFeatureReport(uint8_t report_id, const uint8_t* data, size_t length, int32_t tries);
  // Reads one input report of up to 64 bytes into `buffer` (64 bytes). Right after the call
  // stores HostClock_GetTicks() in *host_tick, when given. -1 on error or without a handle,
  // 0 when nothing arrived within `timeout_ms` (-1: wait without limit), else the byte count.
  int32_t Read(uint8_t* buffer, int32_t timeout_ms, int64_t* host_tick);
  // Writes output report 1: {1, command, length, payload, zeros} of 64 bytes. A payload over
  // 61 bytes is refused with a message. True when all 64 bytes were written.
  bool SendSimpleMessage(uint8_t command, const uint8_t* payload, size_t length);

  // Configuration and user-data transfers (hid_config_transfer.cpp, hid_user_data_transfer.cpp)
  // run on the calling thread and take no lock beyond the feature reports'. Result codes are in
  // hid_transfer_codes.h.

  // Downloads the stored configuration and appends it, inflated, to *text: 0 or 1102..1106.
  // A failure may leave part of the text appended. Unless `quiet`, the steps are printed;
  // inflate errors are printed always.
  int ReadConfig(std::string* text, bool quiet);
  // Compresses `text` and uploads it as the stored configuration. Refused, before anything is
  // sent, when the device is closed or the compressed form is larger than the device stores.
  bool WriteConfig(const std::string& text);
  // The top address of the user-data area into *max_address (may be null): 0 or 1109.
  int GetUserDataSize(uint32_t* max_address);
  // Appends `length` user-data bytes from address `start` to *out: 0, 1108..1111, or 119 when
  // `cancel` (may be empty) returns true before a chunk. A negative `max_address` is asked from
  // the device. After a failure *out keeps what was appended.
  int ReadUserData(uint32_t start, int32_t length, int32_t max_address, std::vector<uint8_t>* out,
                   const std::function<bool()>& cancel);

  uint32_t vendorId = 0;  // only the low 16 bits are compared
  uint32_t productId = 0;
  std::string serial;  // empty when addressed by path
  std::string path;    // empty unless addressed by path
  uint32_t minFeatureLength = 0;
  int32_t interfaceNumber = 0;  // counted from 1; at least 1 after SetTarget

 private:
  mutable CCriticalSection lock_;
  // Changed under lock_; atomic for the readers that do not take it.
  std::atomic<hid_device*> handle{nullptr};
};

}  // namespace corvan
