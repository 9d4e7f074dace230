#pragma once

#include <cstdint>
#include <deque>
#include <queue>
#include <string>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/sync/bdx_bit_ring.h"
#include "corvanlib/sync/disambiguator.h"
#include "corvanlib/sync/disambiguator_outputs.h"
#include "corvanlib/sync/running_statistics.h"
#include "corvanlib/sync/sync_index_counter.h"

namespace corvan {

// The strategy for base stations that carry their sync on the sweeping beam. The receiver
// demodulates each of 16 channels and reports channel syncs (BDX bit, tag, time) and channel
// hits (sensor, time); raw pulse widths play no part. Each channel's hits between two of its
// syncs form one rotor period, split by angle into an axis-0 and an axis-1 frame; the frames of
// all channels leave in time order through a bounded priority queue. The channel's sync bits
// are decoded as BDX.
//
// Channels above 15 and sensors above 31 are ignored: the receiver never sends them, and they
// would index the fixed tables. No lock: the data source serialises every call.
class CDisambiguatorSyncOnBeam : public IDisambiguator {
 public:
  static constexpr int kChannels = 16;
  static constexpr int kSensors = 32;

  CDisambiguatorSyncOnBeam();
  ~CDisambiguatorSyncOnBeam() override;

  void SetSensorType(uint32_t type) override { sensorType = type; }
  uint32_t GetSensorType() override { return sensorType; }
  void SetOptions(const DisambiguationOptions& newOptions) override;
  // Writes five zeros: this strategy keeps its counters per channel (see GetStatsString).
  void GetStats(DisambiguatorStats* stats, bool reset) override;
  std::string GetStatsString(bool reset) override;
  int32_t GetMode() override;

  // Raw pulses carry nothing here; only time moves on.
  uint32_t ProcessSensorHit(uint32_t sensor, double time, double width) override;
  uint32_t ProcessChannelSync(uint32_t channel, uint32_t bdxBit, uint32_t tag,
                              double time) override;
  uint32_t ProcessChannelHit(uint32_t channel, uint32_t sensor, double time) override;
  uint32_t Advance(double time) override;

  // A releasable frame or a queued message; ready BDX records do not count.
  bool HasOutput() override;
  // Forgets every channel and queued frame; messages stay.
  void Reset() override;
  const BaseStationInfo* GetBaseConfig() override;

  bool PopMessage(std::string* message) override;
  bool PopEvent(SourceEventRecord* event) override;
  // Holds the earliest frame back while a channel still has a pending hit before its key.
  bool PopFrame(OpticalFrame* frame) override;
  bool PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic) override;
  double GetTime() override;

 private:
  // A hit waiting for its frame, ordered by centroid: the hit time.
  struct PendingHit {
    double centroid;
    OpticalSample sample;
  };

  struct SobChannel {
    int channel = -1;  // -1 while inactive after a reset
    int uniqueId = 0;  // new at every reset; the frames' unique_base_id
    int tag = 0;       // tag of the sync that activated the channel
    bool active = false;
    BaseStationInfo info;  // last decoded BDX record
    BaseDynamicState dynamic;
    bool bdxReady = false;  // info not popped yet
    double nominalPeriod = 0.0;
    double period = 0.0;  // tracked
    SyncIndexCounter counter;
    double lastSyncTime = 0.0;
    double pendingLeft = 0.0;  // left sync of the frame being collected
    double deadline = 0.0;     // when that frame closes without a right sync
    int bdxBit = 255;          // of the sync that opened the pending frame; 255 none
    int bdxIndex = 0;
    std::deque<PendingHit> pendingHits;
    BdxBitRing rings[2];
    int hits0 = 0;
    int hits1 = 0;
    int syncs = 0;
    int noHit = 0;
    int noSplit = 0;
    RunningStatistics intervals;  // accepted sync spacings
  };

  struct QueuedFrame {
    double key;  // earliest centroid of the frame's samples, or its left sync when empty
    OpticalFrame frame;
  };
  // Orders the heap so that its top is the smallest key, then the earliest left sync.
  struct ReleasedLater {
    bool operator()(const QueuedFrame& a, const QueuedFrame& b) const;
  };

  SobChannel& EnsureChannel(int number);
  static void ResetChannel(SobChannel* record);
  static void ResetCounters(SobChannel* record);
  static std::string ChannelName(const SobChannel& record, int number);
  std::string ActiveChannelNames(int except, const char* first_separator) const;
  double DeadlineAfter(const SobChannel& record, double left) const;
  uint32_t DecodeBdx(SobChannel* record, int number, int64_t index, uint32_t bit);
  uint32_t BuildFrames(SobChannel* record, double right_sync);
  void PushFrame(double key, OpticalFrame&& frame);
  bool TopFrameReleasable() const;
  size_t FrameCapacity() const;

  DisambiguationOptions options;
  uint32_t sensorType = 0;
  std::vector<SobChannel> channels;  // by channel number; never more than kChannels
  std::priority_queue<QueuedFrame, std::vector<QueuedFrame>, ReleasedLater> frames_;
  DisambiguatorOutputs outputs_;  // messages only; frames and BDX records are kept above
  int hitsTotal = 0;
  int syncsTotal = 0;
};

}  // namespace corvan
