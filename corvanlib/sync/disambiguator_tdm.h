#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/sync/bdx_vote_bits.h"
#include "corvanlib/sync/disambiguator.h"
#include "corvanlib/sync/disambiguator_outputs.h"
#include "corvanlib/sync/running_statistics.h"
#include "corvanlib/sync/sensor_latency.h"
#include "corvanlib/sync/sync_index_counter.h"
#include "corvanlib/sync/tdm_phase_bins.h"
#include "corvanlib/sync/tdm_pulse_groups.h"

namespace corvan {

// The strategy for up to two base stations that take turns in time: each flashes a sync every
// half period (1/120 s), its two rotors sweeping alternately, and in each slot only the base
// whose sync carries the not-skip bit sweeps. From raw sensor pulses alone it finds the bases'
// periodic sync clusters, keeps a phase lock on each base and rotor, and turns every slot with
// exactly one sweeping base into a frame of that sweep's hits. The one BDX bit of each sync
// is voted into per-base rings and the decoded records are queued.
//
// Sensors above 31 are counted and dropped. Each output queue holds at most queueCapacity
// entries (taken as 1 when below 1) and drops its oldest entry when full. No lock: the data
// source serialises every call.
class CDisambiguatorTDM : public IDisambiguator {
 public:
  CDisambiguatorTDM(const DisambiguationOptions& options, uint32_t sensorType);
  ~CDisambiguatorTDM() override;

  void SetSensorType(uint32_t type) override { latency.SetSensorType(type); }
  uint32_t GetSensorType() override { return latency.GetSensorType(); }
  void SetOptions(const DisambiguationOptions& newOptions) override;
  void GetStats(DisambiguatorStats* stats, bool reset) override;
  std::string GetStatsString(bool reset) override;
  int32_t GetMode() override;

  uint32_t ProcessSensorHit(uint32_t sensor, double time, double width) override;
  uint32_t ProcessChannelSync(uint32_t, uint32_t, uint32_t, double) override { return 0; }
  uint32_t ProcessChannelHit(uint32_t, uint32_t, double) override { return 0; }
  // Moves time on without a pulse: no acquisition, the rest as for a pulse.
  uint32_t Advance(double time) override;

  bool HasOutput() override;
  // Forgets the bases and the pulse history; the queues, counters, options, sensor type and
  // the unique-id sequence stay.
  void Reset() override;
  const BaseStationInfo* GetBaseConfig() override;

  bool PopMessage(std::string* message) override;
  bool PopEvent(SourceEventRecord* event) override;
  bool PopFrame(OpticalFrame* frame) override;
  bool PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic) override;
  double GetTime() override;

 private:
  struct TdmAxisStats {
    RunningStatistics intervals;  // accepted sync intervals
    RunningStatistics sampleSensors;
    RunningStatistics multiHitSensors;
    RunningStatistics syncSensors;
    RunningStatistics widthDelta;
  };
  struct TdmBase {
    bool valid[2] = {false, false};   // syncTime[a] was observed: the next interval counts
    bool jitter[2] = {false, false};  // the last interval was irregular
    double syncTime[2] = {0.0, 0.0};  // observed or assumed
    double acquiredPeriod = 0.0;
    double period[2] = {0.0, 0.0};
    double lastInterval[2] = {0.0, 0.0};
    BdxVoteBits rings[2];
    uint32_t serial = 0;  // 0 until a BDX record is decoded
    uint8_t uniqueId = 0;
    int mode = 0;              // of the last decoded dynamic state
    SyncIndexCounter counter;  // half periods
    TdmAxisStats stats[2];
  };
  void CheckSyncLost(double time);
  void AcquireBases(double time);
  uint8_t NextUniqueId();
  std::vector<SyncPulseGroup> CollectGroups(double from, double to) const;
  void ExtractSyncs(double time);
  std::vector<SyncPulseGroup> SelectSyncGroups(double from, double to) const;
  // What the bases' syncs in one slot came to.
  struct SlotMatch {
    int sweeping = -1;           // the base whose sync announces a sweep; -1 for none
    bool several = false;        // more than one base announced a sweep
    SyncPulseGroup sync;         // the sweeping base's sync
    int axis = -1;               // and its rotor
    int lastAxis = -1;           // the rotor of the last base with a sync in the slot
    std::vector<size_t> missed;  // bases without a sync of their own in the slot
  };

  uint32_t ProcessFrames(double time);
  uint32_t MatchSlot(SlotMatch* slot);
  static const SyncPulseGroup* FindInPhase(const TdmBase& base,
                                           const std::vector<SyncPulseGroup>& window, int* axis);
  void TrackSync(TdmBase* base, int axis, double start);
  bool HoldMissedBases(const SlotMatch& slot);
  double RightSyncTime(TdmBase* base, const SlotMatch& slot, bool* real);
  uint32_t BuildFrame(TdmBase* base, const SyncPulseGroup& group, bool rightReal, double right);
  uint32_t FeedBdx(TdmBase* base, int bit);
  bool CheckBases(double time);
  bool Fail(double time, const char* message, int32_t event);

  DisambiguationOptions options;
  double idealPeriod;
  double period;  // the tracked period P
  std::vector<PhaseBin> phaseBins;
  double lastAcquireTime = 0.0;
  double lastSyncTime = 0.0;
  uint8_t nextUniqueId = 0;
  double slotTime = 0.0;  // expected time of the next slot's sync; 0: no base tracked
  double scanTime = 0.0;  // time from which sync extraction runs again
  std::vector<SyncPulseGroup> syncGroups;
  SensorPulseLog sensorLogs[kTdmSensorCount];
  std::vector<TdmBase> bases;
  SensorLatency latency;
  int guardBandCount = 0;
  DisambiguatorStats counters;
  DisambiguatorOutputs outputs_;
};

}  // namespace corvan
