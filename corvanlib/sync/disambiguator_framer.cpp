/*
 * Turns one stream of sensor hits into per-axis optical frames for at most two bases, found by
 * their sync flashes. Every hit goes to the sync detector; hits that pass the sensor and width
 * checks also go into a hit list kept in end-time order. At least every 0.1 s of device time, the
 * detector's paired streams are matched to the two channel slots, and decoded base records are
 * queued. After each input, Advance builds a frame for every stream whose predicted frame end has
 * passed. Each frame takes its angle reference from the syncs around it and its samples from the
 * listed hits inside the sweep window. Stale streams are snapped forward and silent channels
 * dropped, and all output waits in the bounded queues the owner pops.
 */
#include "corvanlib/sync/disambiguator_framer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "corvanlib/platform/math_constants.h"
#include "corvanlib/platform/text_convert.h"
#include "corvanlib/records/device_ticks.h"
#include "corvanlib/sync/axis_split_angle.h"
#include "corvanlib/sync/disambiguation_mode.h"
#include "corvanlib/sync/phase_match.h"
#include "corvanlib/sync/tdm_lock_check.h"

namespace corvan {
namespace {

// Sensor numbers 0 to 31 are accepted; any higher number counts as invalid_sensor.
constexpr uint32_t kSensors = 32;
constexpr int64_t kUpdateIntervalTicks = 4800000;  // 0.1 s
constexpr int64_t kLongHitTicks = 10000;
// Narrower hits are runts: they are counted, and they are kept only with acceptRunts and a width
// above zero.
constexpr int64_t kRuntTicks = 30;
constexpr int64_t kPeriodFilterTicks = 1000;  // also the limit of high_frame_jitter
// About 69 µs of phase tolerance when matching an undecoded candidate to a tracked base.
constexpr int64_t kSamePhaseTicks = 3333;
constexpr int64_t kChannelDropTicks = 240000000;  // 5 s
// A new hit may end up to one tick before the previous hit's end and still count as in order.
constexpr int64_t kHitOrderSlackTicks = 1;
// Once more than 64 hits are held and the middle hit started over 1/12 s before the newest, the
// older half is erased.
constexpr size_t kHitListTrimCount = 64;
constexpr int64_t kHitListSpanTicks = 4000000;  // 1/12 s
// Each accepted period measurement moves the stream's smoothed period 3% of the way toward it.
constexpr double kPeriodGain = 0.03;
constexpr double kSnapGridPerSecond = 2400.0;
// Event code queued when TdmLockCheck rejects the two tracked channels.
constexpr int32_t kTdmLockEventCode = 9;

// Shared by every framer in the process: the sync-on-beam warning is given once.
std::atomic<int> g_sob_mode_warnings{0};

// Seconds to raw, unrounded ticks; used only in text output.
double Ticks(double seconds) { return seconds * static_cast<double>(kTicksPerSecond); }

}  // namespace

// outputs_ is sized from the options at construction, before SetOptions is ever called. The first
// queued message reports the sensor type, or warns when it is not yet available or is 12 or above.
CDisambiguatorFramer::CDisambiguatorFramer(const DisambiguationOptions& newOptions,
                                           uint32_t sensorType)
    : detector(sensorType), options(newOptions), outputs_(newOptions.queueCapacity) {
  for (FramerChannel& channel : channels) channel.Clear();
  if (sensorType == kSensorTypeNotYetAvailable) {
    outputs_.PushMessage("Warning: Framer sensorType NotYetAvailable\n");
  } else if (sensorType >= 12) {
    outputs_.PushMessage(
        Str_Format("Warning: Framer unknown sensorType: %d\n", static_cast<int>(sensorType)));
  } else {
    outputs_.PushMessage(Str_Format("Framer sensorType: %d\n", static_cast<int>(sensorType)));
  }
}

CDisambiguatorFramer::~CDisambiguatorFramer() = default;

int32_t CDisambiguatorFramer::GetMode() { return kDisambiguationFramer; }

// The stored options are read again at each use, so a change applies from the next input onward.
void CDisambiguatorFramer::SetOptions(const DisambiguationOptions& newOptions) {
  options = newOptions;
  outputs_.SetCapacity(newOptions.queueCapacity);
}

// Every hit feeds the detector before any check, so sync flashes are seen even from hits later
// rejected as too wide or from a bad sensor.
uint32_t CDisambiguatorFramer::ProcessSensorHit(uint32_t sensor, double time, double width) {
  detector.Add(time, width);
  uint32_t flags = 0;
  // lastUpdateTime is 0 after Reset, so the first hit more than 4800000 ticks (0.1 s) into device
  // time triggers an update. A hit at 0.05 s does not.
  if (SecondsToTicks(time - lastUpdateTime) > static_cast<double>(kUpdateIntervalTicks)) {
    lastUpdateTime = time;
    flags = UpdateChannels(time);
    std::string message;
    // On failure, the event and message are queued and all tracking restarts. This hit is still
    // counted below and becomes the first entry of the emptied list.
    if (!TdmLockCheck(&message, channels[0].info, channels[1].info)) {
      outputs_.PushEvent(time, kTdmLockEventCode);
      outputs_.PushMessage(message);
      Reset();
    }
  }

  ++stats.total;
  const double width_ticks = SecondsToTicks(width);
  // The checks run in order: sensor, then too wide, then runt. At 10000 ticks a hit is kept and at
  // 10001 it is invalid_long; at 29 ticks it is a runt and at 30 it is kept.
  if (sensor >= kSensors) {
    ++stats.invalid_sensor;
  } else if (width_ticks > static_cast<double>(kLongHitTicks)) {
    ++stats.invalid_long;
  } else if (width_ticks >= static_cast<double>(kRuntTicks)) {
    AppendSample(sensor, time, width);
  } else {
    ++stats.runt;
    if (options.acceptRunts && width > 0.0) AppendSample(sensor, time, width);
  }
  // Merging both results lets one hit report a decoded base record and a built frame together.
  return flags | Advance(time);
}

void CDisambiguatorFramer::AppendSample(uint32_t sensor, double start, double width) {
  const double end = start + width;
  // A hit ending more than a tick before the previous end is treated as a jump in time. Both hits
  // are reported and everything is reset, and the new hit is not kept.
  if (hits.empty() ||
      SecondsToTicks(end - hits.back().end) >= -static_cast<double>(kHitOrderSlackTicks)) {
    hits.push_back(FramerHit{static_cast<int32_t>(sensor), start, end});
    // Half is taken after the push. With 65 hits, half is 32; if the newest start is more than
    // 1/12 s after hit 32's start, hits 0 to 31 go, so the list still spans over 1/12 s.
    const size_t half = hits.size() / 2;
    if (hits.size() > kHitListTrimCount &&
        SecondsToTicks(start - hits[half].start) > static_cast<double>(kHitListSpanTicks)) {
      hits.erase(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(half));
    }
    return;
  }
  const FramerHit last = hits.back();
  outputs_.PushMessage("CDisambiguatorFramer: Non monotonicity in ProcessSensorHit\n");
  outputs_.PushMessage(
      Str_Format("Last sample %d %lf %lf\n", last.sensor, Ticks(last.start), Ticks(last.end)));
  outputs_.PushMessage(Str_Format("New sample  %d %lf %lf (end diff: %lf)\n",
                                  static_cast<int>(sensor), Ticks(start), Ticks(end),
                                  Ticks(end - last.end)));
  Reset();
}

uint32_t CDisambiguatorFramer::UpdateChannels(double now) {
  std::vector<SyncChannelInfo> candidates = detector.PairStreams(now);
  uint32_t flags = 0;
  for (SyncChannelInfo& candidate : candidates) {
    if (!candidate.bdxDecoded) continue;
    // The rewrite is made in the candidate list itself, so ChooseChannels also sees the unknown
    // mode. The counter is shared by all framers, so the warning appears once per process.
    if (candidate.dynamicState.mode == BaseDynamicState::MODE_SOB) {
      candidate.dynamicState.mode = BaseDynamicState::MODE_UNKNOWN;
      candidate.dynamicState.channel = 0;
      if (g_sob_mode_warnings.fetch_add(1) == 0) {
        outputs_.PushMessage(
            "Warning: Framer decoded bdx incorrectly specifies SOB mode. Forcing to "
            "MODE_UNKNOWN.\n");
      }
    }
    outputs_.PushBdx(candidate.baseInfo, candidate.dynamicState);
    flags |= kDisambiguatorBaseConfigDecoded;
  }

  const Chosen chosen = ChooseChannels(candidates);
  const SyncChannelInfo* picks[2] = {chosen.channel[0], chosen.channel[1]};
  // If neither pick matches its slot's base, the picks swap, so two bases reported in the other
  // order keep their slots. With both slots empty the swap also happens, so a single pick lands in
  // slot 1.
  if (!SameBase(channels[0], picks[0]) && !SameBase(channels[1], picks[1])) {
    std::swap(picks[0], picks[1]);
  }
  for (int k = 0; k < 2; ++k) {
    const SyncChannelInfo* candidate = picks[k];
    if (candidate == nullptr) continue;
    FramerChannel& channel = channels[k];
    // SameBase holds only when both are active.
    if (SameBase(channel, candidate)) {
      // Only a decoded record is copied into a matching slot, and the bdx message appears only
      // when the slot first becomes identified. An undecoded repeat changes nothing, which keeps
      // the slot's timing state.
      if (candidate->bdxDecoded) {
        const bool had_bdx = channel.info.bdxDecoded;
        channel.info.baseInfo = candidate->baseInfo;
        channel.info.dynamicState = candidate->dynamicState;
        channel.info.bdxDecoded = true;
        if (!had_bdx) {
          outputs_.PushMessage(Str_Format("bdx %08X u%d r%d (i%d)\n", channel.Serial(),
                                          channel.uniqueId, channel.info.rotorCount, k));
        }
      }
      continue;
    }
    // A better-identified base replaces a tracked one.
    if (!channel.Active() || candidate->bdxDecoded) TakeChannel(k, *candidate, now);
  }
  return flags;
}

// Every take draws a new uniqueId, even when the same serial comes back. Each stream starts from
// the candidate's nominal period and a frame end predicted from now.
void CDisambiguatorFramer::TakeChannel(int k, const SyncChannelInfo& candidate, double now) {
  FramerChannel& channel = channels[k];
  ++uniqueIdCounter;
  channel.Clear();
  channel.uniqueId = uniqueIdCounter;
  channel.info = candidate;
  for (int j = 0; j < channel.StreamCount(); ++j) {
    channel.streamPeriod[j] = candidate.period;
    channel.nextFrameTime[j] = NextFrameTime(channel, j, now);
  }
  outputs_.PushMessage(Str_Format("base %08X u%d r%d (i%d)\n", channel.Serial(), channel.uniqueId,
                                  channel.info.rotorCount, k));
}

// Only candidates with decoded widths and separated axes count. A candidate is time-multiplexed
// when its record gives mode A to C, or when its not-skip fraction is between 0.45 and 0.55. It is
// single-base when the mode is A or the fraction is above 0.95. Up to two time-multiplexed
// candidates are chosen; otherwise only the first single one is.
CDisambiguatorFramer::Chosen CDisambiguatorFramer::ChooseChannels(
    const std::vector<SyncChannelInfo>& candidates) const {
  std::vector<const SyncChannelInfo*> tdm;
  std::vector<const SyncChannelInfo*> single;
  for (const SyncChannelInfo& candidate : candidates) {
    if (!candidate.widthsDecoded || !candidate.axesSeparated) continue;
    // -1 matches no mode, so an undecoded candidate is judged by its fraction alone.
    const int32_t mode = candidate.bdxDecoded ? candidate.dynamicState.mode : -1;
    const double fraction = candidate.notSkipFraction;
    // Time-multiplexed bases sweep after every second sync of their own.
    if ((mode >= BaseDynamicState::MODE_A && mode <= BaseDynamicState::MODE_C) ||
        (fraction > 0.45 && fraction < 0.55)) {
      tdm.push_back(&candidate);
    }
    if (mode == BaseDynamicState::MODE_A || fraction > 0.95) single.push_back(&candidate);
  }
  Chosen chosen;
  if (!tdm.empty()) {
    chosen.channel[0] = tdm[0];
    if (tdm.size() > 1) chosen.channel[1] = tdm[1];
  } else if (!single.empty()) {
    chosen.channel[0] = single[0];
  }
  return chosen;
}

// Two decoded records match by serial alone. Otherwise rotor count and nominal period must be
// equal and PhaseMatch must accept the two last sync times, and a candidate with no rotors or no
// sync yet never matches.
bool CDisambiguatorFramer::SameBase(const FramerChannel& channel,
                                    const SyncChannelInfo* candidate) {
  if (candidate == nullptr || !channel.Active()) return false;
  if (candidate->rotorCount == 0 || candidate->lastSyncTime[0] == 0.0) return false;
  const SyncChannelInfo& info = channel.info;
  if (info.bdxDecoded && candidate->bdxDecoded) {
    return info.baseInfo.serialNumber == candidate->baseInfo.serialNumber;
  }
  return info.rotorCount == candidate->rotorCount && info.period == candidate->period &&
         PhaseMatch(nullptr, info.lastSyncTime[0], candidate->lastSyncTime[0], info.period,
                    TicksToSeconds(kSamePhaseTicks));
}

// Gives the first point of the grid base + n·period strictly after now + period/24. With last sync
// 10.0, period 0.02 and rightSync, base is 10.000333 and after is 10.050833 at now 10.05;
// trunc(2.525) is 2, and the result is 10.060333.
double CDisambiguatorFramer::NextFrameTime(const FramerChannel& channel, int j, double now) const {
  const double period = channel.info.period;
  const double last_sync = channel.info.lastSyncTime[j];
  double base;
  if (options.rightSync) {
    base = last_sync + period / 60;  // just after the sync that closes the frame
  } else {
    // Without rightSync the reference lies in the sweep: 11/12 of a period after the sync for one
    // rotor, 4/9 otherwise.
    base = last_sync + period * (channel.info.rotorCount == 1 ? 11.0 / 12.0 : 4.0 / 9.0);
  }
  const double after = now + period / 24;
  double time = base + std::trunc((after - base) / period) * period;
  // trunc rounds toward zero, so a time before base needs this extra step back to stay on the
  // grid.
  if (after < base) time -= period;
  return time + period;
}

// BuildFrame always moves the stream's next frame time forward, so each stream is built at most
// once per call. Snapping and dropping run only after at least one build attempt.
uint32_t CDisambiguatorFramer::Advance(double time) {
  uint32_t flags = 0;
  bool built = false;
  for (FramerChannel& channel : channels) {
    if (!channel.Active()) continue;
    for (int j = 0; j < channel.StreamCount(); ++j) {
      if (channel.nextFrameTime[j] < time) {
        flags |= BuildFrame(&channel, j, time);
        built = true;
      }
    }
  }
  if (built) {
    SnapStaleStreams();
    DropChannel(time);
  }
  return flags;
}

// True only when the detector finds a sync pulse for t and decodes its width for this channel's
// rotor count.
bool CDisambiguatorFramer::FindDecodedSync(const FramerChannel& channel, double t, SyncFlash* flash,
                                           SyncPulseInfo* code) {
  return detector.FindSyncPulse(flash, t) &&
         detector.DecodeSyncPulseForRotors(code, flash->Width(), channel.info.rotorCount,
                                           flash->HasTwoClusters());
}

uint32_t CDisambiguatorFramer::BuildFrame(FramerChannel* channel, int j, double now) {
  SyncChannelInfo& info = channel->info;
  const double period = info.period;
  const double last_sync = info.lastSyncTime[j];
  const double frame_end = channel->nextFrameTime[j];
  // Being a full period past the frame end gives no frame. The stream is only re-predicted from
  // now, so it catches up in one step.
  if (now >= frame_end + period) {  // too late: skip the frame
    channel->nextFrameTime[j] = NextFrameTime(*channel, j, now);
    return 0;
  }
  double& stream_period = channel->streamPeriod[j];
  // The newest predicted sync of this stream at or before the frame's end.
  double expected = last_sync + std::trunc((frame_end - last_sync) / stream_period) * stream_period;
  // trunc rounds toward zero, so a frame end before the last sync needs the extra step back. With
  // last sync 10.0, period 0.02 and frame end 9.99, trunc(-0.5) is 0 and expected becomes 9.98.
  if (frame_end < last_sync) expected -= stream_period;

  SyncFlash current;
  SyncPulseInfo current_code;
  const bool found = FindDecodedSync(*channel, expected, &current, &current_code);
  // A missing or undecodable sync counts as a miss; a decoded sync of the other axis does not.
  if (!found) ++stats.sync_miss;
  if (found && current_code.axis == j) {
    const double measured = current.Time() - last_sync;
    // The interval updates the smoothed period and the statistics only when it lies within 1000
    // ticks of nominal. At nominal 0.02 s, a measured 0.02001 s is 480 ticks off and accepted,
    // moving the period 3% toward it.
    if (SecondsToTicks(std::fabs(measured - period)) < static_cast<double>(kPeriodFilterTicks)) {
      stream_period += kPeriodGain * (measured - stream_period);
      channel->periodStats[j].Add(measured);
      channel->syncSensorStats[j].Add(current.PulseCount());
      channel->widthDeltaStats[j].Add(current.Width() - current_code.nominalWidth);
    }
    info.lastSyncTime[j] = current.Time();
    info.syncCounter.Advance(current.Time());
  }
  // Re-predicted after the sync update so the next frame end follows the sync just found.
  channel->nextFrameTime[j] = NextFrameTime(*channel, j, now);
  // Serial 0 means no decoded record; such frames stop here unless emitUnidentified is set, yet
  // their sync tracking above still ran.
  if (!options.emitUnidentified && channel->Serial() == 0) return 0;

  SyncFlash left;
  SyncPulseInfo left_code;
  double right;
  bool right_is_real;
  // Without rightSync the frame runs from the sync just found to one smoothed period later. With
  // rightSync it runs from the sync one period earlier to the one found, or to one period past the
  // left when none was found, and is then marked not real.
  if (!options.rightSync) {
    if (!found) return 0;
    left = current;
    left_code = current_code;
    right = current.Time() + stream_period;
    right_is_real = true;
  } else {
    if (!FindDecodedSync(*channel, expected - stream_period, &left, &left_code)) return 0;
    right = found ? current.Time() : left.Time() + stream_period;
    right_is_real = found;
  }
  // Frames start only at a sync of this axis that is not a skip.
  if (!left_code.notSkip || left_code.axis != j) return 0;

  const double left_time = left.Time();
  OpticalFrame frame;
  frame.serial_number = channel->Serial();
  frame.axis = j;
  frame.left_sync_time = left_time;
  frame.right_sync_time = right;
  frame.sync_width = left.Width();
  frame.expected_sync_width = left_code.nominalWidth;
  frame.ideal_period = period;
  frame.average_period = stream_period;
  frame.previous_period = right - left_time;
  frame.left_sync_is_real = true;
  frame.right_sync_is_real_as_it_gets = right_is_real;
  // previous_period is this frame's own length, judged against nominal by the same 1000-tick
  // limit.
  frame.high_frame_jitter = SecondsToTicks(std::fabs(frame.previous_period - period)) >
                            static_cast<double>(kPeriodFilterTicks);
  frame.unique_base_id = channel->uniqueId;

  // Two rotors: the window ends before the other rotor's sweep begins.
  const double window_start = left_time + period / 12;
  // One rotor ends the window at 11/12 of the period and two rotors at 5/12; any other count
  // leaves it empty. With period 0.02, left 10.0 and two rotors, the window is 10.001667 to
  // 10.008333.
  double window_end = window_start;
  if (info.rotorCount == 1) window_end = left_time + period * 11.0 / 12.0;
  if (info.rotorCount == 2) window_end = left_time + period * 5.0 / 12.0;
  for (const FramerHit& hit : hits) {
    // Bounds are strict and only the start is tested, so a hit starting inside may end past the
    // window.
    if (!(hit.start > window_start && hit.start < window_end)) continue;
    OpticalSample sample;
    sample.id = hit.sensor;
    sample.axis = j;
    sample.time = hit.start;
    // The hit's centre is placed as a fraction of the way from left to right sync, times 2π. A
    // centre a quarter of the way along gives π/2.
    sample.angle = (((hit.start + hit.end) / 2 - left_time) / (right - left_time)) * kTwoPi;
    sample.width = hit.end - hit.start;
    frame.samples.push_back(sample);
  }

  // The counter index of the left sync; the one-rotor pair below uses it and the next index.
  const int32_t index = info.syncCounter.IndexAt(left_time);
  if (info.rotorCount == 2) {
    frame.bdxBit = left_code.dataBit;
    frame.bdxIndex = index;
    outputs_.PushFrame(std::move(frame));
    return kDisambiguatorFrameBuilt;
  }
  // Other rotor counts yield no frame, though the stream's sync state was still updated.
  if (info.rotorCount != 1) return 0;

  // One rotor sweeps both axes: each sensor is seen first in axis 0, then in axis 1.
  double split = 0.0;
  // Without a split angle nothing is queued, yet the call still reports a frame built.
  if (!AxisSplitAngle(&split, frame.samples.data(), frame.samples.data() + frame.samples.size())) {
    ++unidentified_frame_splits;
    return kDisambiguatorFrameBuilt;
  }
  OpticalFrame second = frame;
  second.axis = 1;
  second.samples.clear();
  // Samples at or above split go to axis 1, and those at or below stay in axis 0, so a sample
  // exactly at split lands in both frames.
  for (const OpticalSample& sample : frame.samples) {
    if (sample.angle < split) continue;
    second.samples.push_back(sample);
    second.samples.back().axis = 1;
  }
  frame.samples.erase(std::remove_if(frame.samples.begin(), frame.samples.end(),
                                     [split](const OpticalSample& s) { return s.angle > split; }),
                      frame.samples.end());
  frame.bdxBit = left_code.dataBit;
  frame.bdxIndex = index;
  // The second frame takes the sync's extra bit and the following index.
  second.bdxBit = left_code.extraBit;
  second.bdxIndex = index + 1;
  outputs_.PushFrame(std::move(frame));
  outputs_.PushFrame(std::move(second));
  return kDisambiguatorFrameBuilt;
}

// Finds the newest last sync over all streams and the longest nominal period among channels with
// streams. A stream 30 or more periods behind moves to newest + 15 periods plus its offset from
// newest, rounded to 1/2400 s. With newest 100, period 0.02 and last 99.0, it becomes 99.3; later
// calls repeat this until the stream is within 30 periods.
void CDisambiguatorFramer::SnapStaleStreams() {
  double newest = 0.0;
  double period = 0.0;
  for (const FramerChannel& channel : channels) {
    for (int j = 0; j < channel.StreamCount(); ++j) {
      newest = std::max(newest, channel.info.lastSyncTime[j]);
    }
    if (channel.StreamCount() != 0) period = std::max(period, channel.info.period);
  }
  // No stream has a sync yet, so there is nothing to snap against.
  if (newest == 0.0) return;
  for (FramerChannel& channel : channels) {
    for (int j = 0; j < channel.StreamCount(); ++j) {
      const double last_sync = channel.info.lastSyncTime[j];
      if (last_sync >= newest - 30 * period) continue;
      // Brought forward onto a 1/2400 s grid from the newest sync.
      const double steps =
          static_cast<double>(std::llround((last_sync - newest) * kSnapGridPerSecond));
      const double snapped = newest + 15 * period + steps / kSnapGridPerSecond;
      channel.info.lastSyncTime[j] = snapped;
      channel.info.syncCounter.Advance(snapped);
    }
  }
}

// A slot is cleared when any stream's last sync is more than 5 s old; a stream still at 0 never
// triggers this. The message is built before Clear so it carries the slot's values.
void CDisambiguatorFramer::DropChannel(double now) {
  for (int k = 0; k < 2; ++k) {
    FramerChannel& channel = channels[k];
    if (!channel.Active()) continue;
    for (int j = 0; j < channel.StreamCount(); ++j) {
      const double last_sync = channel.info.lastSyncTime[j];
      if (last_sync == 0.0 ||
          SecondsToTicks(now - last_sync) <= static_cast<double>(kChannelDropTicks)) {
        continue;
      }
      const std::string message =
          Str_Format("drop %08X u%d (i%d)\n", channel.Serial(), channel.uniqueId, k);
      channel.Clear();
      outputs_.PushMessage(message);
      // The slot is already cleared, so no further stream of it is checked.
      break;
    }
  }
}

bool CDisambiguatorFramer::HasOutput() { return outputs_.HasOutput(); }

// The output queues, the counters and uniqueIdCounter are kept, so queued output survives and
// later takes get new ids. The zeroed lastUpdateTime makes the next hit past 0.1 s update at once.
void CDisambiguatorFramer::Reset() {
  for (FramerChannel& channel : channels) channel.Clear();
  detector.Reset();
  lastUpdateTime = 0.0;
  hits.clear();
}

const BaseStationInfo* CDisambiguatorFramer::GetBaseConfig() { return outputs_.NewestBaseConfig(); }

bool CDisambiguatorFramer::PopMessage(std::string* message) { return outputs_.PopMessage(message); }

bool CDisambiguatorFramer::PopEvent(SourceEventRecord* event) { return outputs_.PopEvent(event); }

bool CDisambiguatorFramer::PopFrame(OpticalFrame* frame) { return outputs_.PopFrame(frame); }

bool CDisambiguatorFramer::PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic) {
  return outputs_.PopBdx(info, dynamic);
}

