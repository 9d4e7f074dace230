/*
 * Turns per-channel sync and hit reports into time-ordered optical frames. Each sync activates or
 * resets its channel's record, feeds its BDX bit to two decoding rings and refines the tracked
 * period. It then closes the pending frame, either once deadlines have passed or, with right
 * syncs, on the sync itself. Hits wait per channel, sorted by centroid. BuildFrames splits them by
 * angle into two axis frames and pushes them into a min-heap keyed by earliest centroid. PopFrame
 * releases the top frame only once no active channel still holds an earlier pending hit. Messages
 * go through DisambiguatorOutputs.
 */
#include "corvanlib/sync/disambiguator_sync_on_beam.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "corvanlib/platform/math_constants.h"
#include "corvanlib/platform/text_convert.h"
#include "corvanlib/records/device_ticks.h"
#include "corvanlib/sync/axis_split_angle.h"
#include "corvanlib/sync/bdx_decoder.h"
#include "corvanlib/sync/disambiguation_mode.h"

namespace corvan {
namespace {

// Rotor period of each channel, in ticks.
constexpr int64_t kSobChannelPeriods[CDisambiguatorSyncOnBeam::kChannels] = {
    959000, 957000, 953000, 949000, 947000, 943000, 941000, 939000,
    937000, 929000, 919000, 911000, 907000, 901000, 893000, 887000};

// Each channel keeps one BDX bit ring of each length. Every sync's bit goes into them in order
// until one of them decodes a record.
constexpr int kBdxRingSizes[2] = {443, 426};

// A channel hit is a fixed-width pulse centred on the hit time.
constexpr int64_t kHitWidthTicks = 250;
// Subtracted from a hit time to give the sample's start, so a sample's time is its pulse's leading
// edge, not its centre.
constexpr int64_t kHitHalfWidthTicks = 125;
// Late hits further back than this are reported as well as put in place.
constexpr int64_t kCentroidOrderWarningTicks = 65536;

// Deadlines in periods after the left sync: with right syncs a frame waits for one missed sync.
constexpr double kDeadlinePeriodsRightSync = 1.99;
constexpr double kDeadlinePeriods = 0.99;
// Only sync spacings within half a percent of the tracked period refine it: at 0.02 s, intervals
// between 0.0199 and 0.0201 are accepted.
constexpr double kAcceptedSpacingLow = 0.995;
constexpr double kAcceptedSpacingHigh = 1.005;
constexpr double kPeriodGain = 0.03;
// An explicit right sync further than this from left plus period is rejected by BuildFrames.
constexpr double kRightSyncTolerance = 0.001;  // seconds
// An active channel with no sync for longer than this is dropped by Advance.
constexpr double kChannelDropSeconds = 9.0;

// Shared by every object in the process: ids stay unique across objects and resets, and the
// two BDX warnings are given once per process.
std::atomic<int> g_last_unique_id{0};
std::atomic<int> g_mode_warnings{0};
std::atomic<int> g_channel_warnings{0};

}  // namespace

bool CDisambiguatorSyncOnBeam::ReleasedLater::operator()(const QueuedFrame& a,
                                                         const QueuedFrame& b) const {
  // priority_queue puts the greatest element on top; answering "a > b" as "a before b" turns it
  // into a min-heap, so the smallest key leaves first.
  if (a.key != b.key) return a.key > b.key;
  return a.frame.left_sync_time > b.frame.left_sync_time;
}

// options is declared before outputs_, so its default capacity has already been set when outputs_
// is built.
CDisambiguatorSyncOnBeam::CDisambiguatorSyncOnBeam() : outputs_(options.queueCapacity) {
  // With room for all 16 channels reserved, emplace_back in EnsureChannel never reallocates, and
  // Reset's clear keeps that capacity.
  channels.reserve(kChannels);
}

CDisambiguatorSyncOnBeam::~CDisambiguatorSyncOnBeam() = default;

int32_t CDisambiguatorSyncOnBeam::GetMode() { return kDisambiguationSyncOnBeam; }

void CDisambiguatorSyncOnBeam::SetOptions(const DisambiguationOptions& newOptions) {
  options = newOptions;
  // Frame-queue capacity needs no call here: FrameCapacity reads options at every PushFrame.
  outputs_.SetCapacity(newOptions.queueCapacity);
}

size_t CDisambiguatorSyncOnBeam::FrameCapacity() const {
  return static_cast<size_t>(std::max<int32_t>(1, options.queueCapacity));
}

// Clears only the statistics; period tracking, pending hits and BDX state are left alone.
void CDisambiguatorSyncOnBeam::ResetCounters(SobChannel* record) {
  record->hits0 = 0;
  record->hits1 = 0;
  record->syncs = 0;
  record->noHit = 0;
  record->noSplit = 0;
  record->intervals.Clear();
}

void CDisambiguatorSyncOnBeam::ResetChannel(SobChannel* record) {
  *record = SobChannel();
  // fetch_add returns the previous value; adding 1 makes the first id 1, and ids keep growing
  // across channels, objects and resets.
  record->uniqueId = g_last_unique_id.fetch_add(1) + 1;
  for (int i = 0; i < 2; ++i) record->rings[i].Resize(kBdxRingSizes[i]);
}

CDisambiguatorSyncOnBeam::SobChannel& CDisambiguatorSyncOnBeam::EnsureChannel(int number) {
  // Creates every missing record up to number, each reset so that it has a fresh id and sized
  // rings. Callers have already checked that number < kChannels.
  while (static_cast<int>(channels.size()) <= number) {
    channels.emplace_back();
    ResetChannel(&channels.back());
  }
  return channels[number];
}

std::string CDisambiguatorSyncOnBeam::ChannelName(const SobChannel& record, int number) {
  // Channel 0 is shown as "S-1", followed by the decoded serial in hex once it is non-zero.
  std::string name = Str_Format("S-%d", number + 1);
  if (record.info.serialNumber != 0) name += Str_Format(" (%8X)", record.info.serialNumber);
  return name;
}

std::string CDisambiguatorSyncOnBeam::ActiveChannelNames(int except,
                                                         const char* first_separator) const {
  std::string names;
  for (size_t i = 0; i < channels.size(); ++i) {
    if (!channels[i].active || static_cast<int>(i) == except) continue;
    // The first listed name is preceded by first_separator and later ones by a space. The result
    // is empty when no other channel is active.
    names += names.empty() ? first_separator : " ";
    names += ChannelName(channels[i], static_cast<int>(i));
  }
  return names;
}

double CDisambiguatorSyncOnBeam::DeadlineAfter(const SobChannel& record, double left) const {
  return left + record.period * (options.rightSync ? kDeadlinePeriodsRightSync : kDeadlinePeriods);
}

uint32_t CDisambiguatorSyncOnBeam::ProcessSensorHit(uint32_t, double time, double) {
  return Advance(time);
}

uint32_t CDisambiguatorSyncOnBeam::ProcessChannelSync(uint32_t channel, uint32_t bdxBit,
                                                      uint32_t tag, double t) {
  if (channel >= static_cast<uint32_t>(kChannels)) return 0;
  const int number = static_cast<int>(channel);
  ++syncsTotal;
  SobChannel& record = EnsureChannel(number);
  // A different tag on an active channel is taken as a new base: the record gets a new id and is
  // reactivated just below.
  if (record.active && record.tag != static_cast<int>(tag)) ResetChannel(&record);

  if (!record.active) {
    record.active = true;
    record.channel = number;
    record.tag = static_cast<int>(tag);
    record.nominalPeriod = TicksToSeconds(kSobChannelPeriods[number]);
    record.period = record.nominalPeriod;
    record.counter = SyncIndexCounter();
    record.counter.rate = record.period > 0.0 ? 1.0 / record.period : 0.0;
    record.deadline = DeadlineAfter(record, t);
    outputs_.PushMessage("SOB: add " + ChannelName(record, number) +
                         ActiveChannelNames(number, " also seeing ") + "\n");
  } else if (t < record.lastSyncTime) {
    outputs_.PushMessage(Str_Format("Unexpected backwards sync by %.3fms S-%d\n",
                                    (record.lastSyncTime - t) * 1000.0, number + 1));
    return 0;
  }

  ++record.syncs;
  record.counter.Advance(t);
  const int32_t index = record.counter.index;
  // BDX is decoded before the period update so the bit lands at the sync index the counter assigns
  // to this sync.
  uint32_t flags = DecodeBdx(&record, number, index, bdxBit);

  // On the first sync after activation lastSyncTime is still 0, so the interval is t itself and
  // normally falls outside the window.
  const double interval = t - record.lastSyncTime;
  if (interval > kAcceptedSpacingLow * record.period &&
      interval < kAcceptedSpacingHigh * record.period) {
    record.period += kPeriodGain * (interval - record.period);
    record.intervals.Add(interval);
  }

  while (t > record.deadline) flags |= BuildFrames(&record, 0.0);
  // With right syncs on, this sync is the pending frame's right edge. pendingLeft is 0 only before
  // the first frame opens, so the first sync skips this.
  if (record.pendingLeft != 0.0 && options.rightSync) flags |= BuildFrames(&record, t);

  record.bdxBit = static_cast<int>(bdxBit);
  record.lastSyncTime = t;
  // This sync always opens the next frame, even when BuildFrames rejected it as a right edge.
  record.pendingLeft = t;
  record.bdxIndex = index;
  return flags;
}

uint32_t CDisambiguatorSyncOnBeam::DecodeBdx(SobChannel* record, int number, int64_t index,
                                             uint32_t bit) {
  for (BdxBitRing& ring : record->rings) {
    ring.Set(index, static_cast<uint8_t>(bit));
    if (!DecodeBdxFromBitRing(ring, &record->info, &record->dynamic)) continue;
    // The decoded mode and channel are overwritten with what this strategy and the sync's channel
    // already establish. Each warning is printed once per process.
    if (record->dynamic.mode != BaseDynamicState::MODE_SOB) {
      if (g_mode_warnings.fetch_add(1) == 0) {
        outputs_.PushMessage(
            "Warning: SOB decoded bdx incorrectly specifies non-SOB mode. Forcing to "
            "MODE_SOB.\n");
      }
      record->dynamic.mode = BaseDynamicState::MODE_SOB;
    }
    if (record->dynamic.channel != number) {
      if (g_channel_warnings.fetch_add(1) == 0) {
        outputs_.PushMessage(
            "Warning: SOB decoded bdx specifies incorrect SOB channel. Forcing to known correct "
            "value.\n");
      }
      record->dynamic.channel = number;
    }
    record->bdxReady = true;
    return kDisambiguatorBaseConfigDecoded;
  }
  return 0;
}

uint32_t CDisambiguatorSyncOnBeam::ProcessChannelHit(uint32_t channel, uint32_t sensor, double t) {
  if (channel >= static_cast<uint32_t>(kChannels) || sensor >= static_cast<uint32_t>(kSensors)) {
    // Out-of-range reports are not recorded, but still move time on for every channel.
    return Advance(t);
  }
  const int number = static_cast<int>(channel);
  ++hitsTotal;
  SobChannel& record = EnsureChannel(number);
  // Hits on a channel that has not seen a sync are dropped; so are hits before the pending frame's
  // left edge, which are also reported.
  if (record.active) {
    if (t < record.pendingLeft) {
      outputs_.PushMessage(Str_Format("Unexpected sample before sync by %.3fms S-%d\n",
                                      (record.pendingLeft - t) * 1000.0, number + 1));
    } else {
      PendingHit hit;
      hit.centroid = t;
      hit.sample.id = static_cast<int32_t>(sensor);
      hit.sample.axis = 0;
      hit.sample.time = t - TicksToSeconds(kHitHalfWidthTicks);
      const double turns = (t - record.lastSyncTime) / record.period;
      // A provisional angle from the last sync: 0.025 s after it with period 0.02 gives 1.25 turns
      // and π/2. BuildFrames recomputes it against the frame's own left edge.
      hit.sample.angle = (turns - std::floor(turns)) * kTwoPi;
      hit.sample.width = TicksToSeconds(kHitWidthTicks);
      std::deque<PendingHit>& pending = record.pendingHits;
      const double behind = pending.empty() ? 0.0 : t - pending.back().centroid;
      if (behind < 0.0) {
        if (SecondsToTicks(behind) < -static_cast<double>(kCentroidOrderWarningTicks)) {
          outputs_.PushMessage(Str_Format("Unexpected centroid ordering error %.3fms S-%d\n",
                                          -behind * 1000.0, number + 1));
        }
        // upper_bound places a late hit after any pending hit with an equal centroid, keeping the
        // deque sorted by centroid for BuildFrames.
        const auto place = std::upper_bound(
            pending.begin(), pending.end(), t,
            [](double time, const PendingHit& other) { return time < other.centroid; });
        pending.insert(place, hit);
      } else {
        pending.push_back(hit);
      }
    }
  }
  return Advance(t);
}

uint32_t CDisambiguatorSyncOnBeam::Advance(double t) {
  uint32_t flags = 0;
  for (size_t i = 0; i < channels.size(); ++i) {
    SobChannel& record = channels[i];
    // Only active channels whose deadline has passed need work.
    if (!record.active || record.deadline > t) continue;
    // A channel synced within the last nine seconds has its overdue frames closed; any other
    // overdue channel is dropped and reset.
    if (record.lastSyncTime == 0.0 || record.lastSyncTime >= t - kChannelDropSeconds) {
      while (record.deadline < t) flags |= BuildFrames(&record, 0.0);
      continue;
    }
    // The name is taken before the reset clears the serial number; afterwards the dropped channel
    // is inactive, so the list holds only the others.
    std::string message = "SOB: drop " + ChannelName(record, static_cast<int>(i));
    ResetChannel(&record);
    outputs_.PushMessage(message + ActiveChannelNames(-1, " seeing ") + "\n");
  }
  return flags;
}

uint32_t CDisambiguatorSyncOnBeam::BuildFrames(SobChannel* record, double right_sync) {
  const double left = record->pendingLeft;
  double right = left + record->period;
  // A right_sync of 0 means none arrived, so the frame ends one tracked period after its left
  // edge.
  if (right_sync != 0.0) {
    if (std::fabs(right_sync - left - record->period) > kRightSyncTolerance) {
      outputs_.PushMessage("Assertion failed:  Explicit right sync does not match pending frame\n");
      // Nothing is consumed on a mismatch: hits, pendingLeft and deadline stay as they were.
      return 0;
    }
    right = right_sync;
  }

  std::deque<PendingHit>& pending = record->pendingHits;
  // Because pending is sorted, the hits with centroid in [left, right] form one contiguous run
  // from first to last.
  const auto first = std::find_if(pending.begin(), pending.end(),
                                  [left](const PendingHit& hit) { return hit.centroid >= left; });
  const auto last = std::find_if(first, pending.end(),
                                 [right](const PendingHit& hit) { return hit.centroid > right; });

  std::vector<PendingHit> hits(first, last);
  bool has_split = false;
  double split = 0.0;
  if (hits.empty()) {
    ++record->noHit;
  } else {
    std::vector<OpticalSample> samples;
    samples.reserve(hits.size());
    for (const PendingHit& hit : hits) samples.push_back(hit.sample);
    // The split comes from the provisional angles; with no split the hits are left out and only an
    // empty frame is emitted.
    has_split = AxisSplitAngle(&split, samples.data(), samples.data() + samples.size());
    if (!has_split) ++record->noSplit;
  }

  uint32_t result = 0;
  // Without emitUnidentified, frames are built only once the BDX info is valid; the frame's hits
  // are discarded either way at the erase below.
  if (options.emitUnidentified || record->info.valid) {
    OpticalFrame frames[2];
    double keys[2] = {0.0, 0.0};
    for (int axis = 0; axis < 2; ++axis) {
      OpticalFrame& frame = frames[axis];
      frame.serial_number = record->info.serialNumber;
      frame.axis = axis;
      frame.left_sync_time = left;
      frame.right_sync_time = right;
      frame.ideal_period = record->nominalPeriod;
      frame.average_period = record->period;
      frame.previous_period = 0.0;
      frame.bdxBit = record->bdxBit;
      frame.bdxIndex = record->bdxIndex;
      // Frames closed by deadline after a missed sync start at a synthesized edge, so this is
      // false for them.
      frame.left_sync_is_real = left == record->lastSyncTime;
      frame.right_sync_is_real_as_it_gets = !options.rightSync || right_sync != 0.0;
      frame.high_frame_jitter = false;
      frame.unique_base_id = record->uniqueId;
    }
    if (has_split) {
      // Angles are measured over the frame's real span when a right sync closed it, else over the
      // tracked period: a centroid 0.005 after left with span 0.02 gives π/2.
      const double span = options.rightSync && right_sync != 0.0 ? right - left : record->period;
      for (const PendingHit& hit : hits) {
        OpticalSample sample = hit.sample;
        sample.angle = (hit.centroid - left) * kTwoPi / span;
        sample.axis = sample.angle >= split ? 1 : 0;
        OpticalFrame& frame = frames[sample.axis];
        // Keeps the earliest centroid of each axis frame as its heap key.
        if (frame.samples.empty() || hit.centroid < keys[sample.axis]) {
          keys[sample.axis] = hit.centroid;
        }
        frame.samples.push_back(sample);
      }
    }
    for (int axis = 0; axis < 2; ++axis) {
      if (frames[axis].samples.empty()) continue;
      (axis == 0 ? record->hits0 : record->hits1) += static_cast<int>(frames[axis].samples.size());
      PushFrame(keys[axis], std::move(frames[axis]));
      result = kDisambiguatorFrameBuilt;
    }
    // A period with no samples still yields one empty axis-0 frame keyed by its left edge.
    if (result == 0) {
      PushFrame(left, std::move(frames[0]));
      result = kDisambiguatorFrameBuilt;
    }
  }

  // Erasing from begin also removes stray hits older than left that no frame took.
  pending.erase(pending.begin(), last);
  record->pendingLeft = right;
  // 255 marks "no sync opened this frame" until a real sync overwrites it.
  record->bdxBit = 255;
  record->bdxIndex = 0;
  record->deadline = DeadlineAfter(*record, right);
  return result;
}

void CDisambiguatorSyncOnBeam::PushFrame(double key, OpticalFrame&& frame) {
  // A full queue gives up the frame that would leave next, keeping the newer ones.
  while (frames_.size() >= FrameCapacity()) frames_.pop();
  frames_.push(QueuedFrame{key, std::move(frame)});
}

bool CDisambiguatorSyncOnBeam::TopFrameReleasable() const {
  if (frames_.empty()) return false;
  const double key = frames_.top().key;
  // A pending hit that starts before the top key may still become part of an earlier frame, so the
  // top is held back. For example, key 2.005 waits while a hit starting at 2.004 is pending.
  for (const SobChannel& record : channels) {
    if (record.active && !record.pendingHits.empty() &&
        record.pendingHits.front().sample.time < key) {
      return false;
    }
  }
  return true;
}

bool CDisambiguatorSyncOnBeam::HasOutput() { return TopFrameReleasable() || outputs_.HasOutput(); }

void CDisambiguatorSyncOnBeam::Reset() {
  hitsTotal = 0;
  syncsTotal = 0;
  channels.clear();
  // Assigning a fresh heap empties it; outputs_ keeps its messages, and unique ids keep counting
  // because the counter is global.
  frames_ = decltype(frames_)();
}

const BaseStationInfo* CDisambiguatorSyncOnBeam::GetBaseConfig() {
  // Returns the lowest-numbered channel with an unpopped record, or null once PopBdx has taken
  // them all.
  for (const SobChannel& record : channels) {
    if (record.bdxReady) return &record.info;
  }
  return nullptr;
}

bool CDisambiguatorSyncOnBeam::PopMessage(std::string* message) {
  return outputs_.PopMessage(message);
}

bool CDisambiguatorSyncOnBeam::PopEvent(SourceEventRecord* event) {
  return outputs_.PopEvent(event);
}

bool CDisambiguatorSyncOnBeam::PopFrame(OpticalFrame* frame) {
  if (!TopFrameReleasable()) return false;
  if (frame != nullptr) *frame = frames_.top().frame;
  frames_.pop();
  return true;
}

bool CDisambiguatorSyncOnBeam::PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic) {
  for (SobChannel& record : channels) {
    // Clearing bdxReady hands each decoded record out once, lowest channel first, until a later
    // decode sets it again.
    if (!record.bdxReady) continue;
    record.bdxReady = false;
    if (info != nullptr) *info = record.info;
    if (dynamic != nullptr) *dynamic = record.dynamic;
    return true;
  }
  return false;
}

