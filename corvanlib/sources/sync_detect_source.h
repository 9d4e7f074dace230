#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "corvanlib/sources/photonarch_source.h"
#include "corvanlib/sync/base_ident_tracker.h"
#include "corvanlib/sync/disambiguation_options.h"
#include "corvanlib/sync/disambiguator.h"

namespace corvan {

// The data source both programs open: CPhotonarchSource's IMU samples and events, plus the
// device's optical input turned into base-station frames and BDX records by one disambiguator
// (or, in the "auto" mode, by the TDM and framer strategies side by side until the first base
// configuration shows which one fits). Frames of bases not yet identified get a serial from
// base identification as they are popped, or are dropped unless the caller asked for them.
//
// Auto mode switches to sync-on-beam when the receiver reports demodulated pulses at more
// than 400 per second, and restarts the TDM/framer pair once the sync-on-beam traffic stops
// (no channel sync for 11 s, or none within 2 s of the switch).
//
// Threads: as CPhotonarchSource. Every disambiguator call, and the timing state, are under
// the source's lock; the listeners run on the polling thread.
class CSwSyncDetectSource : public CPhotonarchSource {
 public:
  static constexpr int kSensorTypeNotYetAvailable = 257;
  static constexpr int kSensorTypeCount = 12;             // 0 to 11 are known sensor types
  static constexpr int32_t kEventBaseSerialChanged = 13;  // data: the channel's former serial

  // `mode` is a DisambiguationMode: 0, 1, 2 or 254 (auto). Of `options`, emitUnidentified is
  // applied here; every disambiguator gets a copy with it on. No disambiguator exists before
  // Start.
  CSwSyncDetectSource(const std::string& name, int32_t mode, const DisambiguationOptions& options);
  ~CSwSyncDetectSource() override;

  // Also resets the disambiguators and the timers; the auto mode's choice stays.
  void ClearImuQueue() override;
  // Does not sleep without a primary disambiguator, nor while it holds output.
  void WaitForData(int milliseconds) override;
  // The source's own lines first, then the primary's.
  bool PopMessage(std::string* message) override;
  // Replaced device and device events first; then a channel whose base serial changed (code
  // 13, data the old serial); then the primary's events.
  bool PopEvent(SourceEventRecord* event) override;
  // The primary's next frame, its serial filled in by base identification when the frame has
  // none. A frame whose base stays unknown is taken and dropped (false) unless the caller
  // asked for unidentified frames.
  bool PopFrame(OpticalFrame* frame) override;
  bool PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic) override;
  // The IMU time, held 20 ms back while the primary may still complete frames before it.
  double GetTime() override;
  std::string GetDisplayName() override;
  std::string GetStatsString() override;  // the primary's, and resets its counters
  // The primary's statistics text, its counters kept unless `reset`; empty without a primary.
  std::string GetStatsString(bool reset);
  // Zeroes the primary's counters; false when there is no primary.
  bool ResetStats();

  void OnImuSample(double time, double accel_x, double accel_y, double accel_z, double gyro_x,
                   double gyro_y, double gyro_z, unsigned flags) override;
  void OnError(int code, int data, double time) override;
  void OnOpticalSample(int sensor, double time, double width) override;
  void OnDemodPulses(double time, int count) override;
  void OnChannelSync(int channel, int a, int b, double time) override;
  void OnChannelHit(int channel, int sensor, double time) override;

 protected:
  void OnStart() override;  // a fresh start with new disambiguators
  void OnStop() override;   // the disambiguators go
  // Makes the disambiguator of a mode with the given options (null when none can be made).
  // Tests put their own strategies here.
  virtual IDisambiguator* NewDisambiguator(int32_t mode, const DisambiguationOptions& options,
                                           uint32_t sensorType);

 private:
  // All under the lock.
  void Restart(const char* reason);
  void SelectDisambiguator(int32_t mode);
  void ResetDisambiguators();
  void DeleteDisambiguators();
  void UpdateSensorType(IDisambiguator* disambiguator);
  void OnBaseConfigProvided(IDisambiguator* disambiguator);
  // The device's sensor type, or 257 while it is not known.
  int GetDeviceSensorType();
  // The sync-detect mode that the device runs with the asked mode.
  int AskedSyncDetectMode() const;

  // Device seconds, under the lock; 0 means none.
  double opticalMark = 0.0;  // the newest IMU time when optical input last arrived
  double flushDeadline = 0.0;
  double demodWindowStart = 0.0;
  int64_t demodCount = 0;  // summed from device counts: kept wide
  double keepAliveDeadline = 0.0;
  const int32_t mode;
  DisambiguationOptions options;        // emitUnidentified on
  const bool emitUnidentified;          // the caller's wish
  IDisambiguator* primary = nullptr;    // owned; under the lock
  IDisambiguator* alternate = nullptr;  // auto mode while undecided
  BaseIdentTracker identification;
  std::set<int32_t> conflictedChannels;
};

}  // namespace corvan
