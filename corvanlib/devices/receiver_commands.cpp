/*
 * Builds and reads the receiver's command channel over feature report 255. SendReceiverCommand
 * packs a code, a length and a payload into a fixed-size, zero-filled buffer. The parsers walk
 * fixed-size entries that follow a reply's code and length byte. EntryCount limits each walk by
 * both the length byte and the bytes actually read, so a length byte larger than the buffer never
 * leads past it. ControllerRoleFromSerial reads role bits from the last characters of a dongle's
 * serial.
 */
#include "corvanlib/devices/receiver_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/platform/byte_order.h"

namespace corvan {
namespace {

constexpr uint8_t kNoLinkedDeviceEntry = 0;
constexpr uint8_t kCapabilitiesEntry = 2;
constexpr uint32_t kProtocolVersioningBit = 1u << 3;
constexpr uint8_t kVrcVersionEntry = 4;
constexpr uint8_t kRadioVersionEntry = 5;
constexpr uint8_t kLinkedSerialEntry = 11;
constexpr uint8_t kPeripheralMcuVersionEntry = 13;

// The receiver keeps serials in 16-byte fields: at most 15 characters.
constexpr size_t kMaxSerialLength = 15;

// The number of whole entries of `entry_size` that the reply's length byte announces and that
// lie within its `size` bytes.
size_t EntryCount(const uint8_t* reply, size_t size, size_t entry_size) {
  // Under two bytes there is no length byte, and returning 0 keeps size - 2 from wrapping around.
  if (size < 2) return 0;
  // Example: length byte 255 and size 62 with 5-byte entries give min(51, 12) = 12 entries.
  return std::min<size_t>(reply[1] / entry_size, (size - 2) / entry_size);
}

}  // namespace

int32_t SendReceiverCommand(CHidDevice* device, uint8_t code, const uint8_t* payload, size_t length,
                            int32_t tries) {
  if (length > kMaxReceiverCommandPayload) return -1;
  // The bytes past the code and length start as zeros, so any unused payload bytes go out as
  // zeros.
  uint8_t command[kReceiverCommandSize] = {code, static_cast<uint8_t>(length)};
  if (length != 0) std::memcpy(command + 2, payload, length);
  return device->SendFeatureReport(kReceiverCommandReport, command, sizeof(command), tries);
}

uint32_t KeepaliveFirmwareStamp(const uint8_t* reply) {
  return uint32_t{reply[2]} << 24 | uint32_t{reply[3]} << 16 | uint32_t{reply[4]} << 8 |
         uint32_t{reply[5]};
}

ReceiverInfo ParseReceiverInfo(const uint8_t* reply, size_t size,
                               const std::string& receiver_serial) {
  ReceiverInfo info;
  const size_t count = EntryCount(reply, size, kReceiverInfoEntrySize);
  for (size_t i = 0; i < count; ++i) {
    // Entries start after the code and length byte, so entry i begins at byte 2 + 5·i.
    const uint8_t* entry = reply + 2 + i * kReceiverInfoEntrySize;
    const uint32_t value = ReadU32(entry + 1);
    switch (entry[0]) {
      case kNoLinkedDeviceEntry:
        // A receiver without a paired device answers for it under its own name.
        if (info.linkedSerial.empty()) {
          // This is set only while no name is held, so a type 11 serial read earlier survives,
          // while a later type 11 entry still overwrites it. The name is cut to 15 characters.
          info.linkedSerial = ("VRC-" + receiver_serial).substr(0, kMaxSerialLength);
        }
        break;
      case kCapabilitiesEntry:
        info.protocolVersioning = (value & kProtocolVersioningBit) != 0;
        break;
      case kVrcVersionEntry: info.vrcVersion = value; break;
      case kRadioVersionEntry: info.radioVersion = value; break;
      case kLinkedSerialEntry: {
        char serial[16];
        std::snprintf(serial, sizeof(serial), "PXR-%08X", value);
        info.linkedSerial = serial;
        info.linkedDeviceSeen = true;
        break;
      }
      case kPeripheralMcuVersionEntry: info.peripheralMcuVersion = value; break;
      default: break;
    }
  }
  return info;
}

bool FindReceiverSetting(const uint8_t* reply, size_t size, uint8_t type, uint16_t* value) {
  const size_t count = EntryCount(reply, size, kSettingEntrySize);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = reply + 2 + i * kSettingEntrySize;
    // The first entry of the type wins. Its value is little-endian, so bytes 0x02, 0x01 give
    // 0x0102.
    if (entry[0] != type) continue;
    *value = static_cast<uint16_t>(entry[1] | entry[2] << 8);
    return true;
  }
  return false;
}

int ControllerRoleFromSerial(uint32_t product_id, const std::string& serial) {
  const size_t length = serial.size();
  if ((product_id & 0xFFFF) != kDongleProductId || length <= 4 || serial[length - 4] != '-') {
    return 0;
  }
  const char c0 = serial[length - 3];
  const char c2 = serial[length - 1];
  int role = c0 == 'L' ? kRoleLeft : c0 == 'R' ? kRoleRight : 0;
  if (c2 == 'M') role += kRoleM;
  if (c2 == 'B') role += kRoleB;
  return role;
}

}  // namespace corvan
