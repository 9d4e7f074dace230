/*
 * Turns the device connection's optical, demodulation and channel callbacks into base-station
 * frames by feeding them to one or two disambiguator strategies under the source's lock. Restart
 * builds the strategies, with TDM as primary and framer as alternate in auto mode.
 * SelectDisambiguator narrows them to one when a base configuration is decoded or a high demod
 * rate calls for sync-on-beam. The IMU listener advances the strategies while optical input is
 * quiet and restarts auto mode when sync-on-beam traffic lapses. Popped frames pass through base
 * identification, which fills missing serials and reports serial changes as events.
 */
#include "corvanlib/sources/sync_detect_source.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/report_error_codes.h"
#include "corvanlib/records/model_kind.h"
#include "corvanlib/sync/disambiguation_mode.h"

namespace corvan {
namespace {

// Device seconds.
constexpr double kFlushLagSeconds = 0.02;  // input this old is taken as complete
// Least spacing between IMU-driven Advance calls: after advancing at IMU time t, the next one
// waits until a sample later than t + 0.05.
constexpr double kFlushSpacingSeconds = 0.05;
// Length of the window over which demod pulse counts are summed before a rate is judged.
constexpr double kDemodWindowSeconds = 0.05;
// A window that closes later than this after its start is not judged, since its rate would be
// averaged over a gap.
constexpr double kDemodWindowLimitSeconds = 0.1;
constexpr double kDemodRateForSyncOnBeam = 400.0;  // pulses per second
constexpr double kSyncOnBeamFirstKeepAliveSeconds = 2.0;
constexpr double kSyncOnBeamKeepAliveSeconds = 11.0;

// The attribute lets the compiler check the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Longer output is cut to 255 characters; vsnprintf still ends the buffer with a NUL.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

const char* ModeNameOf(IDisambiguator* disambiguator) {
  return disambiguator != nullptr ? DisambiguationModeName(disambiguator->GetMode()) : "none";
}

// The device's sync-detect mode for a strategy: sync-on-beam needs the receiver's demodulation.
int SyncDetectModeFor(int32_t mode, const DisambiguationOptions& options) {
  // Only sync-on-beam asks the device for sync detection: 2 with calibration, 1 without; every
  // other mode, auto included, gives 0.
  if (mode != kDisambiguationSyncOnBeam) return 0;
  return options.cal != 0 ? 2 : 1;
}

}  // namespace

CSwSyncDetectSource::CSwSyncDetectSource(const std::string& name, int32_t mode,
                                         const DisambiguationOptions& options)
    : CPhotonarchSource(name),
      mode(mode),
      options(options),
      emitUnidentified(options.emitUnidentified),
      identification(SharedPulseHistory::Get()) {
  // Identification needs every frame; this source drops the unidentified ones itself.
  this->options.emitUnidentified = true;
  // The mode given here follows the constructed mode; Restart and SelectDisambiguator set it again
  // as the strategy changes.
  connection.SetOpticalCallback(this, AskedSyncDetectMode());
}

CSwSyncDetectSource::~CSwSyncDetectSource() {
  // First of all: the polling thread may be inside one of this object's listeners.
  ChangeConnection(false);
  // Runs only after the connection is dropped, so no listener can still be using a strategy being
  // destroyed.
  DeleteDisambiguators();
}

int CSwSyncDetectSource::AskedSyncDetectMode() const { return SyncDetectModeFor(mode, options); }

IDisambiguator* CSwSyncDetectSource::NewDisambiguator(int32_t mode,
                                                      const DisambiguationOptions& options,
                                                      uint32_t sensorType) {
  // The strategy is handed the address of the options passed in, which here is always the source's
  // own copy.
  return CreateDisambiguator(mode, &options, sensorType);
}

int CSwSyncDetectSource::GetDeviceSensorType() {
  // Also asked on the polling thread, where the registry's readiness check would take the
  // device-lifetime lock inside the polling thread's (the reverse of the lock order). The
  // entry's report threads live while this source holds the entry, so they are read directly.
  SharedDeviceEntry* entry = connection.Entry();
  // The type stays unknown until the IMU thread exists and is open and, when there is an optical
  // thread, until that one is open too.
  if (entry == nullptr || entry->imuThread == nullptr) return kSensorTypeNotYetAvailable;
  if (!entry->imuThread->device.IsOpen()) return kSensorTypeNotYetAvailable;
  if (entry->opticalThread != nullptr && !entry->opticalThread->device.IsOpen()) {
    return kSensorTypeNotYetAvailable;
  }
  return entry->imuThread->GetSensorType();
}

void CSwSyncDetectSource::OnStart() { Restart("Start"); }

void CSwSyncDetectSource::OnStop() { DeleteDisambiguators(); }

void CSwSyncDetectSource::Restart(const char* reason) {
  // Restart and the helpers it calls each take this lock again, and it is also called from
  // OnImuSample with the lock held, so the lock has to allow reentry.
  CScopedLock guard(&lock);
  DeleteDisambiguators();
  // Both pointers are null by now, so this only clears the timers and the conflicted-channel set.
  ResetDisambiguators();
  identification.Restart();  // the new strategies number their channels from the start
  const int sensor_type = GetDeviceSensorType();
  // Either creation may return null; a null alternate makes the source behave as a single-strategy
  // one from the start.
  if (mode == kDisambiguationAuto) {
    primary = NewDisambiguator(kDisambiguationTdm, options, sensor_type);
    alternate = NewDisambiguator(kDisambiguationFramer, options, sensor_type);
  } else {
    primary = NewDisambiguator(mode, options, sensor_type);
  }
  // Uses the constructed mode, so an auto source restarted after sync-on-beam puts the device back
  // to mode 0.
  SetOpticalMode(AskedSyncDetectMode());
  PushMessage(Format("SwSyncDetect %s, primary: %s, alt: %s.  SensorType %d\n", reason,
                     ModeNameOf(primary), ModeNameOf(alternate), sensor_type));
  if (sensor_type == kSensorTypeNotYetAvailable) {
    PushMessage("Warning: TDM sensorType NotYetAvailable\n");
  } else if (sensor_type >= kSensorTypeCount) {
    PushMessage("Warning: TDM unknown sensorType\n");
  }
}

// Keeps the strategies and any auto selection; only their internal state and this source's timing
// state go back to the start.
void CSwSyncDetectSource::ResetDisambiguators() {
  CScopedLock guard(&lock);
  if (primary != nullptr) primary->Reset();
  if (alternate != nullptr) alternate->Reset();
  opticalMark = 0.0;
  flushDeadline = 0.0;
  demodWindowStart = 0.0;
  demodCount = 0;
  keepAliveDeadline = 0.0;
  conflictedChannels.clear();
}

void CSwSyncDetectSource::DeleteDisambiguators() {
  CScopedLock guard(&lock);
  DestroyDisambiguator(primary);
  DestroyDisambiguator(alternate);
  primary = nullptr;
  alternate = nullptr;
}

// Keeps whichever existing strategy already has the selected mode and makes it the primary. With
// TDM primary and framer alternate, selecting framer destroys the TDM and swaps, leaving framer as
// primary and no alternate. Selecting sync-on-beam destroys both and creates a new one.
void CSwSyncDetectSource::SelectDisambiguator(int32_t selected) {
  CScopedLock guard(&lock);
  if (primary != nullptr && primary->GetMode() != selected) {
    DestroyDisambiguator(primary);
    primary = nullptr;
  }
  if (alternate != nullptr && alternate->GetMode() != selected) {
    DestroyDisambiguator(alternate);
    alternate = nullptr;
  }
  if (alternate != nullptr) std::swap(primary, alternate);
  if (primary == nullptr) {
    primary = NewDisambiguator(selected, options, GetDeviceSensorType());
    // Identification restarts only for a newly created strategy; a kept one goes on with its
    // channel numbering.
    identification.Restart();
  }
  // When creation failed the device keeps its previous sync-detect mode.
  if (primary != nullptr) SetOpticalMode(SyncDetectModeFor(primary->GetMode(), options));
  PushMessage(Format("SwSyncDetect selected %s\n", ModeNameOf(primary)));
}

// Acts only on strategies created while the sensor type was unknown; once a type is set, later
// calls return at once.
void CSwSyncDetectSource::UpdateSensorType(IDisambiguator* disambiguator) {
  if (disambiguator == nullptr ||
      disambiguator->GetSensorType() != static_cast<uint32_t>(kSensorTypeNotYetAvailable)) {
    return;
  }
  const int sensor_type = GetDeviceSensorType();
  if (sensor_type == kSensorTypeNotYetAvailable) return;
  disambiguator->SetSensorType(static_cast<uint32_t>(sensor_type));
  if (sensor_type < kSensorTypeCount) {
    PushMessage(Format("TDM sensorType changed to: %d\n", sensor_type));
  } else {
    PushMessage(Format("Warning: TDM sensorType changed to unknown type: %d\n", sensor_type));
  }
}

// SelectDisambiguator may destroy `reporter`, so callers must not use that pointer after this
// returns.
void CSwSyncDetectSource::OnBaseConfigProvided(IDisambiguator* reporter) {
  const BaseStationInfo* config = reporter->GetBaseConfig();
  if (config == nullptr) return;
  // Model kind 1 counts as a two-rotor base; every other kind counts as one rotor.
  const int rotors = ModelKindFromModelId(config->modelId) == 1 ? 2 : 1;
  const int32_t reporter_mode = reporter->GetMode();
  PushMessage(Format("%s disambiguator provided base configuration. Rotor count: %d\n",
                     DisambiguationModeName(reporter_mode), rotors));
  int32_t keep = reporter_mode;
  if (rotors == 2) {
    // Two-rotor bases are TDM's, whichever strategy decoded them first.
    const bool have_tdm = (primary != nullptr && primary->GetMode() == kDisambiguationTdm) ||
                          (alternate != nullptr && alternate->GetMode() == kDisambiguationTdm);
    if (have_tdm) keep = kDisambiguationTdm;
  }
  SelectDisambiguator(keep);
}

void CSwSyncDetectSource::ClearImuQueue() {
  // Runs before the base queue is cleared, so strategies and timers restart together with the IMU
  // queue.
  ResetDisambiguators();
  CPhotonarchSource::ClearImuQueue();
}

void CSwSyncDetectSource::WaitForData(int milliseconds) {
  // Asked before the lock: the registry's locks come first in the lock order.
  if (connection.HasChanged()) return;
  CScopedLock guard(&lock);
  if (HasQueuedData() || primary == nullptr || primary->HasOutput()) return;
  // Releases the lock while waiting; OnOpticalSample wakes it when the primary has output,
  // otherwise it times out.
  Sync_SleepConditionVariable(&dataReady, &lock, static_cast<uint32_t>(milliseconds));
}

bool CSwSyncDetectSource::PopMessage(std::string* message) {
  if (CPhotonarchSource::PopMessage(message)) return true;
  CScopedLock guard(&lock);
  return primary != nullptr && primary->PopMessage(message);
}

bool CSwSyncDetectSource::PopEvent(SourceEventRecord* event) {
  if (CPhotonarchSource::PopEvent(event)) return true;
  CScopedLock guard(&lock);
  uint32_t former_serial = 0;
  // A serial change is reported ahead of the primary's events; it is consumed even when `event` is
  // null.
  if (identification.PopEvent(&former_serial)) {
    if (event != nullptr) {
      event->code = kEventBaseSerialChanged;
      // Stamped with the device time of the pop, not of the change itself.
      event->time = DeviceTimeNow();
      event->data = static_cast<int32_t>(former_serial);
    }
    return true;
  }
  return primary != nullptr && primary->PopEvent(event);
}

bool CSwSyncDetectSource::PopFrame(OpticalFrame* out) {
  CScopedLock guard(&lock);
  if (primary == nullptr) return false;
  OpticalFrame frame;
  if (!primary->PopFrame(&frame)) return false;
  // Host time is the frame's device sync time shifted by the clock's offset.
  const double host_time = frame.left_sync_time + GetClock()->Offset();
  identification.OnFrame(frame.unique_base_id, frame.serial_number, frame.left_sync_time, host_time,
                         frame.sync_width, frame.bdxIndex, frame.bdxBit);
  if (frame.serial_number == 0) {
    frame.serial_number = identification.ResolveSerial(frame.unique_base_id);
  }
  // The frame is consumed either way, so a false here does not mean the primary's queue is empty.
  if (frame.serial_number == 0 && !emitUnidentified) return false;
  if (out != nullptr) *out = std::move(frame);
  return true;
}

bool CSwSyncDetectSource::PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic) {
  CScopedLock guard(&lock);
  return primary != nullptr && primary->PopBdx(info, dynamic);
}

