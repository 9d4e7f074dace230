/*
 * Lists the attached HID devices from a freshly refreshed table and, for each one, reads the JSON
 * configuration stored on it and prints its device class. Each device is handled on its own: an
 * unsafe serial, a failed read or a failed parse prints one line and the loop moves on, so one bad
 * device does not stop the others from being listed.
 */
#include "photonarch_console/device_info.h"

#include <cstdio>
#include <string>
#include <vector>

#include "corvanlib/config/device_config.h"
#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_config_usb.h"
#include "corvanlib/platform/device_serial_check.h"

namespace corvan {

void PrintDeviceInfo() {
  const std::vector<AttachedDeviceInfo> devices =
      AttachedHid_ListDevices(/*filter=*/0, /*quiet=*/true, /*refresh=*/true);
  for (const AttachedDeviceInfo& device : devices) {
    const char* serial = device.serial.c_str();
    // The serial is checked before ReadDeviceConfigFromUsb is called, so a device with an unsafe
    // serial is skipped without any read.
    if (!IsSafeDeviceSerial(device.serial)) {
      PrintRefusedSerial(device.productId, device.serial);
      continue;
    }
    std::string text;
    if (ReadDeviceConfigFromUsb(device.vendorId, device.productId, device.serial, &text,
                                /*quiet=*/true, /*retries=*/0) != 0) {
      std::printf("Error reading usb json configuration for serial %s\n", serial);
      continue;
    }
    DeviceConfig config;
    std::string error;
    // A configuration that was read but does not parse prints the parser's own error text after
    // the serial.
    if (config.ParseJson(&error, text)) {
      std::printf("DEVICEINFO serial=%s device_class=%s\n", serial,
                  DeviceClassToString(config.device_class).c_str());
    } else {
      std::printf("Error parsing device json for serial %s, %s\n", serial, error.c_str());
    }
  }
}

}  // namespace corvan
