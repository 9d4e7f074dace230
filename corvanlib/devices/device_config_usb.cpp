/*
 * Reads a device's config in one shot. It opens a temporary CHidDevice on interface 1 and retries
 * ReadConfig under a RetryDeadline until one succeeds or the deadline ends the attempts. It then
 * closes the handle.
 */
#include "corvanlib/devices/device_config_usb.h"

#include "corvanlib/devices/hid_device.h"
#include "corvanlib/devices/hid_transfer_codes.h"
#include "corvanlib/devices/retry_deadline.h"
#include "corvanlib/platform/message_sink.h"

namespace corvan {
namespace {

constexpr int32_t kConfigInterface = 1;
constexpr uint32_t kDownloadTimeoutMs = 2000;
constexpr uint32_t kBetweenDownloadsMs = 100;

}  // namespace

int ReadDeviceConfigFromUsb(uint32_t vendor_id, uint32_t product_id, const std::string& serial,
                            std::string* text, bool quiet, int32_t retries) {
  CHidDevice device;
  device.SetTarget(vendor_id, product_id, serial.c_str(), kConfigInterface);
  if (!device.Open(quiet)) {
    if (!quiet) {
      MessagePrintf("Could not open device %u, %u, %s to read its config\n", vendor_id, product_id,
                    serial.c_str());
    }
    // Nothing was opened, so there is nothing to close.
    return kConfigOpenFailed;
  }
  RetryDeadline retry;
  // retries + 1 attempts: retries = 0 allows exactly one download.
  retry.Init(kDownloadTimeoutMs, retries + 1, kBetweenDownloadsMs);
  int code;
  for (;;) {
    code = device.ReadConfig(text, false);
    if (code == kTransferOk) break;
    // Drops what a failed download left, so that the next attempt or the caller never sees partial
    // text.
    text->clear();
    if (!retry.Next()) break;
  }
  device.Close();
  // kTransferOk on success, else the code of the last failed download.
  return code;
}

}  // namespace corvan
