/*
 * Turns raw sensor pulses into optical frames for up to two time-multiplexed base stations. Each
 * accepted pulse goes into a per-sensor log, and sync-like pulses also go into phase bins.
 * AcquireBases turns those bins into tracked bases, and ExtractSyncs gathers sync groups around
 * half-period slots starting at slotTime. ProcessFrames then matches each closed slot to the
 * bases' rotors and cuts a frame when exactly one base sweeps. ProcessSensorHit and Advance run
 * these steps in that order, then CheckBases, and any failure there calls Reset. Frames, messages,
 * events and decoded BDX records wait in outputs_ until the Pop methods take them.
 */
#include "corvanlib/sync/disambiguator_tdm.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cmath>
#include <limits>

#include "corvanlib/platform/math_constants.h"
#include "corvanlib/platform/text_convert.h"
#include "corvanlib/records/device_ticks.h"
#include "corvanlib/sync/disambiguation_mode.h"

namespace corvan {
namespace {

// Starting value of the shared period, and the fixed width used for slot windows, sweep windows
// and frame delays.
constexpr double kIdealPeriod = 1.0 / 60.0;
constexpr int kMaxBases = 2;
// Each base keeps two BDX rings, one of each length, and every slot's bit is voted into both.
constexpr int kBdxRingSizes[2] = {358, 341};

// Hit intake.
constexpr double kRuntTicks = 30.0;
// Five seconds without a tracked sync makes CheckSyncLost drop every base.
constexpr double kSyncLostTicks = 5.0 * kTicksPerSecond;

// Acquisition.
constexpr double kAcquireIntervalTicks = 0.125 * kTicksPerSecond;
constexpr double kKnownBaseTolerance = 1.0 / 120.0;  // of the period, modulo half a period
constexpr int kLookBackPeriods = 10;
constexpr int kLookBackMinimum = 5;
constexpr double kLookBackHalfWindow = 1.0 / 120.0;  // of the period

// Sync extraction and slot matching.
constexpr double kExtractionHalfWindow = 1.0 / 30.0;  // of the ideal period
constexpr int64_t kExtractionDelayTicks = 10000;
constexpr size_t kMaxSyncGroups = 16;
constexpr double kFrameDelayRightSync = 1.05;  // ideal periods after the slot
constexpr double kFrameDelay = 0.45;
constexpr double kPhaseMatch = 1.0 / 360.0;  // of the axis period
constexpr double kLateSync = 1.1;            // periods
constexpr double kJitterLimitTicks = 1000.0;
constexpr double kAxisPeriodGain = 0.03;
constexpr double kPeriodGain = 0.01;
// Unit in which a missed base is held from the sweeping one: one unit is 1/2400 s, about 0.417 ms.
constexpr double kSlaveOffsetUnitsPerSecond = 2400.0;
constexpr double kRightSyncSearch = 1.0 / 360.0;  // of the ideal period
// With the ideal period of 1/60 s, samples are taken from pulses starting 1.389 ms to 6.944 ms
// after the left sync.
constexpr double kSweepFrom = 1.0 / 12.0;         // ideal periods after the left sync
constexpr double kSweepTo = 5.0 / 12.0;

// Health checks.
constexpr double kRotorPhaseLimit = 1.0 / 120.0;  // of the acquired period
constexpr double kSamePhaseLimit = 1.0 / 30.0;
constexpr int32_t kEventTooManyBases = 8;
constexpr int32_t kEventSamePhase = 9;
constexpr int32_t kEventTwoSlaves = 10;

// Shared by every TDM object in the process: the warning is given once.
std::atomic<int> g_sob_mode_warnings{0};

double Ticks(double seconds) { return SecondsToTicks(seconds); }

// A zero time means that rotor has no sync yet, so the other one is returned; if both are zero the
// result is 0.
double LaterSyncTime(const double (&syncTime)[2]) {
  if (syncTime[0] == 0.0) return syncTime[1];
  if (syncTime[1] == 0.0) return syncTime[0];
  return std::max(syncTime[0], syncTime[1]);
}

int BitCount(uint32_t mask) { return static_cast<int>(std::bitset<32>(mask).count()); }

}  // namespace

// The latency object is built from the sensor type and supplies the sync-width limit and the
// sync-pulse decoding used on intake.
CDisambiguatorTDM::CDisambiguatorTDM(const DisambiguationOptions& initialOptions,
                                     uint32_t sensorType)
    : options(initialOptions),
      idealPeriod(kIdealPeriod),
      period(kIdealPeriod),
      latency(sensorType),
      outputs_(initialOptions.queueCapacity) {}

CDisambiguatorTDM::~CDisambiguatorTDM() = default;

int32_t CDisambiguatorTDM::GetMode() { return kDisambiguationTdm; }

void CDisambiguatorTDM::SetOptions(const DisambiguationOptions& newOptions) {
  // The queue capacity is applied at once, not only to later pushes.
  options = newOptions;
  outputs_.SetCapacity(newOptions.queueCapacity);
}

void CDisambiguatorTDM::CheckSyncLost(double time) {
  // Only acts once a sync has been tracked and a base exists, so a silent start never triggers a
  // reset.
  if (lastSyncTime == 0.0 || bases.empty() || Ticks(time - lastSyncTime) <= kSyncLostTicks) {
    return;
  }
  outputs_.PushMessage("tdm sync lost\n");
  Reset();
}

uint32_t CDisambiguatorTDM::ProcessSensorHit(uint32_t sensor, double time, double width) {
  CheckSyncLost(time);
  const double width_ticks = Ticks(width);
  // Out-of-range sensors, over-long pulses and runts are only counted; they still run the pipeline
  // below so that time moves on.
  if (sensor >= static_cast<uint32_t>(kTdmSensorCount)) {
    ++counters.invalid_sensor;
  } else if (width_ticks > Ticks(latency.MaxSyncWidth(false))) {
    ++counters.invalid_long;
  } else if (width_ticks < kRuntTicks) {
    ++counters.runt;
  } else {
    ++counters.total;
    sensorLogs[sensor].Append(time, time + width);
    // Only pulses that decode as syncs feed the phase bins that base acquisition reads.
    if (latency.DecodeSyncPulse(nullptr, width, false)) {
      UpdatePhaseBins(&phaseBins, time, idealPeriod);
    }
  }
  // Order matters: acquisition may set slotTime, which extraction and framing need, and CheckBases
  // judges the state they just updated.
  AcquireBases(time);
  ExtractSyncs(time);
  const uint32_t flags = ProcessFrames(time);
  if (!CheckBases(time)) Reset();
  return flags;
}

uint32_t CDisambiguatorTDM::Advance(double time) {
  CheckSyncLost(time);
  ExtractSyncs(time);
  const uint32_t flags = ProcessFrames(time);
  if (!CheckBases(time)) Reset();
  return flags;
}

std::vector<SyncPulseGroup> CDisambiguatorTDM::CollectGroups(double from, double to) const {
  return CollectPulseGroups(sensorLogs, from, to, latency);
}

void CDisambiguatorTDM::AcquireBases(double time) {
  // Acquisition runs at most once per 0.125 s of pulse time; bins gathered between runs are
  // consumed together.
  if (lastAcquireTime != 0.0 && Ticks(time - lastAcquireTime) < kAcquireIntervalTicks) return;
  // With two bases already tracked the bins are discarded, so no third base is ever added here.
  if (static_cast<int>(bases.size()) >= kMaxBases) {
    phaseBins.clear();
    lastAcquireTime = time;
    return;
  }
  const std::vector<TdmCandidate> candidates = BuildCandidates(phaseBins);
  phaseBins.clear();
  lastAcquireTime = time;

  const double P = period;
  for (const TdmCandidate& c : candidates) {
    // A candidate within 1/120 of the period of an existing base's axis-0 sync, after wrapping by
    // half a period, is that base seen again.
    const bool known = std::any_of(bases.begin(), bases.end(), [&](const TdmBase& b) {
      return b.syncTime[0] != 0.0 &&
             std::fabs(Wrap(c.lastTime, P / 2, b.syncTime[0]) - b.syncTime[0]) / P <
                 kKnownBaseTolerance;
    });
    if (known) continue;

    // The axis the candidate's syncs announce, by a majority over the last ten periods in
    // which exactly one flash lies at this phase.
    int axis_sum = 0;
    int counted = 0;
    // Each look-back window is ±P/120 around the candidate's phase one period further back;
    // windows with several groups or an unknown axis do not vote.
    for (int j = 0; j < kLookBackPeriods; ++j) {
      const double centre = c.lastTime - j * P;
      const std::vector<SyncPulseGroup> groups =
          CollectGroups(centre - P * kLookBackHalfWindow, centre + P * kLookBackHalfWindow);
      if (groups.size() != 1 || groups[0].info.axis < 0) continue;
      axis_sum += groups[0].info.axis;
      ++counted;
    }
    if (counted < kLookBackMinimum) continue;
    // Rounds the mean axis, with halves going up: 4 of 7 votes for axis 1 gives 0.571, which
    // rounds to 1, and 3 of 6 gives 0.5, which also rounds to 1.
    const int A =
        static_cast<int>(std::lround(static_cast<float>(axis_sum) / static_cast<float>(counted)));

    TdmBase base;
    base.uniqueId = NextUniqueId();
    base.acquiredPeriod = P;
    for (int a = 0; a < 2; ++a) {
      base.period[a] = P;
      base.lastInterval[a] = P;
      base.rings[a].Init(kBdxRingSizes[a]);
    }
    base.syncTime[A] = c.lastTime;
    // The other rotor is assumed to flash half a period earlier, so both rotors have a phase for
    // FindInPhase.
    base.syncTime[1 - A] = c.lastTime - P / 2;
    // One count per half period, which is one per slot; the counter starts at the axis-0 sync
    // time.
    base.counter.rate = P / 2 > 0.0 ? 1.0 / (P / 2) : 0.0;
    base.counter.Advance(base.syncTime[0]);
    bases.push_back(base);

    // Only the first base ever acquired since the last Reset places the slot clock, half an ideal
    // period after its sync.
    if (slotTime == 0.0) {
      outputs_.PushMessage("tdm sync acquired\n");
      slotTime = c.lastTime + idealPeriod / 2;
      scanTime = c.lastTime;
    }
  }
}

uint8_t CDisambiguatorTDM::NextUniqueId() {
  // The counter is a byte, so after 255 it wraps to 0 and 0 can be handed out.
  ++nextUniqueId;  // 255 wraps to 0
  const auto carried = [this](int id) {
    return std::any_of(bases.begin(), bases.end(),
                       [id](const TdmBase& b) { return b.uniqueId == id; });
  };
  if (!carried(nextUniqueId)) return nextUniqueId;
  // If the next number is taken, the lowest free id from 1 to 254 is used instead; if all are
  // taken, the taken one is returned.
  for (int id = 1; id <= 254; ++id) {
    if (!carried(id)) return static_cast<uint8_t>(id);
  }
  return nextUniqueId;
}

void CDisambiguatorTDM::ExtractSyncs(double time) {
  // scanTime holds the due time of the next window not yet scanned, so calls before it do nothing.
  if (scanTime > time || slotTime == 0.0 || bases.empty()) return;
  double from = slotTime - idealPeriod * kExtractionHalfWindow;
  double to = slotTime + idealPeriod * kExtractionHalfWindow;
  double due = to + TicksToSeconds(kExtractionDelayTicks);
  // A window of ±1/30 ideal period around each slot becomes due 10000 ticks after it ends, giving
  // late pulses time to arrive in the logs.
  while (due <= time) {
    // A window is collected only when it begins after the newest stored group ends, so groups
    // already held are not added twice.
    if (syncGroups.empty() || from > syncGroups.back().end) {
      const std::vector<SyncPulseGroup> groups = CollectGroups(from, to);
      syncGroups.insert(syncGroups.end(), groups.begin(), groups.end());
    }
    // Windows step by half the shared, tracked period rather than the ideal one.
    from += period / 2;
    to += period / 2;
    due += period / 2;
    scanTime = std::max(scanTime, due);
  }
  // At 16 stored groups the oldest half goes, leaving 8.
  if (syncGroups.size() >= kMaxSyncGroups) {
    syncGroups.erase(syncGroups.begin(), syncGroups.begin() + syncGroups.size() / 2);
  }
}

std::vector<SyncPulseGroup> CDisambiguatorTDM::SelectSyncGroups(double from, double to) const {
  std::vector<SyncPulseGroup> selected;
  for (const SyncPulseGroup& group : syncGroups) {
    if (group.start >= from && group.start <= to) selected.push_back(group);
  }
  return selected;
}

// A slot closes once its sweep (with right syncs, also the sync after it) is over. The bases'
// syncs in it are matched and tracked; a frame is cut when exactly one base swept.
uint32_t CDisambiguatorTDM::ProcessFrames(double time) {
  if (slotTime == 0.0 || bases.empty()) return 0;
  // With the ideal period, a slot closes 17.5 ms after its centre when right syncs are awaited,
  // and 7.5 ms after it otherwise.
  const double delay = idealPeriod * (options.rightSync ? kFrameDelayRightSync : kFrameDelay);
  if (time < slotTime + delay) return 0;

  // At most one slot closes per call; a caller that falls behind catches up over later calls.
  SlotMatch slot;
  uint32_t flags = MatchSlot(&slot);
  // With no sweeping base, or with two of them, no frame is cut and the slot clock moves on by
  // half a period.
  if (slot.sweeping < 0 || slot.several) {
    slotTime += period / 2;
    return flags;
  }
  const bool panic = !HoldMissedBases(slot);
  TdmBase& sweeping = bases[slot.sweeping];
  bool right_real = true;
  const double right = RightSyncTime(&sweeping, slot, &right_real);
  flags |= BuildFrame(&sweeping, slot.sync, right_real, right);
  // The next slot is centred half a period after the actual sync, so the slot clock follows the
  // sweeping base rather than drifting.
  slotTime = slot.sync.start + period / 2;
  // On a panic the frame just built stays queued, because Reset does not touch outputs_.
  if (panic) Reset();
  return flags;
}

// Each base takes the first sync of the slot that is in phase with one of its rotors and
// announces that rotor's axis; its BDX ring gets the sync's bit, or 255 when it has none.
uint32_t CDisambiguatorTDM::MatchSlot(SlotMatch* slot) {
  const double half_window = idealPeriod * kExtractionHalfWindow;
  const std::vector<SyncPulseGroup> window =
      SelectSyncGroups(slotTime - half_window, slotTime + half_window);
  uint32_t flags = 0;
  for (size_t b = 0; b < bases.size(); ++b) {
    TdmBase& base = bases[b];
    int a = 0;
    const SyncPulseGroup* match = FindInPhase(base, window, &a);
    // A sync in phase with one rotor that announces the other axis counts as a miss, just like no
    // sync at all.
    if (match == nullptr || match->info.axis != a) {
      if (match != nullptr && match->info.status == kSyncPulseNoCode) ++guardBandCount;
      flags |= FeedBdx(&base, 255);
      ++counters.sync_miss;
      slot->missed.push_back(b);
      continue;
    }
    flags |= FeedBdx(&base, match->info.dataBit);
    TrackSync(&base, a, match->start);
    slot->lastAxis = a;
    // Every matching base has its sync tracked, but only syncs with notSkip set mark a base as
    // sweeping.
    if (match->info.notSkip) {
      if (slot->sweeping >= 0) slot->several = true;
      slot->sweeping = static_cast<int>(b);
      slot->sync = *match;
      slot->axis = a;
    }
  }
  return flags;
}

// The first group of the window within a 360th of a rotor's period of that rotor's phase.
const SyncPulseGroup* CDisambiguatorTDM::FindInPhase(const TdmBase& base,
                                                     const std::vector<SyncPulseGroup>& window,
                                                     int* axis) {
  for (const SyncPulseGroup& group : window) {
    for (int a = 0; a < 2; ++a) {
      // The rotor's last sync is wrapped by its own period to the group's time; with a 1/60 s
      // period the match tolerance is about 46.3 µs.
      const double offset = Wrap(base.syncTime[a], base.period[a], group.start) - group.start;
      if (std::fabs(offset) / base.period[a] < kPhaseMatch) {
        *axis = a;
        return &group;
      }
    }
  }
  return nullptr;
}

// A regular interval since the rotor's last observed sync moves its period and the shared
// one; an irregular one marks the rotor jittery; one after a gap starts the count again.
void CDisambiguatorTDM::TrackSync(TdmBase* base, int axis, double start) {
  // A rotor with no sync time cannot give an interval, so its first sync only sets the phase.
  if (base->syncTime[axis] == 0.0) base->valid[axis] = false;
  if (base->valid[axis]) {
    const double interval = start - base->syncTime[axis];
    // An interval longer than 1.1 shared periods spans a missed sync, so measuring restarts from
    // this sync.
    if (interval > kLateSync * period) {
      base->valid[axis] = false;
    } else {
      base->lastInterval[axis] = interval;
      // Only intervals within 1000 ticks of the shared period update the rotor's own period (gain
      // 0.03) and the shared period (gain 0.01).
      if (std::fabs(Ticks(interval - period)) < kJitterLimitTicks) {
        base->period[axis] += kAxisPeriodGain * (interval - base->period[axis]);
        period += kPeriodGain * (interval - period);
        base->stats[axis].intervals.Add(interval);
        base->jitter[axis] = false;
      } else {
        base->jitter[axis] = true;
      }
    }
  }
  // Jitter is cleared whenever counting restarts, so a gap never leaves a rotor marked jittery.
  if (!base->valid[axis]) base->jitter[axis] = false;
  lastSyncTime = start;
  base->syncTime[axis] = start;
  // lastSyncTime is updated here, so only matched syncs keep CheckSyncLost from firing.
  base->valid[axis] = true;
  base->counter.Advance(start);
}

// A base without a sync of its own in this slot is held at a whole number of 1/2400 s from
// the sweeping base's sync; the cable-synced slave sits one unit away. False (a panic) when a
// base is further off.
bool CDisambiguatorTDM::HoldMissedBases(const SlotMatch& slot) {
  bool held = true;
  const int d = slot.lastAxis;
  for (size_t b : slot.missed) {
    TdmBase& base = bases[b];
    if (base.syncTime[d] == 0.0) continue;
    // Finds how far the missed base's rotor on the last matched axis lies from the sweeping sync,
    // folded by the shared period.
    const double w = Wrap(base.syncTime[d], period, slot.sync.start);
    // An offset of 0.41 ms gives 0.984 units, which rounds to k = 1 and is held; 1.2 ms gives k =
    // 3, which is a panic.
    const double k = std::round((slot.sync.start - w) * kSlaveOffsetUnitsPerSecond);
    if (std::fabs(k) > 1.0) {
      // The loop goes on after a panic, so the other missed bases are still held.
      outputs_.PushMessage(Str_Format("Panic in TDM. basestation offset is invalid: %f\n", k));
      held = false;
    } else {
      base.syncTime[d] = slot.sync.start - k / kSlaveOffsetUnitsPerSecond;
      // The held time is assumed, so the next real sync of this rotor starts counting again
      // instead of measuring an interval from it.
      base.valid[d] = false;
    }
  }
  return held;
}

// The sync that ends the sweep: with right syncs, the one sync of the same axis found a rotor
// period after the left one (*real false, and the prediction kept, when there is none);
// otherwise the prediction.
double CDisambiguatorTDM::RightSyncTime(TdmBase* base, const SlotMatch& slot, bool* real) {
  const int a = slot.axis;
  // The predicted right sync lies one period of this rotor after the left one.
  double right = slot.sync.start + base->period[a];
  *real = true;
  if (!options.rightSync) return right;
  const double search = idealPeriod * kRightSyncSearch;
  const std::vector<SyncPulseGroup> found = SelectSyncGroups(right - search, right + search);
  // The sync found is used only if it is the single group within ±1/360 ideal period and it
  // announces the same axis.
  if (found.size() == 1 && found[0].info.axis == a) {
    right = found[0].start;
    base->jitter[a] = std::fabs(Ticks(right - slot.sync.start - period)) >= kJitterLimitTicks;
  } else {
    *real = false;
  }
  return right;
}

uint32_t CDisambiguatorTDM::BuildFrame(TdmBase* base, const SyncPulseGroup& group, bool rightReal,
                                       double right) {
  // Unidentified bases (serial 0) give no frame unless emitUnidentified is set; a sync without a
  // known axis never gives one.
  if ((base->serial == 0 && !options.emitUnidentified) || group.info.axis < 0) return 0;
  const int A = group.info.axis;
  const double L = group.start;

  OpticalFrame frame;
  frame.bdxIndex = base->counter.IndexAt(L);
  int sample_sensors = 0;
  int multi_hit_sensors = 0;
  for (int s = 0; s < kTdmSensorCount; ++s) {
    const SensorPulseLog& log = sensorLogs[s];
    // Only pulses starting within the sweep window become samples, so the syncs around the left
    // sync are left out.
    const std::pair<size_t, size_t> range =
        log.StartingIn(L + idealPeriod * kSweepFrom, L + idealPeriod * kSweepTo);
    const size_t count = range.second - range.first;
    if (count >= 1) ++sample_sensors;
    if (count > 1) ++multi_hit_sensors;
    for (size_t i = range.first; i < range.second; ++i) {
      OpticalSample sample;
      sample.id = s;
      sample.axis = A;
      sample.time = log.starts[i];
      // The angle is the pulse midpoint's share of the left-to-right span: a midpoint 4.167 ms
      // after L with a 16.667 ms span gives 0.25 × 2π.
      sample.angle = ((log.starts[i] + log.ends[i]) / 2 - L) / (right - L) * kTwoPi;
      sample.width = log.ends[i] - log.starts[i];
      frame.samples.push_back(sample);
    }
  }

  TdmAxisStats& stats = base->stats[A];
  stats.sampleSensors.Add(sample_sensors);
  stats.syncSensors.Add(BitCount(group.sensorMask) + BitCount(group.overlapMask));
  stats.multiHitSensors.Add(multi_hit_sensors);
  stats.widthDelta.Add((group.end - group.start) - group.info.nominalWidth);

  frame.serial_number = base->serial;
  frame.axis = A;
  frame.left_sync_time = L;
  frame.right_sync_time = right;
  frame.sync_width = group.end - group.start;
  frame.expected_sync_width = group.info.nominalWidth;
  frame.ideal_period = idealPeriod;
  frame.average_period = base->period[A];
  frame.previous_period = base->lastInterval[A];
  frame.bdxBit = group.info.dataBit;
  frame.left_sync_is_real = true;
  frame.right_sync_is_real_as_it_gets = rightReal;
  frame.high_frame_jitter = base->jitter[A];
  frame.unique_base_id = base->uniqueId;
  outputs_.PushFrame(std::move(frame));
  return kDisambiguatorFrameBuilt;
}

uint32_t CDisambiguatorTDM::FeedBdx(TdmBase* base, int bit) {
  uint32_t result = 0;
  for (BdxVoteBits& ring : base->rings) {
    // Every ring votes on every bit; a ring decodes only once it has accepted the vote and holds
    // no undecided position.
    if (!ring.Vote(static_cast<uint8_t>(bit)) || ring.HasUndecided()) continue;
    BaseStationInfo info;
    BaseDynamicState dynamic;
    if (!ring.Decode(&info, &dynamic)) continue;
    if (dynamic.mode == BaseDynamicState::MODE_SOB) {
      // The counter is shared by all objects in the process, so the warning appears once per
      // process, but the forcing below happens every time.
      if (g_sob_mode_warnings.fetch_add(1) == 0) {
        outputs_.PushMessage(
            "Warning: TDM decoded bdx incorrectly specifies SOB mode. Forcing to "
            "MODE_UNKNOWN.\n");
      }
      dynamic.mode = BaseDynamicState::MODE_UNKNOWN;
      dynamic.channel = 0;
    }
    base->mode = dynamic.mode;
    base->serial = info.serialNumber;
    outputs_.PushBdx(std::move(info), dynamic);
    // Clearing the ring makes the next record be gathered afresh rather than decoded again at
    // once.
    ring.Clear();
    result |= kDisambiguatorBaseConfigDecoded;
  }
  return result;
}

bool CDisambiguatorTDM::Fail(double time, const char* message, int32_t event) {
  outputs_.PushMessage(message);
  if (event != 0) outputs_.PushEvent(time, event);
  return false;
}

bool CDisambiguatorTDM::CheckBases(double time) {
  // More than two bases fails with event 8.
  if (static_cast<int>(bases.size()) > kMaxBases) {
    return Fail(time, "TDM supports max of 2 basestations.\n", kEventTooManyBases);
  }
  const auto has_mode = [this](int mode, const TdmBase* other) {
    return std::any_of(bases.begin(), bases.end(),
                       [&](const TdmBase& b) { return &b != other && b.mode == mode; });
  };
  for (const TdmBase& base : bases) {
    // A MODE_A base alongside a different MODE_C base fails with event 10.
    if (base.mode == BaseDynamicState::MODE_A && has_mode(BaseDynamicState::MODE_C, &base)) {
      return Fail(time,
                  "Found two slave bases (one oblivious cable sync slave and one confused "
                  "optical sync slave).\n",
                  kEventTwoSlaves);
    }
  }
  for (size_t i = 0; i < bases.size(); ++i) {
    const TdmBase& r = bases[i];
    const double h = r.acquiredPeriod / 2;
    // Both rotors of one base must sit half an acquired period apart, within 1/120 of that period,
    // once both have synced.
    if (r.syncTime[0] != 0.0 && r.syncTime[1] != 0.0 &&
        std::fabs(Wrap(r.syncTime[1], h, r.syncTime[0]) - r.syncTime[0]) / r.acquiredPeriod >
            kRotorPhaseLimit) {
      return Fail(time, "Rotors on basestation out of 180-degree phase lock.\n", 0);
    }
    const double a = LaterSyncTime(r.syncTime);
    for (size_t j = i + 1; j < bases.size(); ++j) {
      const TdmBase& q = bases[j];
      if (r.serial != 0 && r.serial == q.serial) {
        return Fail(time, "Duplicate basestation serials detected.\n", 0);
      }
      const double e = LaterSyncTime(q.syncTime);
      // The later syncs of each pair are folded by half of the first base's acquired period; a gap
      // above 1/30 of that period fails with event 9.
      if (a != 0.0 && e != 0.0 &&
          std::fabs(Wrap(e, h, a) - a) / r.acquiredPeriod > kSamePhaseLimit) {
        return Fail(time,
                    "Multiple basestations locked to same phase. Please confirm TDM cable is "
                    "plugged in and bases are in proper A/B modes.\n",
                    kEventSamePhase);
      }
    }
  }
  return true;
}

// Clears tracking, logs and the slot clock; options, queued outputs, counters, guardBandCount and
// the id counter are kept.
void CDisambiguatorTDM::Reset() {
  syncGroups.clear();
  for (SensorPulseLog& log : sensorLogs) log.Clear();
  bases.clear();
  phaseBins.clear();
  period = idealPeriod;
  lastAcquireTime = 0.0;
  lastSyncTime = 0.0;
  slotTime = 0.0;
  scanTime = 0.0;
}

bool CDisambiguatorTDM::HasOutput() { return outputs_.HasOutput(); }

const BaseStationInfo* CDisambiguatorTDM::GetBaseConfig() { return outputs_.NewestBaseConfig(); }

bool CDisambiguatorTDM::PopMessage(std::string* message) { return outputs_.PopMessage(message); }

bool CDisambiguatorTDM::PopEvent(SourceEventRecord* event) { return outputs_.PopEvent(event); }

bool CDisambiguatorTDM::PopFrame(OpticalFrame* frame) { return outputs_.PopFrame(frame); }

bool CDisambiguatorTDM::PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic) {
  return outputs_.PopBdx(info, dynamic);
}

