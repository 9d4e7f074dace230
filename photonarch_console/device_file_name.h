#pragma once

#include <string>

namespace corvan {

// Text a device reports that is to name a file in the current folder (a configuration file
// named after the device's serial, a user-data entry written under its own name). True when
// `device_text` passes the safe-name rule (IsSafeDeviceSerial); otherwise prints, to standard
// output, that `file_name` is refused, escaped as EscapedSerial escapes it, and returns false.
bool AcceptDeviceFileName(const std::string& device_text, const std::string& file_name);

}  // namespace corvan
