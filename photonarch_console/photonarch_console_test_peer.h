/*
 * Gives tests direct access to a CPhotonarchConsole's switches, maps and counters, and supplies a
 * data source whose output the test scripts. PhotonarchConsoleTestPeer reads and writes console
 * fields, taking console->lock for the maps the worker fills and countersLock for inputs, IMU
 * statistics and sensor counters. ScriptedSourceFactory returns a ConsoleSourceFactory that logs
 * each request and builds a ScriptedSource. Each ScriptedSource pops from a SourceScript shared by
 * all sources of one factory and records its calls in its own ScriptedSourceLog. The logs are
 * shared pointers, so tests can check starts, stops and destruction after the console has freed
 * the source.
 */
#pragma once

// Test access to a console's state, and a scripted data source for its worker.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvanlib/devices/device_clock.h"
#include "photonarch_console/photonarch_console.h"
#include "testing/support/scratch_working_folder.h"

namespace corvan {

class PhotonarchConsoleTestPeer {
 public:
  // Keeps a plain pointer and does not own the console, so the console must outlive the peer.
  explicit PhotonarchConsoleTestPeer(CPhotonarchConsole* console) : console_(console) {}

  // Runs one prompt line with an empty serial filter.
  bool Command(const std::string& line) {
    std::string filter;
    // The filter string is a local, so any change the command makes to it is discarded.
    return console_->ProcessCommand(line, &filter, 0, "");
  }

  // Stands in for the connection loop: the entry is the caller's, acquired and released.
  void SetDeviceEntry(SharedDeviceEntry* entry) { console_->deviceEntry = entry; }

  // The output and recording switches, set without printing.
  struct Switches {
    bool dump = false;
    bool imu = false;
    bool sync = false;
    bool sample = false;
    bool axis = false;
    bool sensorCheck = false;
    bool record = false;
    bool event = false;
    bool button = false;
    bool pose = false;

    // Every switch off but the given ones: Switches::On({&Switches::dump, &Switches::imu}).
    static Switches On(std::initializer_list<bool Switches::*> flags) {
      Switches on;
      // Sets each named member through its pointer-to-member and leaves the rest false.
      for (bool Switches::*flag : flags) on.*flag = true;
      return on;
    }
  };
  // Writes every switch without a lock and without printing, so any switch not given is turned
  // off.
  void Set(const Switches& on) {
    console_->dumpEnabled = on.dump;
    console_->imuDump = on.imu;
    console_->syncDump = on.sync;
    console_->sampleDump = on.sample;
    console_->axisDump = on.axis;
    console_->sensorCheck = on.sensorCheck;
    console_->recording = on.record;
    console_->eventDump = on.event;
    console_->buttonDump = on.button;
    console_->poseSolverEnabled = on.pose;
  }
  void SetAxisFilter(int32_t filter, int32_t interval) {
    console_->axisFilter = filter;
    console_->axisPrintInterval = interval;
  }
  void SetAuxEventMask(uint32_t mask) { console_->auxEventMask = mask; }

  // The worker's source, put in place without starting the worker, so that the test runs its
  // passes itself. The console stops and frees it at the end.
  void InstallSource(std::unique_ptr<IPhotonarchSource> source) {
    // Moves the source into the console's owning pointer without calling Start.
    console_->source = std::move(source);
  }
  // Runs one worker pass on the calling thread.
  void WorkerPass() { console_->RunWorkerPass(); }

