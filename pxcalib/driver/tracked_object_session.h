#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/device_config.h"
#include "corvanlib/sources/data_source.h"
#include "corvanlib/sync/disambiguation_options.h"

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
  // Until numBases configurations are held; no time limit. `interrupted`, when given, is asked
  // before every poll and ends the wait early by returning true. True once the bases are held.
  bool WaitForBaseConfigs(const std::function<bool()>& interrupted = nullptr);
  // " <serial>: " and the formatted text on standard output.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  IPhotonarchSource* source() const { return source_.get(); }
  const DeviceConfig& config() const { return config_; }
  const std::vector<BaseStationInfo>& capturedBases() const { return bases_; }

  bool checkErrors = true;
  int32_t numBases = 1;

 private:
  void PrintPrefix() const;

  DeviceConfig config_;
  std::unique_ptr<IPhotonarchSource> source_;
  std::vector<BaseStationInfo> bases_;
};

}  // namespace corvan
