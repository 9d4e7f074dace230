// Device queries of the IMU report thread: the firmware version block and its texts, the
// sensor type, the sync-detect mode.
#include <algorithm>
#include <cstring>

#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/receiver_commands.h"
#include "corvanlib/devices/report_error_codes.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/platform/message_sink.h"

namespace corvan {
namespace {

// Report 19 carries the whole DeviceVersionBlock::kSize block; report 5 is read as only
// kShortVersionLength bytes, and the tests read a zero bootloader version from it.
constexpr uint8_t kFullVersionReport = 19;
constexpr uint8_t kShortVersionReport = 5;
constexpr size_t kShortVersionLength = 52;
// Report 4 takes the wired sync-detect byte; report 7 follows it, always with the value 3.
constexpr uint8_t kSyncModeReport = 4;
constexpr uint8_t kSyncModeFollowUpReport = 7;

// Firmware older than this reports no usable hardware id, lot, FPGA or bootloader fields.
constexpr uint32_t kFirmwareWithHardwareFields = 1421947519;
// 1420157645 itself passes; anything lower prints an error and raises kErrorFirmwareTooOld once
// the new version text is printed.
constexpr uint32_t kMinimumFirmware = 1420157645;

// Both sentinels lie above any byte value, so they never collide with a real type 0 to 11.
constexpr int kSensorTypeCount = 12;
constexpr int kSensorTypeUnlisted = 256;
constexpr int kSensorTypeUnknown = 257;

// Copies at most min(size, 16) bytes and zero-fills the rest of that room; a text filling the room
// gets no terminator. Example: "short" into 4 bytes gives "shor", into 20 bytes "short" plus 11
// zeros, leaving bytes 16 to 19 untouched.
void CopyBoardText(const char (&text)[16], char* out, size_t size) {
  if (out == nullptr) return;
  const size_t room = std::min(size, sizeof(text));
  const size_t length = strnlen(text, room);
  std::memcpy(out, text, length);
  std::memset(out + length, 0, room - length);
}

}  // namespace

// Copies are taken under stateLock_, the lock every write to versionBlock_ in these files holds.
DeviceVersionBlock CPhotonarchIMUThread::GetVersionBlock() const {
  CScopedLock lock(&stateLock_);
  return versionBlock_;
}

bool CPhotonarchIMUThread::GetVersionString(std::string* text) const {
  CScopedLock lock(&stateLock_);
  return FormatVersionString(versionBlock_, vrcVersion_, radioVersion_, peripheralMcuVersion_,
                             text);
}

bool CPhotonarchIMUThread::GetHardwareId(uint32_t* id) const {
  CScopedLock lock(&stateLock_);
  // Zero in either field means no id; ReadFirmwareVersion zeroes the id on firmware older than
  // kFirmwareWithHardwareFields.
  if (versionBlock_.firmwareVersion == 0 || versionBlock_.hardwareId == 0) return false;
  if (id != nullptr) *id = versionBlock_.hardwareId;
  return true;
}

bool CPhotonarchIMUThread::GetHardwareString(std::string* text) const {
  CScopedLock lock(&stateLock_);
  return FormatHardwareString(versionBlock_, text);
}

bool CPhotonarchIMUThread::GetBoardInfo(uint32_t* firmware_version, int32_t* board_model,
                                        char* text_a, size_t text_a_size, char* text_b,
                                        size_t text_b_size) const {
  CScopedLock lock(&stateLock_);
  // Fails only when no version has been read; null outputs are skipped.
  if (versionBlock_.firmwareVersion == 0) return false;
  if (firmware_version != nullptr) *firmware_version = versionBlock_.firmwareVersion;
  if (board_model != nullptr) *board_model = versionBlock_.boardModel;
  CopyBoardText(versionBlock_.textA, text_a, text_a_size);
  CopyBoardText(versionBlock_.textB, text_b, text_b_size);
  return true;
}

int CPhotonarchIMUThread::GetSensorType() const {
  uint32_t id = 0;
  if (!GetHardwareId(&id)) return kSensorTypeUnknown;
  const int type = static_cast<int>(id & 0xFF);
  // Example: id 0x0B01020B gives 11; 0x0B01020C has low byte 12 and gives 256; no id gives 257.
  return type < kSensorTypeCount ? type : kSensorTypeUnlisted;
}

void CPhotonarchIMUThread::ReadFirmwareVersion() {
  // The old text is captured before the block is cleared, so afterwards it can tell whether
  // anything changed.
  std::string old_text;
  const bool had_old = GetVersionString(&old_text);
  {
    CScopedLock lock(&stateLock_);
    // Clearing first means that while the read runs, and after it fails, every query reports no
    // version.
    versionBlock_ = DeviceVersionBlock();
  }
  bool read = false;
  DeviceVersionBlock block;
  if (IsReceiverLinkAlive()) {
    bool full = false;
    // A receiver skips report 19; the full report gets 2 tries, the short one 100.
    uint8_t bytes[DeviceVersionBlock::kSize] = {};
    // Counts include the report id byte.
    if (!IsReceiver() && device.GetFeatureReport(kFullVersionReport, bytes, sizeof(bytes), 2) >=
                             static_cast<int32_t>(DeviceVersionBlock::kSize)) {
      full = true;
      read = true;
    } else {
      std::memset(bytes, 0, sizeof(bytes));
      read = device.GetFeatureReport(kShortVersionReport, bytes, kShortVersionLength, 100) >=
             static_cast<int32_t>(kShortVersionLength);
    }
    if (read) {
      block = DeviceVersionBlock::FromBytes(bytes, full ? sizeof(bytes) : kShortVersionLength);
      // Example: firmware 1421947518 is one below the threshold, so its hardware id is zeroed and
      // GetSensorType gives 257.
      if (block.firmwareVersion < kFirmwareWithHardwareFields) {
        block.hardwareId = 0;
        block.lot = 0;
        block.fpgaWordA = 0;
        block.fpgaWordB = 0;
        block.bootloaderVersion = 0;
      }
    }
  }
  if (!read) {
    // On failure the block stays cleared; only a wired board prints the error.
    if (!IsReceiver()) {
      MessagePrintf("%s: ERROR: could not query version from quillon board.\n",
                    device.serial.c_str());
    }
    return;
  }
  std::string new_text;
  {
    CScopedLock lock(&stateLock_);
    versionBlock_ = block;
    if (!FormatVersionString(versionBlock_, vrcVersion_, radioVersion_, peripheralMcuVersion_,
                             &new_text)) {
      new_text = "Unknown";
    }
  }
  // The minimum-version check sits behind this return, so it fires only when the version text is
  // new.
  if (had_old && new_text == old_text) return;
  MessagePrintf("%s: Firmware Version %s\n", device.serial.c_str(), new_text.c_str());
  if (block.firmwareVersion < kMinimumFirmware) {
    MessagePrintf(
        "%s: ERROR: firmware does not meet minimum required version (%d). Please update "
        "device.\n",
        device.serial.c_str(), static_cast<int>(kMinimumFirmware));
    // The console refreshes the version from its own thread: the call is made as a pass makes
    // its calls, so that it ends before a disconnect of the listener's connection returns.
    UsbThread_RunAsPass([this] {
      if (ICallback* listener = callback.Get()) listener->OnError(kErrorFirmwareTooOld, 0, 0.0);
    });
  }
}

void CPhotonarchIMUThread::SetSyncDetectMode(int mode) {
  // The mode is kept so later ApplySyncDetectMode calls send it again.
  syncDetectMode_ = mode;
  ApplySyncDetectMode();
}

int CPhotonarchIMUThread::ApplySyncDetectMode() {
  if (!device.IsOpen()) return 0;
  const int mode = syncDetectMode_.load();
  if (IsReceiver()) {
    // Two setting entries {type, 16-bit value}: sync detection on, sync on beam on.
    const uint8_t settings[2 * kSettingEntrySize] = {
        kSyncDetectSetting, static_cast<uint8_t>(mode != 0), 0,
        kSyncOnBeamSetting, static_cast<uint8_t>(mode == 2), 0};
    return SendReceiverCommand(kWriteSettingsCommand, settings, sizeof(settings), 100);
  }
  // Mode 1 sends 1, mode 2 sends 3, any other value, such as 5, sends 0.
  const uint8_t value = mode == 1 ? 1 : mode == 2 ? 3 : 0;
  const uint8_t sync_mode[4] = {value, 0, 0, 0};
  const int32_t result = device.SendFeatureReport(kSyncModeReport, sync_mode, 4, 100);
  const uint8_t follow_up[4] = {3, 0, 0, 0};
  // One try only, and its result is ignored: the return value is report 4's.
  device.SendFeatureReport(kSyncModeFollowUpReport, follow_up, 4, 1);
  return result;
}

}  // namespace corvan
