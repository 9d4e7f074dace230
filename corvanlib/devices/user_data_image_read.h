#pragma once

#include <cstdint>
#include <vector>

namespace corvan {

class CHidDevice;

// The most header-region bytes a device may claim: a longer region is refused unread, so a
// device can never hold the caller (the USB polling thread at open) for long.
constexpr int32_t kMaxUserDataImageBytes = 64 * 1024;

// Reads the header region of a wired device's user-data image (header, directory and names)
// into *image, replacing its contents: first the 24-byte header, then the whole region it
// names, which must validate. The top address is asked from the device and the read is never
// cancelled. Returns 0, a CHidDevice::ReadUserData code, or 1111 (kUserDataOutOfRange) for a
// header that does not parse, an empty or oversized region, or one that fails validation.
// After a failure *image holds whatever was read last.
int ReadUserDataImage(CHidDevice* device, std::vector<uint8_t>* image);

}  // namespace corvan
