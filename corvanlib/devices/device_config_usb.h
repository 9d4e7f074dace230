#pragma once

#include <cstdint>
#include <string>

namespace corvan {

// Reads the stored configuration of a device that no report thread holds, on a temporary
// handle to interface 1, and appends the JSON text to *text. Up to `retries` + 1 downloads,
// 100 ms apart, within 2 s; the text is cleared after each failed one. Returns 0, 1101 when the
// device does not open (printed unless `quiet`), or the last download's code (1102..1106,
// whose messages are printed whatever `quiet` says).
int ReadDeviceConfigFromUsb(uint32_t vendor_id, uint32_t product_id, const std::string& serial,
                            std::string* text, bool quiet, int32_t retries);

}  // namespace corvan
