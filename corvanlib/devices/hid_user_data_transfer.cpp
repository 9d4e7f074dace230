// The user-data area of a tracked device, read by address: report 8 sets the start address
// (and tells the top address), report 9 brings the bytes that follow it.
#include <algorithm>
#include <cstring>

#include "corvanlib/devices/hid_device.h"
#include "corvanlib/devices/hid_transfer_codes.h"
#include "corvanlib/platform/byte_order.h"
#include "corvanlib/platform/message_sink.h"
#include "corvanlib/platform/thread_utils.h"

namespace corvan {
namespace {

constexpr uint8_t kUserDataAddressReport = 8;
constexpr uint8_t kUserDataReport = 9;
constexpr size_t kUserDataPacketBytes = 64;
constexpr int32_t kSizeTries = 2;
constexpr uint32_t kAfterStartSleepMs = 2;
constexpr uint32_t kAfterChunkSleepMs = 1;

}  // namespace

int CHidDevice::GetUserDataSize(uint32_t* max_address) {
  uint8_t reply[kUserDataPacketBytes] = {};
  // The top address is data bytes 4..7: with the id byte, at least 9 must come.
  if (GetFeatureReport(kUserDataAddressReport, reply, sizeof(reply), kSizeTries) < 9) {
    return kUserDataSizeFailed;
  }
  if (max_address != nullptr) *max_address = ReadU32(reply + 4);
  return kTransferOk;
}

int CHidDevice::ReadUserData(uint32_t start, int32_t length, int32_t max_address,
                             std::vector<uint8_t>* out, const std::function<bool()>& cancel) {
  // In 64 bits: a start near the top of the address space must not wrap below the maximum.
  int64_t top = max_address;
  if (max_address < 0) {
    uint32_t asked = 0;
    const int code = GetUserDataSize(&asked);
    if (code != kTransferOk) return code;
    top = asked;
  }
  const int64_t end = int64_t{start} + length;
  if (end > top) {
    MessagePrintf(
        "UserData Error: Data request is out of range, request starting:0x%x, ending:0x%llx, "
        "max address:0x%llx\n",
        start, static_cast<unsigned long long>(end), static_cast<unsigned long long>(top));
    return kUserDataOutOfRange;
  }

  const uint8_t address[8] = {static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8),
                              static_cast<uint8_t>(start >> 16), static_cast<uint8_t>(start >> 24)};
  if (SendFeatureReport(kUserDataAddressReport, address, sizeof(address), kFeatureTries) != 0) {
    MessagePrintf("UserData Error: Unable to send start user data feature report \n");
    return kUserDataStartFailed;
  }
  Thread_Sleep(kAfterStartSleepMs);

  int32_t done = 0;
  while (done < length) {
    if (cancel && cancel()) return kUserDataCancelled;
    uint8_t chunk[kUserDataPacketBytes] = {};
    const int32_t count = GetFeatureReport(kUserDataReport, chunk, sizeof(chunk), kFeatureTries);
    if (count < 2) {
      MessagePrintf(
          "UserData Error: Unable to request user data from device (%s), bytesRead %d, "
          "bytesRemaining %d\n",
          serial.c_str(), count, length - done);
      return kUserDataReadFailed;
    }
    const int32_t carried = std::min<int32_t>(count - 1, static_cast<int32_t>(sizeof(chunk)));
    const int32_t taken = std::min(carried, length - done);
    out->insert(out->end(), chunk, chunk + taken);
    Thread_Sleep(kAfterChunkSleepMs);
    done += taken;
  }
  return kTransferOk;
}

}  // namespace corvan
