// The IMU report thread's conversations over the receiver command channel and the device
// queries that go with them: a receiver's first commands at open, receiver information,
// sensor scheduling, the camera ISP divider, pairing and the wireless protocol-version
// request.
#include <algorithm>
#include <cstring>

#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/receiver_commands.h"
#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/message_sink.h"
#include "corvanlib/platform/thread_utils.h"

namespace corvan {
namespace {

constexpr uint8_t kPairingReport = 6;            // wired devices: {value}
constexpr uint8_t kIspDividerReport = 12;        // {divisor of the camera ISP sync signal}
constexpr uint8_t kSensorSchedulingReport = 13;  // wired devices: {mode}

constexpr int32_t kIspDividerAttempts = 11;
constexpr uint32_t kIspDividerRetrySleepMs = 10;

// A 0x89 reply is taken only when the HID layer counts exactly this many bytes (report id
// included).
constexpr int32_t kSettingsReplyCount = 62;

// Role-"B" receivers from this firmware stamp on take command 0xB5 at open.
constexpr uint32_t kRoleBFirmwareStamp = 1552517300;

// A protocol-version request is retried as the HID layer retries a send, but one attempt at a
// time: the polling thread goes on serving the other devices between them.
constexpr int32_t kProtocolRequestTries = kFeatureTries;
constexpr double kProtocolRequestWindowSeconds = 0.1;
constexpr double kProtocolAttemptSpacingSeconds = 0.010;

}  // namespace

void CPhotonarchIMUThread::RunReceiverOpenExchange() {
  if (!IsReceiver() || !device.IsOpen()) return;
  // What the receiver makes of it is its own business: the result does not matter.
  SendReceiverCommand(kHostHelloCommand, kHostHelloValue, sizeof(kHostHelloValue), 10);
  if ((GetControllerRole() & kRoleB) == 0) return;
  if (SendReceiverCommand(kKeepaliveCommand, nullptr, 0, 10) != 0) return;
  uint8_t reply[kKeepaliveReplySize] = {};
  if (device.GetFeatureReport(kReceiverCommandReport, reply, sizeof(reply), 100) <
      kMinKeepaliveReplyCount) {
    return;
  }
  const uint32_t stamp = KeepaliveFirmwareStamp(reply);
  if (stamp > kRoleBFirmwareStamp && IsReceiver() && device.IsOpen()) {
    const uint8_t payload[1] = {0};
    SendReceiverCommand(kRoleBFirmwareCommand, payload, sizeof(payload), 100);
  }
}

bool CPhotonarchIMUThread::QueryReceiverInfo() {
  if (!IsReceiver() || !device.IsOpen()) return false;
  if (SendReceiverCommand(kReceiverInfoCommand, nullptr, 0, 100) != 0) return false;
  uint8_t reply[kReceiverInfoReplySize] = {};
  const int32_t count = device.GetFeatureReport(kReceiverCommandReport, reply, sizeof(reply), 100);
  // Only the bytes the receiver sent: the zeros after a short reply are no entries.
  if (count < 2 || reply[0] != kReceiverInfoCommand) return false;
  const size_t received = std::min<size_t>(static_cast<size_t>(count) - 1, sizeof(reply));
  const ReceiverInfo info = ParseReceiverInfo(reply, received, device.serial);
  const bool linked = !info.linkedSerial.empty();
  std::string linked_serial;
  {
    CScopedLock lock(&stateLock_);
    vrcVersion_ = info.vrcVersion;
    radioVersion_ = info.radioVersion;
    peripheralMcuVersion_ = info.peripheralMcuVersion;
    protocolVersioning_ = info.protocolVersioning;
    if (linked) linkedSerial_ = info.linkedSerial;
    linked_serial = linkedSerial_;
  }
  if (linked) {
    // The polling thread may not take the device-lifetime lock: no attached-device check.
    SharedDeviceEntry* receiver = DeviceRegistry_GetOrCreateEntry(device.serial);
    if (receiver == nullptr) return false;
    DeviceRegistry_RegisterReceiverLink(info.linkedSerial, info.linkedDeviceSeen, receiver);
    ReadFirmwareVersion();
  }
  if (info.protocolVersioning) {
    MessagePrintf("%s: Protocol versioning supported, requesting %d\n", linked_serial.c_str(),
                  kSectionedProtocol);
    RequestProtocolVersion(kSectionedProtocol);
    protocolState_ = kAwaitingHandshake;
  } else {
    protocolState_ = 0;
  }
  return linked;
}

int CPhotonarchIMUThread::GetControllerRole() const {
  return ControllerRoleFromSerial(device.productId, device.serial);
}

bool CPhotonarchIMUThread::GetSensorScheduling(uint8_t* mode) {
  if (!device.IsOpen()) return false;
  if (!IsReceiver()) {
    uint8_t value = 0;
    // The count includes the report id: 2 means the mode byte came.
    if (device.GetFeatureReport(kSensorSchedulingReport, &value, 1, 100) < 2) return false;
    if (mode != nullptr) *mode = value;
    return true;
  }
  if (SendReceiverCommand(kReadSettingsCommand, nullptr, 0, 100) != 0) return false;
  uint8_t reply[kReceiverInfoReplySize] = {};
  if (device.GetFeatureReport(kReceiverCommandReport, reply, sizeof(reply), 100) !=
          kSettingsReplyCount ||
      reply[0] != kReadSettingsCommand) {
    return false;
  }
  uint16_t value = 0;
  // The exact count leaves 61 bytes after the id: the last byte of the buffer never came.
  const size_t received = static_cast<size_t>(kSettingsReplyCount) - 1;
  if (!FindReceiverSetting(reply, received, kSensorSchedulingSetting, &value)) return false;
  if (mode != nullptr) *mode = static_cast<uint8_t>(value);
  return true;
}

int CPhotonarchIMUThread::SetSensorScheduling(int mode) {
  if (!device.IsOpen()) return 0;
  if (!IsReceiver()) {
    const uint8_t value = static_cast<uint8_t>(mode);
    return device.SendFeatureReport(kSensorSchedulingReport, &value, 1, 100);
  }
  const uint8_t setting[kSettingEntrySize] = {kSensorSchedulingSetting, static_cast<uint8_t>(mode),
                                              static_cast<uint8_t>(mode >> 8)};
  return SendReceiverCommand(kWriteSettingsCommand, setting, sizeof(setting), 100);
}

bool CPhotonarchIMUThread::SetIspDivider(int divider) {
  if (!device.IsOpen()) return false;
  const uint8_t value = static_cast<uint8_t>(divider);
  for (int32_t attempt = 0; attempt < kIspDividerAttempts; ++attempt) {
    uint8_t read_back = 0;
    // The count includes the report id: 2 means the byte came.
    if (device.SendFeatureReport(kIspDividerReport, &value, 1, 1) == 0 &&
        device.GetFeatureReport(kIspDividerReport, &read_back, 1, 1) >= 2 && read_back == value) {
      return true;
    }
    Thread_Sleep(kIspDividerRetrySleepMs);
  }
  return false;
}

bool CPhotonarchIMUThread::WipePairing() {
  if (!IsReceiver() || !device.IsOpen()) return false;
  if (SendReceiverCommand(kWipePairingCommand, kWipeValue, sizeof(kWipeValue), 100) != 0) {
    MessagePrintf("Unable to request wireless pairing\n");
    return false;
  }
  return true;
}

bool CPhotonarchIMUThread::StartPairing(int timeout, int enable) {
  if (!device.IsOpen()) return false;
  const uint16_t seconds = static_cast<uint16_t>(std::clamp(timeout, 0, 65535));
  const uint8_t payload[3] = {static_cast<uint8_t>(enable), static_cast<uint8_t>(seconds),
                              static_cast<uint8_t>(seconds >> 8)};
  if (SendReceiverCommand(kPairingCommand, payload, sizeof(payload), 100) != 0) {
    MessagePrintf("Unable to request wireless pairing\n");
    return false;
  }
  return true;
}

bool CPhotonarchIMUThread::PairReceiver(int timeout, bool wipe_first) {
  if (!IsReceiver() || !device.IsOpen()) return false;
  if (wipe_first) WipePairing();  // a failed wipe only prints
  return StartPairing(timeout, 1);
}

bool CPhotonarchIMUThread::RequestPairing(int value) {
  if (!device.IsOpen()) return false;
  const uint8_t byte = static_cast<uint8_t>(value);
  if (device.SendFeatureReport(kPairingReport, &byte, 1, 100) != 0) {
    MessagePrintf("Unable to request wireless pairing\n");
    return false;
  }
  return true;
}

bool CPhotonarchIMUThread::RequestProtocolVersion(int version) {
  if (!device.IsOpen()) return false;
  {
    CScopedLock lock(&stateLock_);
    const uint32_t number = protocolRequest_.number + 1;
    protocolRequest_ = ProtocolRequest();
    protocolRequest_.version = version;
    protocolRequest_.triesLeft = kProtocolRequestTries;
    protocolRequest_.windowEnd = HostClock_GetSeconds() + kProtocolRequestWindowSeconds;
    protocolRequest_.number = number;
  }
  return AttemptProtocolVersionRequest() == AttemptResult::kTaken;
}

CPhotonarchIMUThread::AttemptResult CPhotonarchIMUThread::AttemptProtocolVersionRequest() {
  ProtocolRequest request;
  {
    CScopedLock lock(&stateLock_);
    const double now = HostClock_GetSeconds();
    if (protocolRequest_.triesLeft <= 0 || now < protocolRequest_.nextAttempt) {
      return AttemptResult::kNone;
    }
    // Claimed here, so that a caller on another thread does not make the same attempt.
    --protocolRequest_.triesLeft;
    protocolRequest_.nextAttempt = now + kProtocolAttemptSpacingSeconds;
    request = protocolRequest_;
  }
  const uint8_t setting[kSettingEntrySize] = {kProtocolVersionSetting,
                                              static_cast<uint8_t>(request.version),
                                              static_cast<uint8_t>(request.version >> 8)};
  const bool taken = SendReceiverCommand(kWriteSettingsCommand, setting, sizeof(setting), 1) == 0;
  const double now = HostClock_GetSeconds();
  if (!taken && request.triesLeft > 0 && now < request.windowEnd) return AttemptResult::kNone;
  {
    CScopedLock lock(&stateLock_);
    if (protocolRequest_.number != request.number) return AttemptResult::kNone;  // replaced
    protocolRequest_.triesLeft = 0;
  }
  protocolRequestHostSeconds_ = now;
  if (taken) return AttemptResult::kTaken;
  MessagePrintf("%s: Warning, can't request wireless protocol version\n",
                GetLinkedSerial().c_str());
  return AttemptResult::kGivenUp;
}

void CPhotonarchIMUThread::CancelProtocolVersionRequest() {
  CScopedLock lock(&stateLock_);
  protocolRequest_.triesLeft = 0;
}

void CPhotonarchIMUThread::RetryProtocolVersionRequest(double delay_seconds) {
  bool versioning;
  {
    CScopedLock lock(&stateLock_);
    // A request under way makes its next attempt with the receiver's next report.
    if (protocolRequest_.triesLeft > 0) return;
    const double requested = protocolRequestHostSeconds_.load();
    if (requested != 0.0 && HostClock_GetSeconds() <= requested + delay_seconds) return;
    versioning = protocolVersioning_;
  }
  MessagePrintf("%s: Retry protocol version request for %d\n", GetLinkedSerial().c_str(),
                versioning ? 1 : 0);
  RequestProtocolVersion(versioning ? 1 : 0);
}

}  // namespace corvan