double CSwSyncDetectSource::GetTime() {
  CScopedLock guard(&lock);
  const double imu_time = CPhotonarchSource::GetTime();
  if (primary == nullptr) return imu_time;
  const double final_time = primary->GetTime();
  // Example: IMU time 10.00 with the primary at 10.01 gives 9.98; with the primary at 9.50 the
  // result is 9.50.
  return final_time > imu_time ? imu_time - kFlushLagSeconds : final_time;
}

std::string CSwSyncDetectSource::GetDisplayName() {
  CScopedLock guard(&lock);
  std::string text = DisambiguationModeName(mode);
  text += " disambiguator";
  // The selection is shown only once auto has settled on one strategy other than the constructed
  // mode.
  if (primary != nullptr && alternate == nullptr && primary->GetMode() != mode) {
    text += " (selected ";
    text += DisambiguationModeName(primary->GetMode());
    text += ")";
  }
  if (options.rightSync) text += " (right sync)";
  if (options.cal != 0) text += " (cal)";
  return text;
}

std::string CSwSyncDetectSource::GetStatsString() { return GetStatsString(true); }

std::string CSwSyncDetectSource::GetStatsString(bool reset) {
  CScopedLock guard(&lock);
  return primary != nullptr ? primary->GetStatsString(reset) : std::string();
}