  // The record buffer as the save file holds it, saved in a scratch folder named `folder`;
  // the failure text when it could not be saved.
  std::string SavedText(const std::string& folder) {
    ScratchWorkingFolder scratch(folder);
    std::string error;
    // Save is given a relative name, so the file goes to the current working folder while
    // `scratch` lives. On failure the error text is returned instead of file contents.
    if (!console_->recordedEvents.Save("saved.txt", &error)) return error;
    std::ifstream file("saved.txt", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  void AddPoseResult(uint32_t base, const PoseSummaryEntry& entry) {
    // The pose results are shared with the worker, so they are changed only under the console's
    // lock.
    CScopedLock guard(&console_->lock);
    console_->poseResults[base].push_back(entry);
  }
  size_t PoseResults(uint32_t base) {
    CScopedLock guard(&console_->lock);
    const auto found = console_->poseResults.find(base);
    return found == console_->poseResults.end() ? 0 : found->second.size();
  }
  size_t HistoryFrames(uint32_t base) {
    CScopedLock guard(&console_->lock);
    const auto found = console_->syncHistories.find(base);
    return found == console_->syncHistories.end() ? 0 : found->second.size();
  }
  // A copy of the base's statistics record; all zero when there is none.
  BasestationStats_s BaseStats(uint32_t base) {
    CScopedLock guard(&console_->lock);
    BasestationStats_s copy;
    // The copy is initialized before the lookup, so a base without a record returns an initialized
    // record.
    InitBasestationStats(&copy);
    const auto found = console_->baseStats.find(base);
    if (found != console_->baseStats.end()) copy = *found->second;
    return copy;
  }

  // These plain switches and fields are read without taking any lock.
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
  // Returns references that callers use without a lock.
  CEventRates& eventRates() { return console_->eventRates; }
  CRecordedEvents& recordedEvents() { return console_->recordedEvents; }
  double timeOrigin() {
    CScopedLock guard(&console_->lock);
    return console_->timeOrigin;
  }
  // Inputs, IMU statistics and sensor counters are guarded by countersLock, apart from the lock
  // that guards the maps.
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
    // Tests compare against these exact values: the time origin of 12.5 is cleared to 0, while a
    // last status print of 3.0 survives a clear.
    console_->timeOrigin = 12.5;
    console_->lastStatusPrint = 3.0;
    console_->earliestSampleTime[base] = 1.0;
    console_->poseResults[base].push_back(PoseSummaryEntry());
    auto stats = std::make_shared<BasestationStats_s>();
    InitBasestationStats(stats.get());
    // Records one hit for id 3 on axis 0 at angle 0.25, which is what "period" prints.
    stats->Add(0, 3, 0.25);
    console_->baseStats[base] = stats;
    // Channel activity is keyed by channel 2 rather than by base.
    console_->channelActivity[2].hitCount = 4;
    // operator[] inserts an empty history for the base.
    console_->syncHistories[base];
    console_->baseInfos[base].serialNumber = base;
  }
  struct LiveSizes {
    size_t earliest, poses, bases, channels, histories, infos;
  };
  LiveSizes Sizes() {
    // Takes all six sizes under one lock, so they describe a single moment.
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
  // Nonzero while a WaitForData call is running; the destructor uses it to tell whether the source
  // was freed during a wait.
  std::atomic<int> waitsInProgress{0};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> destroyedDuringWait{false};
};

// What a ScriptedSource gives, queued by the test (from any thread).
struct SourceScript {
  void Message(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(text);
  }
  void Imu(const ImuSampleRecord& sample) {
    std::lock_guard<std::mutex> lock(mutex);
    imu.push_back(sample);
  }
  void Frame(const OpticalFrame& frame) {
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(frame);
  }
  void Bdx(const BaseStationInfo& info, const BaseDynamicState& dynamic) {
    std::lock_guard<std::mutex> lock(mutex);
    bdx.emplace_back(info, dynamic);
  }
  void SetHostTime(double seconds) {
    std::lock_guard<std::mutex> lock(mutex);
    hostTime = seconds;
  }
  bool Empty() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.empty() && imu.empty() && frames.empty() && bdx.empty();
  }
  size_t FramesLeft() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }

