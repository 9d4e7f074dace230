#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/sync/disambiguator.h"
#include "corvanlib/sync/disambiguator_outputs.h"
#include "corvanlib/sync/framer_channel.h"
#include "corvanlib/sync/sync_detect.h"

namespace corvan {

// A sensor hit kept for the frames still to be cut. Device seconds.
struct FramerHit {
  int32_t sensor = 0;
  double start = 0.0;
  double end = 0.0;  // start plus width
};

// The strategy that needs no prior knowledge of the bases: from raw pulses alone its sync
// detector finds the channels of up to two base stations, single-rotor or two-rotor (a pair
// of them time-division multiplexed). Each channel's streams predict when each sweep ends; the
// hits of the sweep then become a frame between the syncs found around it. A single-rotor
// sweep is split into its two axes. Channels are matched to the detector's descriptions every
// 0.1 s, and decoded BDX records are queued as long as they decode.
//
// Every output queue holds at most the options' capacity (at least 1) and drops its oldest
// entry for a new one. No lock: the data source serialises every call. Times are device seconds.
class CDisambiguatorFramer : public IDisambiguator {
 public:
  CDisambiguatorFramer(const DisambiguationOptions& options, uint32_t sensorType);
  ~CDisambiguatorFramer() override;

  void SetSensorType(uint32_t sensorType) override { detector.SetSensorType(sensorType); }
  uint32_t GetSensorType() override { return detector.GetSensorType(); }
  void SetOptions(const DisambiguationOptions& newOptions) override;
  void GetStats(DisambiguatorStats* out, bool reset) override;
  std::string GetStatsString(bool reset) override;
  int32_t GetMode() override;

  uint32_t ProcessSensorHit(uint32_t sensor, double time, double width) override;
  uint32_t ProcessChannelSync(uint32_t, uint32_t, uint32_t, double) override { return 0; }
  uint32_t ProcessChannelHit(uint32_t, uint32_t, double) override { return 0; }
  uint32_t Advance(double time) override;

  bool HasOutput() override;
  // Forgets the channels, the detector's streams and the hits; queues, counters, unique ids,
  // options and latency stay.
  void Reset() override;
  const BaseStationInfo* GetBaseConfig() override;

  bool PopMessage(std::string* message) override;
  bool PopEvent(SourceEventRecord* event) override;
  bool PopFrame(OpticalFrame* frame) override;
  bool PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic) override;
  double GetTime() override;

 private:
  struct Chosen {
    const SyncChannelInfo* channel[2] = {nullptr, nullptr};
  };

  uint32_t UpdateChannels(double now);
  Chosen ChooseChannels(const std::vector<SyncChannelInfo>& candidates) const;
  static bool SameBase(const FramerChannel& channel, const SyncChannelInfo* candidate);
  void TakeChannel(int k, const SyncChannelInfo& candidate, double now);
  uint32_t BuildFrame(FramerChannel* channel, int j, double now);
  // The flash of the sync predicted at `t`, decoded for the channel's rotors. False, counted
  // as a missed sync, when it is not found or does not decode.
  bool FindDecodedSync(const FramerChannel& channel, double t, SyncFlash* flash,
                       SyncPulseInfo* code);
  double NextFrameTime(const FramerChannel& channel, int j, double now) const;
  void SnapStaleStreams();
  void DropChannel(double now);
  void AppendSample(uint32_t sensor, double start, double width);

  CSyncDetect detector;
  double lastUpdateTime = 0.0;
  DisambiguatorStats stats;
  int32_t unidentified_frame_splits = 0;
  FramerChannel channels[2];
  int32_t uniqueIdCounter = 10000;
  std::vector<FramerHit> hits;  // by end time
  DisambiguationOptions options;
  DisambiguatorOutputs outputs_;
};

}  // namespace corvan
