/*
 * Accepts text that a device reports as a file name only when IsSafeDeviceSerial passes it;
 * otherwise it prints the refused file name, escaped, and returns false.
 */
#include "photonarch_console/device_file_name.h"

#include <cstdio>

#include "corvanlib/platform/device_serial_check.h"

namespace corvan {

bool AcceptDeviceFileName(const std::string& device_text, const std::string& file_name) {
  if (IsSafeDeviceSerial(device_text)) return true;
  std::printf(
      "ERROR: Refusing the file name \"%s\": it comes from the device and is not a safe "
      "name.\n",
      EscapedSerial(file_name).c_str());
  return false;
}

}  // namespace corvan