double CDisambiguatorTDM::GetTime() {
  // With no base, no frame can be pending, so the largest double is returned.
  if (bases.empty()) return std::numeric_limits<double>::max();
  double time = slotTime;
  // OldestFrameTime is given slotTime and may change it based on the frames still queued.
  outputs_.OldestFrameTime(&time);
  return time;
}

void CDisambiguatorTDM::GetStats(DisambiguatorStats* stats, bool reset) {
  if (stats != nullptr) *stats = counters;
  // Resetting here clears only the counters; guardBandCount and per-axis stats are reset by
  // GetStatsString.
  if (reset) counters = DisambiguatorStats();
}

std::string CDisambiguatorTDM::GetStatsString(bool reset) {
  DisambiguatorStats stats;
  GetStats(&stats, reset);
  std::string text = Str_Format(
      "TDM total=%d invalid_long=%d runt=%d sync_miss=%d samples_in_sync_guard_band=%d\n",
      stats.total, stats.invalid_long, stats.runt, stats.sync_miss, guardBandCount);
  for (TdmBase& base : bases) {
    for (int axis = 0; axis < 2; ++axis) {
      TdmAxisStats& s = base.stats[axis];
      Str_AppendFormat(
          &text,
          "    %08X:%d u%u period=%0.0f ppm=%02.1f sync_sensors=%0.1f sample_sensors=%0.1f "
          "multihit_sensors=%0.2f width_delta=%+0.0f\n",
          base.serial, axis, static_cast<unsigned>(base.uniqueId),
          base.period[axis] * kTicksPerSecond, s.intervals.PartsPerMillion(), s.syncSensors.Mean(),
          s.sampleSensors.Mean(), s.multiHitSensors.Mean(), s.widthDelta.Mean() * kTicksPerSecond);
      if (reset) s = TdmAxisStats();
    }
  }
  // The guard-band count is printed beside the counters but is only reset here.
  if (reset) guardBandCount = 0;
  return text;
}

}  // namespace corvan