// A queued frame's time, when OldestFrameTime gives one, is returned as is. Otherwise it is the
// earliest last sync plus one period over all streams, or the largest double when no stream
// exists.
double CDisambiguatorFramer::GetTime() {
  double time = std::numeric_limits<double>::max();
  if (outputs_.OldestFrameTime(&time)) return time;
  for (const FramerChannel& channel : channels) {
    for (int j = 0; j < channel.StreamCount(); ++j) {
      time = std::min(time, channel.info.lastSyncTime[j] + channel.info.period);
    }
  }
  return time;
}

void CDisambiguatorFramer::GetStats(DisambiguatorStats* out, bool reset) {
  if (out != nullptr) *out = stats;
  // unidentified_frame_splits is outside DisambiguatorStats and is cleared only by GetStatsString.
  if (reset) stats = DisambiguatorStats();
}

// Prints the counters, then one line per stream: smoothed period in ticks, the period statistics'
// parts per million, mean sync sensor count and mean width delta in ticks. With reset, those
// per-stream statistics are cleared after printing.
std::string CDisambiguatorFramer::GetStatsString(bool reset) {
  DisambiguatorStats counts;
  GetStats(&counts, reset);
  std::string text = Str_Format(
      "Framer total=%d invalid_long=%d runt=%d sync_miss=%d unidentified_frame_splits=%d\n",
      counts.total, counts.invalid_long, counts.runt, counts.sync_miss, unidentified_frame_splits);
  if (reset) unidentified_frame_splits = 0;
  for (FramerChannel& channel : channels) {
    for (int j = 0; j < channel.StreamCount(); ++j) {
      Str_AppendFormat(&text,
                       "    %08X:%d u%u period=%0.0f ppm=%02.1f sync_sensors=%0.1f "
                       "width_delta=%+0.0f\n",
                       channel.Serial(), j, static_cast<unsigned>(channel.uniqueId),
                       Ticks(channel.streamPeriod[j]), channel.periodStats[j].PartsPerMillion(),
                       channel.syncSensorStats[j].Mean(), Ticks(channel.widthDeltaStats[j].Mean()));
      if (reset) {
        channel.periodStats[j].Clear();
        channel.syncSensorStats[j].Clear();
        channel.widthDeltaStats[j].Clear();
      }
    }
  }
  return text;
}

}  // namespace corvan