  std::mutex mutex;
  std::deque<std::string> messages;
  std::deque<ImuSampleRecord> imu;
  std::deque<OpticalFrame> frames;
  std::deque<std::pair<BaseStationInfo, BaseDynamicState>> bdx;
  double hostTime = 0.0;
  std::string stats = "TEST stats\n";  // each read counts as a reset
  // Counts calls to GetStatsString.
  int statsReads = 0;
};

// A data source that gives what its script holds, and otherwise nothing: the worker waits on
// it.
class ScriptedSource : public IPhotonarchSource {
 public:
  ScriptedSource(std::string name, std::shared_ptr<ScriptedSourceLog> log,
                 std::shared_ptr<SourceScript> script = std::make_shared<SourceScript>())
      : name_(std::move(name)), log_(std::move(log)), script_(std::move(script)) {}
  ~ScriptedSource() override {
    // Marks destruction that happens while a worker is inside WaitForData, and then marks
    // destruction itself.
    if (log_->waitsInProgress.load() != 0) log_->destroyedDuringWait = true;
    log_->destroyed = true;
  }

  void Start() override { ++log_->starts; }
  void Stop() override { ++log_->stops; }
  bool IsOpen() override { return true; }
  bool IsConnected() override { return true; }
  void ClearImuQueue() override {}
  // Sleeps only when the script holds nothing, and for at most 2 ms, so WaitForData(100) returns
  // after about 2 ms. Queued data returns at once so the worker drains it.
  void WaitForData(int milliseconds) override {
    ++log_->waitsInProgress;
    ++log_->waits;
    if (script_->Empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, 2)));
    }
    --log_->waitsInProgress;
  }
  bool PopMessage(std::string* message) override { return Pop(&script_->messages, message); }
  bool PopEvent(SourceEventRecord*) override { return false; }
  bool PopImuSample(ImuSampleRecord* sample) override { return Pop(&script_->imu, sample); }
  bool PopFrame(OpticalFrame* frame) override { return Pop(&script_->frames, frame); }
  bool PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic) override {
    std::pair<BaseStationInfo, BaseDynamicState> record;
    // A pair is queued, so both outputs are written only when a record was there.
    if (!Pop(&script_->bdx, &record)) return false;
    *info = record.first;
    *dynamic = record.second;
    return true;
  }
  double GetTime() override { return 0.0; }
  std::string GetDisplayName() override { return name_; }
  std::string GetStatsString() override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    ++script_->statsReads;
    return script_->stats;
  }
  // No version or hardware text: each output is emptied and false is returned.
  bool GetVersionString(std::string* text) override {
    text->clear();
    return false;
  }
  bool GetHardwareString(std::string* text) override {
    text->clear();
    return false;
  }
  DeviceClock* GetClock() override { return &clock_; }
  double GetHostTime() override {
    std::lock_guard<std::mutex> lock(script_->mutex);
    return script_->hostTime;
  }

 private:
  template <typename T>
  bool Pop(std::deque<T>* queue, T* out) {
    std::lock_guard<std::mutex> lock(script_->mutex);
    if (queue->empty()) return false;
    *out = std::move(queue->front());
    queue->pop_front();
    return true;
  }

  std::string name_;
  std::shared_ptr<ScriptedSourceLog> log_;
  std::shared_ptr<SourceScript> script_;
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

  // Every source it makes gives what `script` holds.
  ConsoleSourceFactory Factory(
      std::shared_ptr<SourceScript> script = std::make_shared<SourceScript>()) {
    // The lambda captures `this`, so the factory must outlive every console that uses it; all
    // sources from one factory share one script.
    return [this, script](const std::string& name, const std::string& mode,
                          int32_t flags) -> std::unique_ptr<IPhotonarchSource> {
      std::lock_guard<std::mutex> lock(mutex);
      // Every request is recorded, including a refused one.
      requests.push_back({name, mode, flags});
      if (mode == "refused") return nullptr;
      logs.push_back(std::make_shared<ScriptedSourceLog>());
      // The display name is the mode plus " scripted source", as in "tdm scripted source", which
      // the console prints when it enables or stops the source.
      return std::make_unique<ScriptedSource>(mode + " scripted source", logs.back(), script);
    };
  }
  std::shared_ptr<ScriptedSourceLog> Last() {
    std::lock_guard<std::mutex> lock(mutex);
    // Null before any source has been made.
    return logs.empty() ? nullptr : logs.back();
  }

  std::mutex mutex;
  std::vector<Request> requests;
  std::vector<std::shared_ptr<ScriptedSourceLog>> logs;
};

}  // namespace corvan
