/*
 * Talks to one wireless receiver through a HID handle of its own on interface 1. Every command is
 * a 63-byte feature report 255 built by SendCommand. Each public operation calls EnsureOpen first,
 * and GetInfo also calls HasConnectedDevice and GetConnectedDeviceName. The receiver's serial is
 * looked up in the attached-device table so the device is opened under its own spelling. That
 * table must be refreshed beforehand, because AttachedSpelling only reads it.
 */
#include "photonarch_console/dongle.h"

#include <strings.h>

#include <cstring>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/platform/message_sink.h"

namespace corvan {
namespace {

// Passed to SetTarget as the all-ones uint32_t value.
constexpr int32_t kAnyProductId = -1;
constexpr int32_t kCommandInterface = 1;
constexpr size_t kSerialBufferSize = 1024;

constexpr uint8_t kCommandReport = 255;
constexpr size_t kCommandSize = 63;
// 61: the report holds one code byte and one length byte before the payload.
constexpr size_t kMaxCommandPayload = kCommandSize - 2;

constexpr uint8_t kPairingCommand = 0xAD;       // {enable, 16-bit little-endian timeout}
constexpr uint8_t kWipePairingCommand = 0xAF;   // "wipe"
constexpr uint8_t kFactoryResetCommand = 0x86;  // "wipe"
constexpr uint8_t kInfoCommand = 0xA1;          // reply: firmware stamp, big-endian
constexpr uint8_t kWipeValue[4] = {'w', 'i', 'p', 'e'};

constexpr int32_t kCommandTries = 100;
constexpr int32_t kInfoSetTries = 10;
constexpr int32_t kInfoGetTries = 100;
constexpr size_t kInfoReplySize = 64;
// GetInfo fails when fewer bytes than this come back: 35 fails, 36 is accepted.
constexpr int32_t kMinInfoReplyCount = 36;  // hidapi's count, the id byte included

constexpr uint8_t kConnectedDeviceReport = 5;
constexpr int32_t kConnectedDeviceTries = 100;

// For example, bytes {0xFF, 0x00, 0x01, 0x02} give 0xFF000102, which is 4278190338.
uint32_t ReadBigEndianU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

// The serial as the attached-device table holds it. Callers pass serials in upper case, but the
// HID layer opens a serial only as the device spells it.
std::string AttachedSpelling(const std::string& serial) {
  const int32_t rows = AttachedHid_GetCount();
  for (int32_t index = 0; index < rows; ++index) {
    uint32_t vendor_id = 0;
    char row_serial[kSerialBufferSize];
    // strcasecmp lets an upper-case caller serial match a row spelled in lower or mixed case. The
    // first matching row of the vendor wins.
    if (AttachedHid_GetRow(index, &vendor_id, nullptr, nullptr, 0, row_serial,
                           sizeof(row_serial)) &&
        vendor_id == kPhotonarchVendorId && strcasecmp(row_serial, serial.c_str()) == 0) {
      return row_serial;
    }
  }
  // With no matching row, the caller's spelling is used as it is.
  return serial;
}

}  // namespace

CDongle::CDongle(const std::string& serial) : serial(serial) {
  device.SetTarget(kPhotonarchVendorId, static_cast<uint32_t>(kAnyProductId),
                   AttachedSpelling(serial).c_str(), kCommandInterface);
  // A quiet open, so a failure prints nothing here. It shows up at the first EnsureOpen instead.
  device.Open(true);
}

CDongle::~CDongle() { device.Close(); }

// An already-open handle is reused; otherwise one non-quiet open is tried.
bool CDongle::EnsureOpen() { return device.IsOpen() || device.Open(false); }

bool CDongle::HasConnectedDevice() {
  // Only whether the receiver answers is checked. A null buffer of size 0 is passed and the reply
  // is not read.
  return device.GetFeatureReport(kConnectedDeviceReport, nullptr, 0, kConnectedDeviceTries) > 0;
}

bool CDongle::SendCommand(uint8_t code, const uint8_t* payload, size_t length, int32_t tries) {
  // Refused before anything is sent, so a 62-byte payload produces no report at all.
  if (length > kMaxCommandPayload) return false;
  // Aggregate initialisation zero-fills bytes 2 to 62. Only the bytes after the payload stay zero.
  uint8_t command[kCommandSize] = {code, static_cast<uint8_t>(length)};
  if (length != 0) std::memcpy(command + 2, payload, length);
  // `tries` is handed to SendFeatureReport, so a set that fails once may go through on a later
  // try.
  return device.SendFeatureReport(kCommandReport, command, sizeof(command), tries) == 0;
}

int CDongle::SetPairing(uint8_t enable, uint32_t timeout) {
  if (!EnsureOpen()) return kDongleOpenFailed;
  const uint8_t payload[3] = {enable, static_cast<uint8_t>(timeout & 0xFF),
                              static_cast<uint8_t>((timeout >> 8) & 0xFF)};
  if (!SendCommand(kPairingCommand, payload, sizeof(payload), kCommandTries)) {
    MessagePrintf("Unable to request wireless pairing\n");
    return kDongleRequestFailed;
  }
  return kDongleOk;
}

int CDongle::Wipe(bool factoryReset) {
  if (!EnsureOpen()) return kDongleOpenFailed;
  const uint8_t code = factoryReset ? kFactoryResetCommand : kWipePairingCommand;
  if (!SendCommand(code, kWipeValue, sizeof(kWipeValue), kCommandTries)) {
    // Reset and forget print the same text as a pairing request.
    MessagePrintf("Unable to request wireless pairing\n");
    return kDongleRequestFailed;
  }
  return kDongleOk;
}

int CDongle::GetConnectedDeviceName(std::string* out) {
  // Cleared before the open check, so *out is "" on every failure, including kDongleOpenFailed.
  out->clear();
  if (!EnsureOpen()) return kDongleOpenFailed;
  if (!HasConnectedDevice()) return kDongleNotConnected;
  *out = "VRC-" + serial;
  return kDongleOk;
}

int CDongle::GetInfo(std::string* out) {
  // Built locally and copied to *out only at the end, so every failure leaves *out as it was.
  std::string text = serial + ",";
  if (!EnsureOpen()) return kDongleOpenFailed;
  uint8_t reply[kInfoReplySize] = {};
  if (!SendCommand(kInfoCommand, nullptr, 0, kInfoSetTries) ||
      device.GetFeatureReport(kCommandReport, reply, sizeof(reply), kInfoGetTries) <
          kMinInfoReplyCount) {
    MessagePrintf("Could not retrieve device info for dongle %s\n", serial.c_str());
    return kDongleRequestFailed;
  }
  // The stamp is bytes 2 to 5 of the reply buffer, read big-endian, followed by a comma.
  text += std::to_string(ReadBigEndianU32(reply + 2)) + ",";
  // The handle is checked again before the connected test.
  if (!EnsureOpen()) return kDongleOpenFailed;
  // The connected test runs twice: here and again inside GetConnectedDeviceName. If the device
  // leaves between the two, that call's kDongleNotConnected is returned and *out stays untouched.
  if (HasConnectedDevice()) {
    std::string name;
    const int code = GetConnectedDeviceName(&name);
    if (code != kDongleOk) return code;
    text += name;
  }
  *out = text;
  return kDongleOk;
}

}  // namespace corvan
