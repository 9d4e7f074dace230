/*
 * Decodes the reports of a device's HID interface 1 on the polling thread. OnReport dispatches by
 * report id, holds data reports back until the IMU range modes are fetched, and turns wired IMU
 * reports into scaled samples for the IMU listener list; wireless reports go to their own
 * handlers. Keepalive and OnReport share counters and the keepalive period: a silent device is
 * poked quickly at first and then slowly, and the first report afterwards prints a summary. OnOpen
 * clears per-open state before running the open sequence, and OnClose notifies the listeners and
 * the registry.
 */
#include "corvanlib/devices/imu_thread.h"

#include <algorithm>
#include <limits>

#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/receiver_commands.h"
#include "corvanlib/devices/report_error_codes.h"
#include "corvanlib/platform/byte_order.h"
#include "corvanlib/platform/message_sink.h"

namespace corvan {
namespace {

// Smaller than any extended tick, so the first sample after a reset always passes the tick <=
// lastImuTick_ test.
constexpr int64_t kNoImuTick = std::numeric_limits<int64_t>::min();

constexpr uint8_t kImuReport = 0x20;
constexpr uint8_t kImuReportWithTick = 0x2A;
constexpr uint8_t kWirelessFrameReport = 0x23;
constexpr uint8_t kTwoWirelessFramesReport = 0x24;
constexpr uint8_t kWirelessDisconnectReport = 0x26;
constexpr uint8_t kWirelessTimedFrameReport = 0x27;

// 1 + 3 × 17 = 52.
constexpr int32_t kImuReportLength = 52;          // id and three 17-byte samples
constexpr int32_t kImuReportWithTickLength = 56;  // ... and a 32-bit tick at 52
// Each sample holds six 16-bit values at 0..11 (accel x, y, z, then gyro x, y, z), followed by the
// 32-bit device tick at 12.
constexpr int32_t kImuSampleSize = 17;
constexpr int32_t kImuSampleTickOffset = 12;

constexpr uint8_t kRangeModeReport = 1;
constexpr uint8_t kKeepaliveReport = 5;
constexpr size_t kKeepaliveLength = 52;

// Arrival latency of a wired IMU report, taken off its host time before the offset filter.
constexpr double kWiredImuLatencySeconds = 0.0009;

// A failed range-mode fetch holds the polling thread for up to 0.1 s: the next one waits this
// long, dropping the device's data reports meanwhile, so that other devices keep streaming.
constexpr double kRangeModeRetrySeconds = 1.0;

// Per count, by range mode: 2^(mode+1) g and 250 * 2^mode degrees per second over 32767.
constexpr double kAccelScale[4] = {0.0005985686819055757, 0.0011971373638111514,
                                   0.0023942747276223027, 0.0047885494552446055};
// Indexed by the range modes, which FetchRangeModes keeps within 0..3. Example: raw 16384 in accel
// mode 0 gives about 9.807 m/s², and raw 32767 in gyro mode 0 gives about 4.363 rad/s.
constexpr double kGyroScale[4] = {0.0001331621182893101, 0.0002663242365786202,
                                  0.0005326484731572404, 0.0010652969463144809};

// The disconnect report 0x26 is not listed, so it is handled even before the range modes are
// known.
bool IsDataReport(uint8_t id) {
  return id == kImuReport || id == kWirelessFrameReport || id == kTwoWirelessFramesReport ||
         id == kWirelessTimedFrameReport || id == kImuReportWithTick;
}

}  // namespace

bool IsReceiverProduct(uint32_t product_id) {
  // Only the low 16 bits are compared: 0x12102 matches 0x2102.
  const uint32_t product = product_id & 0xFFFF;
  return product == kReceiverProductId || product == kDongleProductId;
}

CPhotonarchIMUThread::CPhotonarchIMUThread(DeviceClock* clock, const char* serial,
                                           int32_t interface_number, uint32_t vendor_id,
                                           uint32_t product_id)
    : CPhotonarchThreadBase(clock, serial, interface_number, vendor_id, product_id),
      lastImuTick_(kNoImuTick) {}

CPhotonarchIMUThread::~CPhotonarchIMUThread() { Unregister(); }

void CPhotonarchIMUThread::OnReport(const uint8_t* report, int32_t length, double host_seconds,
                                    bool isLast) {
  // An empty report has no id to dispatch on.
  if (length < 1) return;
  // Every report restores the device type's short period; Keepalive lengthens it after a success
  // or after 100 failures.
  keepalivePeriod_ = IsReceiver() ? 0.05 : 0.01;
  // The first report after a run of keepalives prints how long the device was silent and the
  // keepalive counts, then clears them so the next silence starts fresh.
  if (failedKeepalives_ != 0 || succeededKeepalives_ != 0) {
    MessagePrintf("%s: Packet received after %.3fs, keepalive (%d/%d)\n", device.serial.c_str(),
                  host_seconds - lastDataReportHostSeconds_.load(), failedKeepalives_,
                  succeededKeepalives_);
    failedKeepalives_ = 0;
    succeededKeepalives_ = 0;
  }
  // A refused protocol-version request tries again as the receiver's reports come.
  if (IsReceiver()) AttemptProtocolVersionRequest();
  const uint8_t id = report[0];
  if (IsDataReport(id)) {
    lastDataReportHostSeconds_ = host_seconds;
    // Data reports are dropped until both modes are known, since samples cannot be scaled without
    // them.
    if (accelRangeMode_ == -1 || gyroRangeMode_ == -1) {
      // After a failed fetch, fetching waits one second of host time: a failure at 10.0 s drops
      // data reports until 11.0 s.
      if (rangeFetchFailedHostSeconds_ != 0.0 &&
          host_seconds - rangeFetchFailedHostSeconds_ < kRangeModeRetrySeconds) {
        return;
      }
      if (!FetchRangeModes()) {
        rangeFetchFailedHostSeconds_ = host_seconds;
        return;
      }
    }
  }
  switch (id) {
    case kImuReport:
      // Shorter reports are dropped without a message.
      if (length >= kImuReportLength) HandleImuReport(report, host_seconds, isLast);
      break;
    case kImuReportWithTick:
      if (length >= kImuReportWithTickLength) {
        // The trailing tick goes through the clock's extension before the samples' ticks do.
        clock->Extend(ReadU32(report + 52), 32);
        HandleImuReport(report, host_seconds, isLast);
      }
      break;
    case kWirelessFrameReport:
    case kTwoWirelessFramesReport:
      HandleWirelessFrames(report, length, host_seconds, isLast);
      break;
    case kWirelessTimedFrameReport:
      HandleWirelessFrameReport(report, length, host_seconds, isLast);
      break;
    case kWirelessDisconnectReport: HandleWirelessDisconnect(report, length); break;
    default: CountUnknownReport(report, length); break;
  }
}

bool CPhotonarchIMUThread::FetchRangeModes() {
  uint8_t modes[2] = {};
  // The count includes the report id byte, as every threshold of the HID layer does.
  const int32_t count = device.GetFeatureReport(kRangeModeReport, modes, sizeof(modes), 100);
  // On fewer than two bytes or a mode outside 0..3, both modes stay at -1 and the gate in OnReport
  // stays shut.
  if (count < 2 || modes[0] > 3 || modes[1] > 3) {
    MessagePrintf("%s: Unable to fetch gyro/accelerometer range modes from the device\n",
                  device.serial.c_str());
    return false;
  }
  // Byte 0 is the gyro mode, byte 1 the accel mode.
  gyroRangeMode_ = modes[0];
  accelRangeMode_ = modes[1];
  MessagePrintf(
      "%s: Successfully fetched gyro/accelerometer range modes from the device. "
      "GyroRangeMode:%d AccelRangeMode:%d\n",
      device.serial.c_str(), gyroRangeMode_, accelRangeMode_);
  return true;
}

void CPhotonarchIMUThread::HandleImuReport(const uint8_t* report, double host_seconds,
                                           bool isLast) {
  const uint8_t* samples = report + 1;
  // Extends a slot's 32-bit tick through the shared device clock. It is called twice per slot:
  // once for ordering and once for delivery.
  auto tick_of = [&](int index) {
    return clock->Extend(ReadU32(samples + index * kImuSampleSize + kImuSampleTickOffset), 32);
  };
  // The device fills its three slots round-robin: start with the oldest.
  int oldest = 0;
  int64_t oldest_tick = tick_of(0);
  for (int index = 1; index < 3; ++index) {
    const int64_t tick = tick_of(index);
    if (tick < oldest_tick) {
      oldest = index;
      oldest_tick = tick;
    }
  }
  // Without an earlier sample there is nothing a gap could be measured from.
  const bool first_since_reset = lastImuTick_ == kNoImuTick;
  int delivered = 0;
  for (int visit = 0; visit < 3; ++visit) {
    const int index = (oldest + visit) % 3;
    const int64_t tick = tick_of(index);
    // A slot at or before the last delivered tick was already delivered from an earlier report.
    if (tick <= lastImuTick_) continue;
    // Only the newest slot, and only in the last report of a batch, feeds the clock offset, with
    // the wired latency taken off its host time.
    if (visit == 2 && isLast) {
      clock->UpdateOffset(host_seconds - kWiredImuLatencySeconds,
                          static_cast<double>(tick) * kSecondsPerTick);
    }
    const uint8_t* sample = samples + index * kImuSampleSize;
    int16_t raw[6];
    for (int axis = 0; axis < 6; ++axis) raw[axis] = ReadI16(sample + 2 * axis);
    DeliverImuSample(raw, tick);
    ++delivered;
  }
  ICallback* listener = callback.Get();
  // All three slots new (say the last tick was 100 and the slots hold 101, 102, 103) reports
  // kErrorImuSamplesLost. lastImuTick_ advances only while IMU listeners exist; without them every
  // report counts as first.
  if (delivered == 3 && !first_since_reset && listener != nullptr) {
    listener->OnError(kErrorImuSamplesLost, 0, 0.0);
  }
}

void CPhotonarchIMUThread::DeliverImuSample(const int16_t raw[6], int64_t tick) {
  std::vector<ImuListener> listeners;
  {
    CScopedLock lock(&listLock_);
    // With no listeners, nothing is delivered and lastImuTick_ does not move.
    if (imuListeners_.empty()) return;
    lastImuTick_ = tick;
    // Checked again because this public method also takes wireless samples; the tick counts as
    // delivered even when nothing is scaled.
    if (accelRangeMode_ == -1 || gyroRangeMode_ == -1) return;
    listeners = imuListeners_;
  }
  unsigned flags = 0;
  for (int axis = 0; axis < 6; ++axis) {
    // Each axis at a raw limit sets its bit: gyro x at -32768 sets bit 3, giving flags 0x8.
    if (raw[axis] == 32767 || raw[axis] == -32768) flags |= 1u << axis;
  }
  const double accel = kAccelScale[accelRangeMode_];
  const double gyro = kGyroScale[gyroRangeMode_];
  const double time = static_cast<double>(tick) * kSecondsPerTick;
  // Outside the list lock: a listener may add or remove listeners.
  for (const ImuListener& listener : listeners) {
    listener.second->OnImuSample(time, raw[0] * accel, raw[1] * accel, raw[2] * accel,
                                 raw[3] * gyro, raw[4] * gyro, raw[5] * gyro, flags);
  }
}

void CPhotonarchIMUThread::AddImuCallback(const void* owner, IImuCallback* listener) {
  CScopedLock lock(&listLock_);
  // Duplicates are not checked, so a pair added twice is called twice per sample.
  imuListeners_.emplace_back(owner, listener);
}

void CPhotonarchIMUThread::RemoveImuCallbacks(const void* owner) {
  CScopedLock lock(&listLock_);
  imuListeners_.erase(std::remove_if(imuListeners_.begin(), imuListeners_.end(),
                                     [owner](const ImuListener& l) { return l.first == owner; }),
                      imuListeners_.end());
}

void CPhotonarchIMUThread::Keepalive() {
  const bool receiver = IsReceiver();
  int32_t result;
  if (receiver) {
    // A receiver gets a receiver command; any other device gets a zeroed 52-byte feature report 5.
    // Each is tried once.
    result = SendReceiverCommand(kKeepaliveCommand, nullptr, 0, 1);
  } else {
    const uint8_t zeros[kKeepaliveLength] = {};
    result = device.SendFeatureReport(kKeepaliveReport, zeros, sizeof(zeros), 1);
  }
  const bool succeeded = result >= 0;
  // Only the first keepalive after a report, and the first success after failures, print.
  if (succeededKeepalives_ == 0 && (succeeded || failedKeepalives_ == 0)) {
    MessagePrintf("%s: Triggered keepalive (%s)\n", device.serial.c_str(),
                  succeeded ? "succeeded" : "failed");
  }
  if (succeeded) {
    ++succeededKeepalives_;
  } else {
    ++failedKeepalives_;
  }
  // Retries every 10 ms while nothing has succeeded and fewer than 100 tries have failed; after a
  // success or the 100th failure, every 3 s for a receiver and 1 s otherwise. Trace: a first
  // failure prints and sets 0.01, and a later success prints once and sets the slow period.
  if (succeededKeepalives_ == 0 && failedKeepalives_ < 100) {
    keepalivePeriod_ = 0.01;
  } else {
    keepalivePeriod_ = receiver ? 3.0 : 1.0;
  }
}

void CPhotonarchIMUThread::OnStats(uint32_t, double) {}

void CPhotonarchIMUThread::OnOpen() {
  // Runs first, so nothing learned on an earlier open survives into this one.
  ResetState();
  {
    // What a receiver reports about itself and its radio comes again with its info reply.
    CScopedLock lock(&stateLock_);
    vrcVersion_ = 0;
    radioVersion_ = 0;
    peripheralMcuVersion_ = 0;
    protocolVersioning_ = false;
  }
  RunReceiverOpenExchange();
  ReadFirmwareVersion();
  // A failure only prints a warning; the open goes on.
  if (ApplySyncDetectMode() < 0) {
    MessagePrintf("%s: WARNING: Unable to set sync detect mode %d\n", device.serial.c_str(),
                  syncDetectMode_.load());
  }
  QueryReceiverInfo();  // links a paired device in the registry
  if (!IsReceiver()) LoadUserDataImage();
  // Bumped once the open sequence has run, and again by OnClose.
  DeviceRegistry_IncrementGeneration();
}

void CPhotonarchIMUThread::OnClose() {
  // Listeners hear of the close before a receiver's links are removed from the registry.
  if (ICallback* listener = callback.Get()) listener->OnError(kErrorDeviceClosed, 0, 0.0);
  if (IVrcCallback* listener = vrcCallback.Get()) listener->OnDisconnected(1);
  if (IsReceiver()) DeviceRegistry_UnregisterReceiverLinks(this);
  DeviceRegistry_IncrementGeneration();
}

void CPhotonarchIMUThread::ResetState() {
  {
    CScopedLock lock(&stateLock_);
    // versionBlock_ is read by other threads, so it is reset under stateLock_; the rest is
    // polling-thread state or atomic.
    versionBlock_ = DeviceVersionBlock();
  }
  accelRangeMode_ = -1;
  gyroRangeMode_ = -1;
  rangeFetchFailedHostSeconds_ = 0.0;
  clock->ResetOffset();
  // The next report counts as first, so the gap across a reopen raises no lost-samples error.
  lastImuTick_ = kNoImuTick;
  taggedDecoder_.Reset();
  sectionedDecoder_.Reset();
  protocolState_ = 0;
  CancelProtocolVersionRequest();
  protocolRequestHostSeconds_ = 0.0;
  lastLinkCheckHostSeconds_ = 0.0;
  linkCheckFailed_ = false;
  lastDataReportHostSeconds_ = 0.0;
  failedKeepalives_ = 0;
  succeededKeepalives_ = 0;
  // Back to the base period until the first report sets the device type's period.
  keepalivePeriod_ = 1.0;
}

bool CPhotonarchIMUThread::GetUserDataImage(std::vector<uint8_t>* image) {
  CScopedLock lock(&imageLock_);
  // Only state 2 (loaded) counts; a null image just asks whether the image loaded.
  if (imageState_ != 2) return false;
  if (image != nullptr) *image = userDataImage_;
  return true;
}

void ButtonMasksFromFlags(uint8_t flags, uint64_t* first, uint64_t* second) {
  struct Bit {
    int flag;
    int first;  // -1: none
    int second;
  };
  // Each entry maps one flag bit to a bit of each mask, with -1 meaning none; flag bit 7 has no
  // entry and is ignored. Example: flags 0x01 sets bit 33 in both masks, and 0x06 sets bit 32 in
  // both (bit 1 through first, bit 2 through second).
  static constexpr Bit kBits[] = {{0, 33, 33}, {1, 32, -1}, {2, -1, 32}, {3, 0, 0},
                                  {4, 2, 2},   {5, 1, 1},   {6, 35, 35}};
  uint64_t a = 0;
  uint64_t b = 0;
  for (const Bit& bit : kBits) {
    // Reads as (flags >> bit.flag) & 1, since shift binds tighter than &.
    if ((flags >> bit.flag & 1) == 0) continue;
    if (bit.first >= 0) a |= uint64_t{1} << bit.first;
    if (bit.second >= 0) b |= uint64_t{1} << bit.second;
  }
  if (first != nullptr) *first = a;
  if (second != nullptr) *second = b;
}

}  // namespace corvan
