#pragma once

// Test access to a console's state, and a scripted data source for its worker.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvanlib/devices/device_clock.h"
#include "photonarch_console/photonarch_console.h"

namespace corvan {

class PhotonarchConsoleTestPeer {
 public:
  explicit PhotonarchConsoleTestPeer(CPhotonarchConsole* console) : console_(console) {}

  // Runs one prompt line with an empty serial filter.
  bool Command(const std::string& line) {
    std::string filter;
    return console_->ProcessCommand(line, &filter, 0, "");
  }

  // Stands in for the connection loop: the entry is the caller's, acquired and released.
  void SetDeviceEntry(SharedDeviceEntry* entry) { console_->deviceEntry = entry; }

  bool imuDump() const { return console_->imuDump; }
  bool syncDump() const { return console_->syncDump; }
  bool sampleDump() const { return console_->sampleDump; }
  bool axisDump() const { return console_->axisDump; }
  bool sensorCheck() const { return console_->sensorCheck; }
  bool dumpEnabled() const { return console_->dumpEnabled; }
  bool recording() const { return console_->recording; }
  bool poseSolverEnabled() const { return console_->poseSolverEnabled; }
  int32_t axisFilter() const { return console_->axisFilter; }
  int32_t axisPrintInterval() const { return console_->axisPrintInterval; }
  uint32_t auxEventMask() const { return console_->auxEventMask; }
  int32_t disambiguationFlags() const { return console_->disambiguationFlags; }
  const std::string& disambiguationMode() const { return console_->disambiguationMode; }
  IPhotonarchSource* source() const { return console_->source.get(); }
  CEventRates& eventRates() { return console_->eventRates; }
  CRecordedEvents& recordedEvents() { return console_->recordedEvents; }
  double timeOrigin() {
    CScopedLock guard(&console_->lock);
    return console_->timeOrigin;
  }
  ControllerInputs inputs() {
    CScopedLock guard(&console_->countersLock);
    return console_->inputs;
  }
  ImuStatistics imuStats() {
    CScopedLock guard(&console_->countersLock);
    return console_->imuStats;
  }
  void SetImuStats(const ImuStatistics& stats) {
    CScopedLock guard(&console_->countersLock);
    console_->imuStats = stats;
  }
  SensorCounters sensorCounts() {
    CScopedLock guard(&console_->countersLock);
    return console_->sensorCounts;
  }
  void SetSensorCounts(const SensorCounters& counts) {
    CScopedLock guard(&console_->countersLock);
    console_->sensorCounts = counts;
  }
  // Fills every map and record the worker and the callbacks fill.
  void FillLiveState(uint32_t base) {
    CScopedLock guard(&console_->lock);
    console_->timeOrigin = 12.5;
    console_->lastStatusPrint = 3.0;
    console_->earliestSampleTime[base] = 1.0;
    console_->poseResults[base].push_back(PoseSummaryEntry());
    auto stats = std::make_shared<BasestationStats_s>();
    InitBasestationStats(stats.get());
    stats->Add(0, 3, 0.25);
    console_->baseStats[base] = stats;
    console_->channelActivity[2].hitCount = 4;
    console_->syncHistories[base];
    console_->baseInfos[base].serialNumber = base;
  }
  struct LiveSizes {
    size_t earliest, poses, bases, channels, histories, infos;
  };
  LiveSizes Sizes() {
    CScopedLock guard(&console_->lock);
    return {console_->earliestSampleTime.size(), console_->poseResults.size(),
            console_->baseStats.size(),          console_->channelActivity.size(),
            console_->syncHistories.size(),      console_->baseInfos.size()};
  }
  double lastStatusPrint() {
    CScopedLock guard(&console_->lock);
    return console_->lastStatusPrint;
  }

 private:
  CPhotonarchConsole* console_;
};

// What a ScriptedSource saw, kept apart so that it can be read after the source is gone.
struct ScriptedSourceLog {
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> waits{0};
  std::atomic<int> waitsInProgress{0};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> destroyedDuringWait{false};
};

// A data source with nothing to give: the worker waits on it.
class ScriptedSource : public IPhotonarchSource {
 public:
  ScriptedSource(std::string name, std::shared_ptr<ScriptedSourceLog> log)
      : name_(std::move(name)), log_(std::move(log)) {}
  ~ScriptedSource() override {
    if (log_->waitsInProgress.load() != 0) log_->destroyedDuringWait = true;
    log_->destroyed = true;
  }

  void Start() override { ++log_->starts; }
  void Stop() override { ++log_->stops; }
  bool IsOpen() override { return true; }
  bool IsConnected() override { return true; }
  void ClearImuQueue() override {}
  void WaitForData(int milliseconds) override {
    ++log_->waitsInProgress;
    ++log_->waits;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, 2)));
    --log_->waitsInProgress;
  }
  bool PopMessage(std::string*) override { return false; }
  bool PopEvent(SourceEventRecord*) override { return false; }
  bool PopImuSample(ImuSampleRecord*) override { return false; }
  bool PopFrame(OpticalFrame*) override { return false; }
  bool PopBdx(BaseStationInfo*, BaseDynamicState*) override { return false; }
  double GetTime() override { return 0.0; }
  std::string GetDisplayName() override { return name_; }
  std::string GetStatsString() override { return ""; }
  bool GetVersionString(std::string* text) override {
    text->clear();
    return false;
  }
  bool GetHardwareString(std::string* text) override {
    text->clear();
    return false;
  }
  DeviceClock* GetClock() override { return &clock_; }
  double GetHostTime() override { return 0.0; }

 private:
  std::string name_;
  std::shared_ptr<ScriptedSourceLog> log_;
  DeviceClock clock_;
};

// A source factory that makes ScriptedSources and remembers what it was asked for; a mode
// named "refused" makes none.
struct ScriptedSourceFactory {
  struct Request {
    std::string name;
    std::string mode;
    int32_t flags;
  };

  ConsoleSourceFactory Factory() {
    return [this](const std::string& name, const std::string& mode,
                  int32_t flags) -> std::unique_ptr<IPhotonarchSource> {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back({name, mode, flags});
      if (mode == "refused") return nullptr;
      logs.push_back(std::make_shared<ScriptedSourceLog>());
      return std::make_unique<ScriptedSource>(mode + " scripted source", logs.back());
    };
  }
  std::shared_ptr<ScriptedSourceLog> Last() {
    std::lock_guard<std::mutex> lock(mutex);
    return logs.empty() ? nullptr : logs.back();
  }

  std::mutex mutex;
  std::vector<Request> requests;
  std::vector<std::shared_ptr<ScriptedSourceLog>> logs;
};

}  // namespace corvan
