/*
 * Decides whether a device serial may be used as a printed name and a file name. A refused serial
 * is escaped so that the refusal message carries no raw control bytes.
 */
#include "corvanlib/platform/device_serial_check.h"

#include <cstdio>

namespace corvan {

bool IsSafeDeviceSerial(const std::string& serial) {
  if (serial.empty() || serial.find("..") != std::string::npos) return false;
  for (size_t i = 0; i < serial.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(serial[i]);
    // Bytes from 0x80 up pass here, so UTF-8 letters such as "é" are kept. Of these, only the C1
    // pair checked below is refused.
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F: terminals act on these as they do on C0 controls.
    if (c == 0xC2 && i + 1 < serial.size()) {
      const unsigned char next = static_cast<unsigned char>(serial[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

std::string EscapedSerial(const std::string& serial) {
  std::string escaped;
  for (char ch : serial) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[5];
      // Five bytes hold "\x", two hex digits and the terminator. Each byte of a UTF-8 sequence is
      // escaped on its own.
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      escaped += hex;
    } else {
      escaped += ch;
    }
  }
  return escaped;
}

void PrintRefusedSerial(uint32_t product_id, const std::string& serial) {
  std::printf("Ignoring device of product %04x: its serial number \"%s\" is not a safe name\n",
              product_id, EscapedSerial(serial).c_str());
}

}  // namespace corvan