bool CSwSyncDetectSource::ResetStats() {
  CScopedLock guard(&lock);
  if (primary == nullptr) return false;
  // Resets the counters without reading them.
  primary->GetStats(nullptr, true);
  return true;
}

void CSwSyncDetectSource::OnImuSample(double time, double accel_x, double accel_y, double accel_z,
                                      double gyro_x, double gyro_y, double gyro_z, unsigned flags) {
  bool optical_since_last;
  {
    CScopedLock guard(&lock);
    // The optical listeners copy newestImuTime into opticalMark, so equality means optical input
    // arrived since the last IMU sample; it is read before the base class handles this sample.
    optical_since_last = newestImuTime == opticalMark;
  }
  CPhotonarchSource::OnImuSample(time, accel_x, accel_y, accel_z, gyro_x, gyro_y, gyro_z, flags);
  CScopedLock guard(&lock);
  // With no optical input, the IMU clock tells the disambiguators how far time has got.
  if (!optical_since_last && (flushDeadline == 0.0 || flushDeadline < time)) {
    // With optical input inside the last 20 ms nothing advances, yet the deadline is still pushed
    // out.
    if (time > opticalMark + kFlushLagSeconds) {
      if (primary != nullptr) primary->Advance(time - kFlushLagSeconds);
      if (alternate != nullptr) alternate->Advance(time - kFlushLagSeconds);
    }
    flushDeadline = time + kFlushSpacingSeconds;
  }
  // Only an auto source running sync-on-beam restarts; Restart brings back the TDM/framer pair.
  if (mode == kDisambiguationAuto && keepAliveDeadline != 0.0 && keepAliveDeadline < time &&
      primary != nullptr && primary->GetMode() == kDisambiguationSyncOnBeam) {
    Restart("Restart");
  }
}

