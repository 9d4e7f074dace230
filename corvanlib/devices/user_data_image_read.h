#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace corvan {

class CHidDevice;

// The most header-region bytes a device may claim, whatever its entry count: a longer region is
// refused unread.
constexpr int32_t kMaxUserDataImageBytes = 64 * 1024;
// The longest file name a directory entry may need, its NUL included (a name becomes a file
// name where the image's files are saved).
constexpr int32_t kMaxUserDataNameBytes = 256;

// Reads the header region of a wired device's user-data image (header, directory and names)
// into *image, replacing its contents: first the 24-byte header, then the whole region it
// names, which must validate. A region longer than the header, a directory entry and a name per
// file can need (at most kMaxUserDataImageBytes) is refused unread. The top address is asked
// from the device; `cancel` (may be empty) is asked before every chunk. Returns 0, a
// CHidDevice::ReadUserData code (119 when cancelled), or 1111 (kUserDataOutOfRange) for a
// header that does not parse, an empty or oversized region, or one that fails validation.
// After a failure *image holds whatever was read last.
int ReadUserDataImage(CHidDevice* device, std::vector<uint8_t>* image,
                      const std::function<bool()>& cancel);

}  // namespace corvan