double CDisambiguatorSyncOnBeam::GetTime() {
  constexpr double kNever = std::numeric_limits<double>::max();
  // No channels, or none with frames or pending hits, gives the largest double. Otherwise the
  // result is the earlier of the top frame key and the oldest pending hit's start.
  if (channels.empty()) return kNever;
  double time = frames_.empty() ? kNever : frames_.top().key;
  for (const SobChannel& record : channels) {
    if (record.active && !record.pendingHits.empty()) {
      time = std::min(time, record.pendingHits.front().sample.time);
    }
  }
  return time;
}

void CDisambiguatorSyncOnBeam::GetStats(DisambiguatorStats* stats, bool reset) {
  // With reset set, clears every channel's counters and the totals, matching GetStatsString(true).
  if (stats != nullptr) *stats = DisambiguatorStats();
  if (!reset) return;
  for (SobChannel& record : channels) ResetCounters(&record);
  hitsTotal = 0;
  syncsTotal = 0;
}

std::string CDisambiguatorSyncOnBeam::GetStatsString(bool reset) {
  std::string text = Str_Format("SOB total=%d syncs=%d\n", hitsTotal, syncsTotal);
  for (SobChannel& record : channels) {
    if (!record.active) continue;
    const double sensors =
        record.syncs != 0 ? (record.hits0 + record.hits1) * 0.5 / record.syncs : 0.0;
    // The mean spacing in whole ticks, rounded: a mean a hair below its tick in seconds must
    // not print one short.
    Str_AppendFormat(
        &text, "    %08X period=%.0f ppm=%4.1f syncs=%d hits0=%d hits1=%d sensors~%4.1f",
        record.info.serialNumber, record.intervals.Mean() * kTicksPerSecond,
        record.intervals.PartsPerMillion(), record.syncs, record.hits0, record.hits1, sensors);
    // nohit and nosplit appear only when non-zero.
    if (record.noHit != 0) Str_AppendFormat(&text, " nohit=%d", record.noHit);
    if (record.noSplit != 0) Str_AppendFormat(&text, " nosplit=%d", record.noSplit);
    text += "\n";
    // Counters are cleared only after this channel's line has been written.
    if (reset) ResetCounters(&record);
  }
  if (reset) {
    hitsTotal = 0;
    syncsTotal = 0;
  }
  return text;
}

}  // namespace corvan