void CSwSyncDetectSource::OnError(int code, int data, double time) {
  CPhotonarchSource::OnError(code, data, time);
  if (code != kErrorChannelConflict) return;
  CScopedLock guard(&lock);
  // Warns once per channel; the set is emptied by ResetDisambiguators.
  if (conflictedChannels.insert(data).second) {
    PushMessage(Format("WARNING: Saw sync on beam channel conflict on ch %d\n", data));
  }
}

void CSwSyncDetectSource::OnOpticalSample(int sensor, double time, double width) {
  bool has_output = false;
  {
    CScopedLock guard(&lock);
    if (primary == nullptr) return;
    // Marks optical arrival for OnImuSample's check.
    opticalMark = newestImuTime;
    IDisambiguator* fed = nullptr;
    // The alternate is fed first, so a base configuration it decodes can reselect the strategies
    // before the primary sees the hit.
    if (alternate != nullptr) {
      fed = alternate;
      UpdateSensorType(alternate);
      const uint32_t result =
          alternate->ProcessSensorHit(static_cast<uint32_t>(sensor), time, width);
      if ((result & kDisambiguatorBaseConfigDecoded) != 0) OnBaseConfigProvided(alternate);
    }
    // The choice above may have replaced the primary, or left none when creation failed; a
    // primary that is the alternate just fed has had this hit.
    if (primary != nullptr && primary != fed) {
      UpdateSensorType(primary);
      const uint32_t result = primary->ProcessSensorHit(static_cast<uint32_t>(sensor), time, width);
      // A primary's decoded configuration leads to a selection only while an alternate exists,
      // that is, while auto is still undecided.
      if ((result & kDisambiguatorBaseConfigDecoded) != 0 && alternate != nullptr) {
        OnBaseConfigProvided(primary);
      }
    }
    has_output = primary != nullptr && primary->HasOutput();
  }
  // The wake happens after the lock is released.
  if (has_output) Sync_WakeConditionVariable(&dataReady);
}

