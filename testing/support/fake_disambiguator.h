/*
 * FakeDisambiguator keeps only a shared pointer to a FakeDisambiguatorState, and every override
 * except GetMode and GetStats takes the state's mutex. Each Process call and Advance appends its
 * time argument to a vector. Each Pop override takes the front of its deque, oldest first.
 * GetBaseConfig, GetTime and GetStatsString hand back whatever the test has placed in the state.
 * The destructor sets `destroyed`, so a test can tell when the source let go of the strategy.
 */
#pragma once

// A scripted disambiguator for tests of the data sources: it records its inputs and hands out
// what the test queued. Its state lives apart from the object, so a test can still read it
// after the source has destroyed the strategy; the state's mutex lets the test thread read
// what the polling thread wrote.

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/sync/disambiguation_mode.h"
#include "corvanlib/sync/disambiguator.h"

namespace corvan {

struct FakeDisambiguatorState {
  explicit FakeDisambiguatorState(int32_t mode) : mode(mode) {}

  std::mutex mutex;
  const int32_t mode;
  bool destroyed = false;
  uint32_t sensorType = 257;  // starts unknown, whatever the source passes at creation
  // Every SetSensorType call is appended here in order, repeats included, while sensorType keeps
  // only the last one.
  std::vector<uint32_t> sensorTypesSet;
  DisambiguationOptions options;
  // Inputs as they came.
  std::vector<double> hitTimes;
  std::vector<double> channelSyncTimes;
  std::vector<double> channelHitTimes;
  std::vector<double> advances;
  int resets = 0;
  // Scripted output.
  uint32_t hitResult = 0;  // returned by every ProcessSensorHit
  bool hasConfig = false;
  BaseStationInfo config;
  std::deque<OpticalFrame> frames;
  std::deque<std::string> messages;
  std::deque<SourceEventRecord> events;
  std::deque<BaseStationInfo> bdx;
  // GetTime returns this as it stands, so it reads as the largest double until the test sets a
  // time.
  double time = std::numeric_limits<double>::max();
  std::string stats = "stats";
  int statsResets = 0;
};

class FakeDisambiguator : public IDisambiguator {
 public:
  explicit FakeDisambiguator(std::shared_ptr<FakeDisambiguatorState> state)
      : state_(std::move(state)) {}
  // Set under the lock, so a test thread that reads `destroyed` under the same lock sees it as
  // soon as the destructor has run.
  ~FakeDisambiguator() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->destroyed = true;
  }

  void SetSensorType(uint32_t type) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->sensorType = type;
    state_->sensorTypesSet.push_back(type);
  }
  uint32_t GetSensorType() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->sensorType;
  }
  void SetOptions(const DisambiguationOptions& options) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->options = options;
  }
  // Ignores the state and the reset flag: a non-null pointer always gets default stats, and a null
  // one is ignored.
  void GetStats(DisambiguatorStats* stats, bool) override {
    if (stats != nullptr) *stats = DisambiguatorStats();
  }
  std::string GetStatsString(bool reset) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A reset is only counted; the same `stats` text comes back on every call.
    if (reset) ++state_->statsResets;
    return state_->stats;
  }
  // Takes no lock: `mode` is const from construction on.
  int32_t GetMode() override { return state_->mode; }

  // Only the time is recorded; every hit returns the same `hitResult` until the test changes it.
  uint32_t ProcessSensorHit(uint32_t, double time, double) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->hitTimes.push_back(time);
    return state_->hitResult;
  }
  uint32_t ProcessChannelSync(uint32_t, uint32_t, uint32_t, double time) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->channelSyncTimes.push_back(time);
    return 0;
  }
  uint32_t ProcessChannelHit(uint32_t, uint32_t, double time) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->channelHitTimes.push_back(time);
    return 0;
  }
  uint32_t Advance(double time) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->advances.push_back(time);
    return 0;
  }

  // Only frames and messages count as output; queued events or bdx records alone leave this false.
  bool HasOutput() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->frames.empty() || !state_->messages.empty();
  }
  void Reset() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->resets;
  }
  // Returns the address of the state's own `config`, so later changes the test makes to it show
  // through the pointer.
  const BaseStationInfo* GetBaseConfig() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->hasConfig ? &state_->config : nullptr;
  }

  bool PopMessage(std::string* message) override { return Pop(&state_->messages, message); }
  bool PopEvent(SourceEventRecord* event) override { return Pop(&state_->events, event); }
  bool PopFrame(OpticalFrame* frame) override { return Pop(&state_->frames, frame); }
  // The dynamic state argument is left as the caller passed it.
  bool PopBdx(BaseStationInfo* info, BaseDynamicState*) override { return Pop(&state_->bdx, info); }
  double GetTime() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->time;
  }

 private:
  template <typename T>
  bool Pop(std::deque<T>* queue, T* out) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (queue->empty()) return false;
    // The front is copied, not moved, then dropped; a null `out` still removes the element and
    // returns true.
    if (out != nullptr) *out = queue->front();
    queue->pop_front();
    return true;
  }

  std::shared_ptr<FakeDisambiguatorState> state_;
};

}  // namespace corvan
