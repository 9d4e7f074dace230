#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/device_config.h"
#include "corvanlib/sources/data_source.h"
#include "corvanlib/sync/disambiguation_options.h"
#include "pxcalib/driver/wait_reporter.h"

namespace corvan {

// Makes a tracked object's data source: (device name, mode string, options) -> source, null
// when the mode is refused. The default is the library's sync-detect source.
using PhotonarchSourceFactory = std::function<std::unique_ptr<IPhotonarchSource>(
    const std::string& name, const std::string& mode, DisambiguationOptions* options)>;
PhotonarchSourceFactory DefaultSourceFactory();

// Thrown by a poll when a device error ends the capture (checkErrors). It unwinds to the
// program's entry, which returns 1 once the capture objects, and with them the sources and
// their threads, are gone; no result file is written on the way.
class DeviceErrorExit : public std::runtime_error {
 public:
  DeviceErrorExit() : std::runtime_error("device error during a capture") {}
};

// One opened tracked device during a capture: owns its data source, keeps the base-station
// configurations the source decodes (or the preloaded one) and drains everything the source
// queues. Main thread only.
class CTrackedObjectSession {
 public:
  static constexpr int kFramesPerPoll = 10;
  static constexpr int kFrameQueueCapacity = 240;

  CTrackedObjectSession(const DeviceConfig& config, const std::string& disambiguation,
                        const PhotonarchSourceFactory& factory = DefaultSourceFactory());
  ~CTrackedObjectSession();
  CTrackedObjectSession(const CTrackedObjectSession&) = delete;
  CTrackedObjectSession& operator=(const CTrackedObjectSession&) = delete;

  // Opens the source and waits up to about a second for the connection. False without a
  // source (the factory refused the mode), so that nothing polls a device that is not there.
  bool Start();
  // Drains the source once: events, IMU samples, base configurations, at most kFramesPerPoll
  // frames of identified bases, text lines. Every output may be null. Throws DeviceErrorExit
  // after an error event's message when checkErrors is set.
  void Poll(std::vector<OpticalFrame>* frames, std::vector<ImuSampleRecord>* imu, bool* hadEvent,
            bool* hadBdx);
  // Polls until a poll brings no frame, event or base configuration; the frames are dropped.
  void Flush();
  // Keeps a newly seen base; false for a base beyond numBases (the error printed once).
  bool AddBaseConfig(const BaseStationInfo& info);
  // Until numBases configurations are held; no time limit, but a line every so often that says
  // what is missing. `interrupted`, when given, is asked before every poll and ends the wait
  // early by returning true. True once the bases are held.
  bool WaitForBaseConfigs(const std::function<bool()>& interrupted = nullptr);
  // " <serial>: " and the formatted text on standard output.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The clock of this device's waits; it hears of every line the tracked object prints. A
  // capture of several devices shares one among them, as they share the console.
  WaitReporter& waits() { return *waits_; }
  void ShareWaits(std::shared_ptr<WaitReporter> waits) { waits_ = std::move(waits); }
  // A wait for base configurations begins: for those still missing, or, after a base moved
  // (`newRecord`), for the next record of any base.
  void BeginBaseWait(bool newRecord);
  // What a poll during that wait brought: a frame of an awaited base shows its sync is heard
  // (Poll itself notes frames of bases not yet identified).
  void NoteBaseWaitFrames(const std::vector<OpticalFrame>& frames);
  // The line that says what the base wait still lacks, and for how long.
  void PrintBaseWaitLine();
  // While the device is gone (a device error was ignored) and not yet opened again, the line
  // that waits for it, in place of any other waiting line: true when printed.
  bool PrintDeviceWaitLine();
  // `text` as a line of its own, after the prefix: a waiting line.
  void PrintWaitingLine(const std::string& text);

  IPhotonarchSource* source() const { return source_.get(); }
  const DeviceConfig& config() const { return config_; }
  const std::vector<BaseStationInfo>& capturedBases() const { return bases_; }

  bool checkErrors = true;
  int32_t numBases = 1;

 private:
  // " <serial>: " and `text`.
  void Print(const std::string& text);
  bool Holds(uint32_t serial) const;

  DeviceConfig config_;
  std::string disambiguation_;
  std::unique_ptr<IPhotonarchSource> source_;
  std::vector<BaseStationInfo> bases_;
  std::shared_ptr<WaitReporter> waits_ = std::make_shared<WaitReporter>();
  bool newRecordWait_ = false;
  uint32_t heardBase_ = 0;  // a base whose sync the base wait has heard; 0: none yet
  bool unidentifiedHeard_ = false;  // the sync of a base not yet identified, since then
  bool deviceGone_ = false;         // failed; cleared once the source is connected again
};

}  // namespace corvan