void CSwSyncDetectSource::OnDemodPulses(double time, int count) {
  CScopedLock guard(&lock);
  if (mode != kDisambiguationAuto) return;
  // Demod rates matter only to an auto source that is not already on sync-on-beam.
  if (primary != nullptr && primary->GetMode() == kDisambiguationSyncOnBeam) return;
  // Opens a window when there is none or when time has gone backwards.
  if (demodWindowStart == 0.0 || time < demodWindowStart) {
    demodWindowStart = time;
    demodCount = count;
    return;
  }
  if (time <= demodWindowStart + kDemodWindowSeconds) {
    demodCount += count;
    return;
  }
  // The report that closes the window is not counted in its rate. Example: 30 pulses from a window
  // start, closed by a report 0.06 s later, give 500/s, above 400 and inside 0.1 s, so
  // sync-on-beam is selected.
  const double elapsed = time - demodWindowStart;
  const double rate = static_cast<double>(demodCount) / elapsed;
  if (elapsed < kDemodWindowLimitSeconds && rate > kDemodRateForSyncOnBeam) {
    PushMessage(Format("Saw demod rate %.0f/s, enabling Sync on Beam\n", rate));
    SelectDisambiguator(kDisambiguationSyncOnBeam);
    // Sync-on-beam must see a channel sync within 2 s; each one then extends the deadline to 11 s.
    keepAliveDeadline = time + kSyncOnBeamFirstKeepAliveSeconds;
    return;
  }
  // A window judged too slow or too long starts over from this report's count.
  demodWindowStart = time;
  demodCount = count;
}

void CSwSyncDetectSource::OnChannelSync(int channel, int a, int b, double time) {
  CScopedLock guard(&lock);
  if (primary == nullptr) return;
  UpdateSensorType(primary);
  primary->ProcessChannelSync(static_cast<uint32_t>(channel), static_cast<uint32_t>(a),
                              static_cast<uint32_t>(b), time);
  // Channel input counts as optical input, so the IMU listener does not advance the strategies
  // past it.
  opticalMark = newestImuTime;
  keepAliveDeadline = time + kSyncOnBeamKeepAliveSeconds;
}

void CSwSyncDetectSource::OnChannelHit(int channel, int sensor, double time) {
  CScopedLock guard(&lock);
  if (primary == nullptr) return;
  UpdateSensorType(primary);
  primary->ProcessChannelHit(static_cast<uint32_t>(channel), static_cast<uint32_t>(sensor), time);
  opticalMark = newestImuTime;
}

}  // namespace corvan
