// The receiver side of the IMU report thread: its wireless reports, the command channel on
// feature report 255, the link check and the controller commands.
#include <algorithm>
#include <cstring>

#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/receiver_commands.h"
#include "corvanlib/devices/report_error_codes.h"
#include "corvanlib/platform/byte_order.h"
#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/message_sink.h"

namespace corvan {
namespace {

// A single-frame report is the id byte plus one frame, a two-frame report (id 0x24) the id byte
// plus two.
constexpr size_t kFrameSize = kWirelessFrameSize;
constexpr int32_t kOneFrameReportLength = 1 + kFrameSize;
constexpr int32_t kTwoFrameReportLength = 1 + 2 * kFrameSize;
constexpr int32_t kTimedFrameReportLength = 45;  // ... up to the 32-bit C at 41

// Arrival latency of a wireless frame, and the extra age of the older frame of a pair.
constexpr double kWirelessLatencySeconds = 0.0044;
constexpr double kOlderFrameSeconds = 0.0015;

// Data younger than kLinkCheckSeconds proves the link; otherwise at most one link check goes out
// per interval.
constexpr double kLinkCheckSeconds = 0.1;
// Each disconnect pushes the window end 30 s further; an end more than 60 s past now takes three
// disconnects close together.
constexpr double kDisconnectWindowSeconds = 30.0;
constexpr double kRepeatedDisconnectSeconds = 60.0;
// Radio versions strictly below this, on board model 3, qualify for kErrorRepeatedDisconnects.
constexpr uint32_t kRadioVersionWithStableLink = 1518226597;
constexpr int32_t kBoardModelWithRadioIssue = 3;

}  // namespace

int32_t CPhotonarchIMUThread::SendReceiverCommand(uint8_t code, const uint8_t* payload,
                                                  size_t length, int32_t tries) {
  // Forwards to the free function of the same name on this thread's device.
  return corvan::SendReceiverCommand(&device, code, payload, length, tries);
}

void CPhotonarchIMUThread::HandleWirelessFrames(const uint8_t* report, int32_t length,
                                                double host_seconds, bool isLast) {
  const bool two_frames = report[0] == 0x24;
  // Short reports are ignored without touching the clock.
  if (length < (two_frames ? kTwoFrameReportLength : kOneFrameReportLength)) return;
  int64_t tick = 0;
  bool have_tick = DecodeWirelessFrame(report + 1, &tick);
  if (two_frames) {
    int64_t second_tick = 0;
    if (DecodeWirelessFrame(report + 1 + kFrameSize, &second_tick)) {
      tick = second_tick;
      have_tick = true;
    } else if (have_tick) {
      host_seconds -= kOlderFrameSeconds;
    }
  }
  if (have_tick && isLast) {
    clock->UpdateOffset(host_seconds - kWirelessLatencySeconds,
                        static_cast<double>(tick) * kSecondsPerTick);
  }
}

void CPhotonarchIMUThread::HandleWirelessFrameReport(const uint8_t* report, int32_t length,
                                                     double host_seconds, bool isLast) {
  if (length < kTimedFrameReportLength) return;
  const uint32_t a = ReadU32(report + 33);
  const uint32_t b = ReadU32(report + 37);
  const uint32_t c = ReadU32(report + 41);
  // Unsigned arithmetic wraps modulo 2^32: A = 10, B = 4, C = 5 gives 6 * 48 + 5 = 293; A = 0, B =
  // 1, C = 48 gives 0.
  clock->Extend((a - b) * 48u + c, 32);
  // Byte 30 zero means no frame; otherwise bytes 1 on are rebuilt under id 0x23, not 0x24, so
  // HandleWirelessFrames takes its one-frame path.
  if (report[30] == 0) return;
  uint8_t as_single_frame[kOneFrameReportLength] = {0x23};
  std::memcpy(as_single_frame + 1, report + 1, kFrameSize);
  HandleWirelessFrames(as_single_frame, kOneFrameReportLength, host_seconds, isLast);
}

void CPhotonarchIMUThread::HandleWirelessDisconnect(const uint8_t* report, int32_t length) {
  // Only a second byte of 1 is a disconnect; {0x26, 0} is ignored.
  if (length < 2 || report[1] != 1) return;
  MessagePrintf("%s: Wireless controller %s disconnected\n", device.serial.c_str(),
                GetLinkedSerial().c_str());
  const double now = HostClock_GetSeconds();
  // Worked: three disconnects fed back to back at time t give ends near t+30, t+60 and t+90; only
  // the third is more than 60 s ahead, so kErrorRepeatedDisconnects precedes the third
  // kErrorWirelessDisconnect.
  disconnectWindowEnd_ = std::max(now, disconnectWindowEnd_) + kDisconnectWindowSeconds;
  ICallback* listener = callback.Get();
  if (listener != nullptr) {
    uint32_t radio_version = 0;
    const DeviceVersionBlock block = GetVersionBlock();
    // Old radio firmware on this board drops the link over and over; three disconnects in
    // quick succession say so.
    if (GetRadioVersion(&radio_version) && radio_version < kRadioVersionWithStableLink &&
        block.firmwareVersion != 0 && block.boardModel == kBoardModelWithRadioIssue &&
        disconnectWindowEnd_ - now > kRepeatedDisconnectSeconds) {
      listener->OnError(kErrorRepeatedDisconnects, 0, 0.0);
    }
    listener->OnError(kErrorWirelessDisconnect, 0, 0.0);
  }
  // The vrc listener and the registry hear of the loss after the error listener.
  if (IVrcCallback* vrc = vrcCallback.Get()) vrc->OnDisconnected(1);
  DeviceRegistry_UnregisterReceiverLinks(this);
  // The receiver board itself stays: its version block, which the check above and the sensor
  // type read, survives the reset until the next open reads it again.
  const DeviceVersionBlock board = GetVersionBlock();
  // ResetState runs without stateLock_ held; the saved block is then written back and the linked
  // serial cleared under it.
  ResetState();
  CScopedLock lock(&stateLock_);
  linkedSerial_.clear();
  versionBlock_ = board;
}

std::string CPhotonarchIMUThread::GetLinkedSerial() const {
  CScopedLock lock(&stateLock_);
  return linkedSerial_;
}

bool CPhotonarchIMUThread::IsReceiverLinkAlive() {
  if (!device.IsOpen()) return false;
  if (!IsReceiver()) return true;
  const double now = HostClock_GetSeconds();
  const double last_data = lastDataReportHostSeconds_.load();
  // Zero timestamps mean no data or no check yet.
  if (last_data != 0.0 && now - last_data < kLinkCheckSeconds) return true;
  const double last_check = lastLinkCheckHostSeconds_.load();
  if (last_check == 0.0 || now - last_check >= kLinkCheckSeconds) {
    // The answer is whether the last check's send failed.
    linkCheckFailed_ = SendReceiverCommand(kLinkCheckCommand, nullptr, 0, 1) < 0;
    lastLinkCheckHostSeconds_ = now;
  }
  return linkCheckFailed_.load();
}

bool CPhotonarchIMUThread::SendControllerCommand(const uint8_t* command, size_t length,
                                                 int32_t tries) {
  // The command is zero-padded to kReceiverCommandSize; success means SendFeatureReport returned
  // 0.
  if (!IsReceiver() || !device.IsOpen() || length > kReceiverCommandSize) return false;
  uint8_t report[kReceiverCommandSize] = {};
  std::memcpy(report, command, length);
  return device.SendFeatureReport(kReceiverCommandReport, report, sizeof(report), tries) == 0;
}

bool CPhotonarchIMUThread::GetVrcVersion(uint32_t* version) {
  CScopedLock lock(&stateLock_);
  // Each version getter writes the stored value, zero included, and returns whether it is nonzero.
  if (version != nullptr) *version = vrcVersion_;
  return vrcVersion_ != 0;
}

bool CPhotonarchIMUThread::GetRadioVersion(uint32_t* version) {
  CScopedLock lock(&stateLock_);
  if (version != nullptr) *version = radioVersion_;
  return radioVersion_ != 0;
}

bool CPhotonarchIMUThread::GetPeripheralMcuVersion(uint32_t* version) {
  CScopedLock lock(&stateLock_);
  if (version != nullptr) *version = peripheralMcuVersion_;
  return peripheralMcuVersion_ != 0;
}

}  // namespace corvan
