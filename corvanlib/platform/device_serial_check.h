#pragma once

#include <cstdint>
#include <string>

namespace corvan {

// Device serials are outside input. Both programs print them and name files after them, so a
// serial is used only when it is not empty and holds no '/', '\', "..", nor a control
// character (C0, DEL, or C1 in UTF-8).
bool IsSafeDeviceSerial(const std::string& serial);

// `serial` with every byte outside printable ASCII written as \xNN and '\' as "\\", for the
// message that refuses it.
std::string EscapedSerial(const std::string& serial);

// Prints, to standard output, that the device of `product_id` is ignored for its serial.
void PrintRefusedSerial(uint32_t product_id, const std::string& serial);

}  // namespace corvan
