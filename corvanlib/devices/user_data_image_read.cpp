#include "corvanlib/devices/user_data_image_read.h"

#include "corvanlib/config/user_data_image.h"
#include "corvanlib/devices/hid_device.h"
#include "corvanlib/devices/hid_transfer_codes.h"
#include "corvanlib/platform/message_sink.h"

namespace corvan {

int ReadUserDataImage(CHidDevice* device, std::vector<uint8_t>* image) {
  image->clear();
  uint32_t header_start = 0;
  uint32_t header_size = 0;
  UserData_GetHeaderRange(&header_start, &header_size);
  int code = device->ReadUserData(header_start, static_cast<int32_t>(header_size), -1, image, {});
  if (code != kTransferOk) return code;

  uint32_t region_start = 0;
  int region_length = 0;
  if (!UserData_ReadHeader(image->data(), image->size(), nullptr, &region_start, &region_length) ||
      region_length <= 0) {
    return kUserDataOutOfRange;
  }
  if (region_length > kMaxUserDataImageBytes) {
    MessagePrintf("%s: User data header of %d bytes is larger than %d, not reading it\n",
                  device->serial.c_str(), region_length, kMaxUserDataImageBytes);
    return kUserDataOutOfRange;
  }

  image->clear();
  code = device->ReadUserData(region_start, region_length, -1, image, {});
  if (code != kTransferOk) return code;
  return UserData_ValidateHeader(nullptr, image->data(), image->size()) ? kTransferOk
                                                                        : kUserDataOutOfRange;
}

}  // namespace corvan
