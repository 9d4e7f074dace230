#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvan {

// The command channel of a wireless receiver: feature report 255. A command is sent as 63
// bytes {code, payload length, payload, zeros}; a reply is the next get of report 255 and
// starts with the same code and a length byte.
constexpr uint8_t kReceiverCommandReport = 255;
constexpr size_t kReceiverCommandSize = 63;
constexpr size_t kMaxReceiverCommandPayload = kReceiverCommandSize - 2;

constexpr uint8_t kReceiverInfoCommand = 0x83;   // reply: ReceiverInfoEntry list
constexpr uint8_t kFactoryResetCommand = 0x86;   // "wipe"; dongles only
constexpr uint8_t kWriteSettingsCommand = 0x87;  // setting entries
constexpr uint8_t kReadSettingsCommand = 0x89;   // reply: setting entries
constexpr uint8_t kLinkCheckCommand = 0x8C;      // whether the send fails is the answer
constexpr uint8_t kHapticPulseCommand = 0x8F;
constexpr uint8_t kHostHelloCommand = 0x96;   // first command of every open
constexpr uint8_t kPowerStateCommand = 0x9F;  // a four-letter state name
constexpr uint8_t kKeepaliveCommand = 0xA1;   // reply: firmware stamp, big-endian
constexpr uint8_t kTrackpadCalibrateCommand = 0xA7;
constexpr uint8_t kTrackpadDebugCommand = 0xA8;
constexpr uint8_t kPairingCommand = 0xAD;      // {enable, 16-bit timeout}
constexpr uint8_t kWipePairingCommand = 0xAF;  // "wipe"
constexpr uint8_t kCapSenseCalibrateCommand = 0xB2;
constexpr uint8_t kRoleBFirmwareCommand = 0xB5;  // {0}, to role-"B" receivers on open

// The payload of command 0x96. What the receiver makes of it is the receiver's business; the
// host only has to send the same 16 bytes every time.
constexpr uint8_t kHostHelloValue[16] = {'c', 'o', 'r', 'v', 'a', 'n', ' ', 'h',
                                         'o', 's', 't', ' ', 'o', 'p', 'e', 'n'};

// The "wipe" payload of commands 0x86 and 0xAF.
constexpr uint8_t kWipeValue[4] = {'w', 'i', 'p', 'e'};

// Setting entries of commands 0x87 and 0x89: {type, 16-bit little-endian value}.
constexpr size_t kSettingEntrySize = 3;
constexpr uint8_t kProtocolVersionSetting = 0;  // kTaggedProtocol or kSectionedProtocol
constexpr uint8_t kSyncDetectSetting = 1;       // on 1, off 0
constexpr uint8_t kSyncOnBeamSetting = 2;       // on 1, off 0
constexpr uint8_t kSensorSchedulingSetting = 3;

// Wireless protocol versions: the tagged and the sectioned frame format.
constexpr int32_t kTaggedProtocol = 0;
constexpr int32_t kSectionedProtocol = 1;

// The reply of command 0x83 is read as 62 bytes.
constexpr size_t kReceiverInfoReplySize = 62;
constexpr size_t kReceiverInfoEntrySize = 5;  // {type, 32-bit little-endian value}

// What a receiver tells about itself and the device paired to it.
struct ReceiverInfo {
  std::string linkedSerial;       // empty when the reply named none
  bool linkedDeviceSeen = false;  // the reply carried the paired device's own serial
  uint32_t vrcVersion = 0;
  uint32_t radioVersion = 0;
  uint32_t peripheralMcuVersion = 0;
  bool protocolVersioning = false;
};

// Applies the entries of a 0x83 reply (`reply` holds the bytes after the report id; the
// entries counted by its length byte are read only as far as `size` bytes reach).
// `receiver_serial` names a receiver that reports no paired device: "VRC-" + its serial.
ReceiverInfo ParseReceiverInfo(const uint8_t* reply, size_t size,
                               const std::string& receiver_serial);

// The value of the first setting entry of `type` in a 0x89 reply read into `size` bytes.
bool FindReceiverSetting(const uint8_t* reply, size_t size, uint8_t type, uint16_t* value);

// Role bits of a dongle taken from its serial, which ends in "-" and three characters c0 c1 c2:
// c0 "L" gives 4, "R" 8; c2 "M" adds 1, "B" adds 2. 0 for other products and serials.
constexpr int kRoleM = 1;
constexpr int kRoleB = 2;
constexpr int kRoleLeft = 4;
constexpr int kRoleRight = 8;
int ControllerRoleFromSerial(uint32_t product_id, const std::string& serial);

}  // namespace corvan
