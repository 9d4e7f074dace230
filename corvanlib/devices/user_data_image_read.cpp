/*
 * Reads a device's user-data header region in two passes through the same vector. The first pass
 * reads the fixed header range and parses from it the entry count and the region's start and
 * length. Before the second pass, the claimed length is checked against a limit worked out from
 * the entry count and capped at kMaxUserDataImageBytes, so a device cannot make the reader fetch
 * an arbitrary amount. The second pass reads the whole region, and the region must then pass
 * UserData_ValidateHeader.
 */
#include "corvanlib/devices/user_data_image_read.h"

#include <algorithm>

#include "corvanlib/config/user_data_image.h"
#include "corvanlib/devices/hid_device.h"
#include "corvanlib/devices/hid_transfer_codes.h"
#include "corvanlib/platform/message_sink.h"

namespace corvan {

int ReadUserDataImage(CHidDevice* device, std::vector<uint8_t>* image,
                      const std::function<bool()>& cancel) {
  image->clear();
  uint32_t header_start = 0;
  uint32_t header_size = 0;
  UserData_GetHeaderRange(&header_start, &header_size);
  int code =
      device->ReadUserData(header_start, static_cast<int32_t>(header_size), -1, image, cancel);
  if (code != kTransferOk) return code;

  int entry_count = 0;
  uint32_t region_start = 0;
  int region_length = 0;
  if (!UserData_ReadHeader(image->data(), image->size(), &entry_count, &region_start,
                           &region_length) ||
      region_length <= 0) {
    // A header that does not parse and a zero or negative region length fail the same way, before
    // any region byte is read.
    return kUserDataOutOfRange;
  }
  // Every byte costs the reader (the polling thread at open) time: no more than the directory
  // and the names of the files the header counts can need.
  const int64_t needed = int64_t{kUserDataHeaderSize} +
                         int64_t{entry_count} * (kUserDataEntrySize + kMaxUserDataNameBytes);
  // needed is worked out in 64 bits, so a large entry_count times the per-entry bytes cannot
  // overflow before the cap. The smaller of needed and the fixed cap wins.
  const int64_t limit = std::min<int64_t>(needed, kMaxUserDataImageBytes);
  if (region_length > limit) {
    MessagePrintf("%s: User data header of %d bytes is larger than %lld, not reading it\n",
                  device->serial.c_str(), region_length, static_cast<long long>(limit));
    return kUserDataOutOfRange;
  }

  image->clear();
  // The region read replaces the header bytes, so validation below sees only the region.
  code = device->ReadUserData(region_start, region_length, -1, image, cancel);
  if (code != kTransferOk) return code;
  return UserData_ValidateHeader(nullptr, image->data(), image->size()) ? kTransferOk
                                                                        : kUserDataOutOfRange;
}

}  // namespace corvan
