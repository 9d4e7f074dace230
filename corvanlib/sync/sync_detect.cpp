/*
 * Sorts raw pulses into streams of flashes that recur at whole multiples of 1/60 s, then turns
 * established streams into channel descriptions. Add first prunes old flashes from every stream,
 * then merges the pulse into a stream's newest flash, appends it to a stream it is in phase with,
 * or starts a stream in a free or new slot. PairStreams picks each leading stream, looks for a
 * partner half a period on, and hands one or two streams to DescribeSingle or DescribePair. Those
 * share the four BDX rings: each call clears them, PlaceBits fills them and DecodeRings reads
 * them, so the rings hold only the channel described last.
 */
#include "corvanlib/sync/sync_detect.h"

#include <cmath>
#include <cstdio>

#include "corvanlib/records/device_ticks.h"
#include "corvanlib/sync/bdx_decoder.h"
#include "corvanlib/sync/phase_match.h"

namespace corvan {
namespace {

// 800000 ticks per 1/60 s gives 48,000,000 ticks per second, the rate every tick constant here
// assumes.
constexpr int64_t kSyncPeriodTicks = 800000;  // 1/60 s
constexpr int64_t kLongPulseMinTicks = 2700;
constexpr int64_t kLongPulseMaxTicks = 7000;
constexpr int64_t kShortPulseMinTicks = 20;
constexpr int64_t kShortPulseMaxTicks = 200;
// Serves twice: as the largest gap to a stream's newest flash that still counts as the same flash,
// and as the largest phase error that lets a flash join a stream.
constexpr int64_t kFlashMatchTicks = 8000;
constexpr int64_t kStreamMemoryTicks = 357840000;   // 7.455 s
constexpr int64_t kStatisticsSpanTicks = 36000000;  // 0.75 s
// A stream needs this many legal width changes within the last kStatisticsSpanTicks before it may
// lead a channel.
constexpr int32_t kEstablishedLegalChanges = 7;
// Phase tolerance for pairing streams and for FindSyncPulse.
constexpr int64_t kPairToleranceTicks = 3333;
constexpr int64_t kFindWindowTicks = 200000;  // 1/240 s
constexpr int32_t kWidthsDecodedMinimum = 5;
constexpr double kSlotsPerSecond = 120.0;

// BDX frame lengths in bits for payloads of 41, 33, 31 and 43 bytes, tried in this order.
constexpr int kRingSizes[4] = {426, 358, 341, 443};

double SyncPeriod() { return TicksToSeconds(kSyncPeriodTicks); }

bool WithinTicks(double seconds, int64_t ticks) {
  // Strict: a gap of exactly `ticks` does not count.
  return SecondsToTicks(std::fabs(seconds)) < static_cast<double>(ticks);
}

bool IsSyncLikeWidth(double width) {
  const double ticks = SecondsToTicks(width);
  // Both bounds are exclusive, so 2700, 7000, 20 and 200 ticks are all rejected.
  const bool long_class = ticks > kLongPulseMinTicks && ticks < kLongPulseMaxTicks;
  const bool short_class = ticks > kShortPulseMinTicks && ticks < kShortPulseMaxTicks;
  return long_class || short_class;
}

bool InPhase(double a, double b) {
  return PhaseMatch(nullptr, a, b, SyncPeriod(), TicksToSeconds(kPairToleranceTicks));
}

// The width change between two flashes, in ticks rounded to whole hundreds.
int64_t WidthChangeTicks(const SyncFlash& older, const SyncFlash& newer) {
  // 480000 is one hundredth of the tick rate, so this is the width difference in hundreds of
  // ticks, rounded. Example: 3000 against 6049 ticks gives 30.49 + 0.5, which becomes 3000
  // (legal); 6051 gives 31.01, which becomes 3100 (illegal).
  const double hundreds = std::fabs(older.Width() - newer.Width()) * 480000.0 + 0.5;
  return static_cast<int64_t>(hundreds) * 100;
}

}  // namespace

CSyncDetect::CSyncDetect(uint32_t sensorType) : latency_(sensorType) {
  for (int i = 0; i < 4; ++i) rings_[i].Resize(kRingSizes[i]);
}

void CSyncDetect::Add(double t, double width) {
  if (!IsSyncLikeWidth(width)) return;
  const double forget_before = t - TicksToSeconds(kStreamMemoryTicks);
  SyncStream* free_stream = nullptr;
  SyncStream* matched = nullptr;
  bool same_flash = false;
  for (SyncStream& stream : streams_) {
    // Flashes are appended in time order, so the stale ones sit at the front.
    while (!stream.Empty() && stream.flashes.front().Time() < forget_before) {
      stream.flashes.pop_front();
    }
    // When several streams are empty, the last one in the walk becomes the free one.
    if (stream.Empty()) {
      free_stream = &stream;
      continue;
    }
    // The first stream that matches wins, so creation order decides between overlapping streams.
    if (matched != nullptr) continue;  // the walk goes on only to prune
    const double newest = stream.Newest().Time();
    // Within 8000 ticks of the newest flash, on either side, the pulse counts as the same flash
    // seen by another sensor.
    if (WithinTicks(newest - t, kFlashMatchTicks)) {
      matched = &stream;
      same_flash = true;
    } else if (WithinTicks(NearestPhase(t, newest, SyncPeriod()) - newest, kFlashMatchTicks)) {
      matched = &stream;
    }
  }

  if (matched == nullptr) {
    if (free_stream == nullptr) {
      streams_.emplace_back();
      free_stream = &streams_.back();
    }
    free_stream->flashes.emplace_back(t, t + width);
    return;
  }
  if (same_flash) {
    matched->flashes.back().Merge(t, t + width);
    return;
  }
  const double newest = matched->Newest().Time();
  // An in-phase time earlier than the newest flash means time ran back by at least a period. The
  // pulse is dropped together with every stream.
  if (t < newest) {
    std::printf(
        "CSyncDetect: Detected large-scale timebase non-monotonicity. last: %lf current: %lf - "
        "Resetting....\n",
        newest, t);
    Reset();
    return;
  }
  matched->flashes.emplace_back(t, t + width);
}

WidthChangeCounts CSyncDetect::WidthChangeStats(const SyncStream& stream, double since) {
  WidthChangeCounts counts;
  const std::deque<SyncFlash>& flashes = stream.flashes;
  // Walks the pairs from newest to oldest, so a stream with zero or one flash yields all zeros.
  for (size_t newer = flashes.size(); newer-- > 1;) {
    const SyncFlash& older = flashes[newer - 1];
    // Stops at the first pair whose older flash is older than `since`; pairs before it are never
    // counted.
    if (older.Time() < since) break;
    const int64_t change = WidthChangeTicks(older, flashes[newer]);
    if (change == 0) {
      ++counts.same;
    } else if (change == 500 || change == 1000 || change == 2000 || change == 3000) {
      ++counts.legal;  // an axis, data or skip bit, or skip and data together
    } else {
      ++counts.illegal;
    }
  }
  return counts;
}

std::vector<SyncChannelInfo> CSyncDetect::PairStreams(double now) {
  const double since = now - TicksToSeconds(kStatisticsSpanTicks);
  std::vector<bool> established(streams_.size(), false);
  for (size_t i = 0; i < streams_.size(); ++i) {
    established[i] = !streams_[i].Empty() &&
                     WidthChangeStats(streams_[i], since).legal >= kEstablishedLegalChanges;
  }

  std::vector<SyncChannelInfo> channels;
  std::vector<bool> paired(streams_.size(), false);
  for (size_t u = 0; u < streams_.size(); ++u) {
    if (!established[u] || paired[u]) continue;
    // Where the other axis' sync of a two-rotor base falls.
    const double partner_time = streams_[u].Newest().Time() + SyncPeriod() / 2;
    std::vector<size_t> candidates;
    for (size_t c = 0; c < streams_.size(); ++c) {
      // A partner need not be established itself; any non-empty stream in phase qualifies.
      if (c == u || streams_[c].Empty()) continue;
      if (InPhase(streams_[c].Newest().Time(), partner_time)) candidates.push_back(c);
    }
    SyncChannelInfo info;
    if (candidates.empty()) {
      if (DescribeSingle(&info, streams_[u])) channels.push_back(info);
    } else if (candidates.size() == 1) {
      if (DescribePair(&info, streams_[u], streams_[candidates[0]])) channels.push_back(info);
      // The partner is marked even when DescribePair fails, so it never leads a channel later in
      // this walk.
      paired[candidates[0]] = true;
    }
  }
  return channels;
}

CSyncDetect::DecodeCounts CSyncDetect::PlaceBits(const SyncStream& stream, double first_time,
                                                 bool axis_bit_too) {
  DecodeCounts counts;
  for (const SyncFlash& flash : stream.flashes) {
    SyncPulseInfo code;
    if (!latency_.DecodeSyncPulse(&code, flash.Width(), flash.HasTwoClusters())) continue;
    const int axis_bit = code.axis;
    ++counts.decoded;
    if (code.notSkip) ++counts.notSkip;
    if (axis_bit == 1) ++counts.axisOne;
    // Rounded in single precision, halves away from zero, as the slots were always counted.
    const int64_t slot =
        std::llround(static_cast<float>((flash.Time() - first_time) * kSlotsPerSecond));
    for (BdxBitRing& ring : rings_) {
      ring.Set(slot, static_cast<uint8_t>(code.dataBit));
      // A single rotor syncs only every second slot, so its data bit fills the even slot and its
      // axis bit fills the odd slot after it.
      if (axis_bit_too) ring.Set(slot + 1, static_cast<uint8_t>(axis_bit));
    }
  }
  return counts;
}

void CSyncDetect::DecodeRings(SyncChannelInfo* info) const {
  for (const BdxBitRing& ring : rings_) {
    // Rings are tried in kRingSizes order, and the first frame found wins.
    if (DecodeBdxFromBitRing(ring, &info->baseInfo, &info->dynamicState)) {
      info->bdxDecoded = true;
      return;
    }
  }
}

bool CSyncDetect::DescribePair(SyncChannelInfo* out, const SyncStream& a, const SyncStream& b) {
  if (a.Empty() || b.Empty()) return false;
  // Without clearing, bits left by the previously described stream would mix into this frame.
  for (BdxBitRing& ring : rings_) ring.Clear();
  // Both streams count slots from `a`'s oldest flash, so `b`'s syncs, half a period off, fill the
  // slots between `a`'s.
  const double first_time = a.flashes.front().Time();
  const DecodeCounts ca = PlaceBits(a, first_time, false);
  const DecodeCounts cb = PlaceBits(b, first_time, false);
  if (ca.decoded == 0 || cb.decoded == 0) return false;

  SyncChannelInfo info;
  info.rotorCount = 2;
  info.period = SyncPeriod();
  info.notSkipFraction =
      static_cast<float>(ca.notSkip + cb.notSkip) / static_cast<float>(ca.decoded + cb.decoded);
  info.widthsDecoded = ca.decoded >= kWidthsDecodedMinimum && cb.decoded >= kWidthsDecodedMinimum;
  const float share_a = static_cast<float>(ca.axisOne) / static_cast<float>(ca.decoded);
  const float share_b = static_cast<float>(cb.axisOne) / static_cast<float>(cb.decoded);
  // Example: shares of 0 and 1 are separated; shares of 0 and 0 are not.
  info.axesSeparated = std::fabs(share_b - share_a) > 0.9f;
  // Stream 0 is the one whose syncs announce axis 0.
  const bool a_first = share_a < share_b;
  info.lastSyncTime[0] = (a_first ? a : b).Newest().Time();
  info.lastSyncTime[1] = (a_first ? b : a).Newest().Time();
  info.syncCounter.index = 0;
  // The counter is referenced to `a`'s newest flash, whichever axis `a` carries.
  info.syncCounter.refTime = a.Newest().Time();
  info.syncCounter.rate = kSlotsPerSecond;
  DecodeRings(&info);
  if (out != nullptr) *out = info;
  return true;
}

bool CSyncDetect::DescribeSingle(SyncChannelInfo* out, const SyncStream& a) {
  if (a.Empty()) return false;
  for (BdxBitRing& ring : rings_) ring.Clear();
  const DecodeCounts counts = PlaceBits(a, a.flashes.front().Time(), true);
  if (counts.decoded == 0) return false;

  SyncChannelInfo info;
  info.rotorCount = 1;
  info.period = SyncPeriod();
  info.widthsDecoded = counts.decoded >= kWidthsDecodedMinimum;
  info.axesSeparated = true;
  info.notSkipFraction = static_cast<float>(counts.notSkip) / static_cast<float>(counts.decoded);
  info.lastSyncTime[0] = a.Newest().Time();
  info.lastSyncTime[1] = 0.0;
  info.syncCounter.index = 0;
  info.syncCounter.refTime = a.Newest().Time();
  info.syncCounter.rate = kSlotsPerSecond;
  DecodeRings(&info);
  if (out != nullptr) *out = info;
  return true;
}

bool CSyncDetect::FindSyncPulse(SyncFlash* out, double t) const {
  for (const SyncStream& stream : streams_) {
    // The phase is checked against the newest flash only, so older flashes that have drifted can
    // still be found.
    if (stream.Empty() || !InPhase(stream.Newest().Time(), t)) continue;
    for (auto flash = stream.flashes.rbegin(); flash != stream.flashes.rend(); ++flash) {
      if (WithinTicks(t - flash->Time(), kFindWindowTicks)) {
        if (out != nullptr) *out = *flash;
        return true;
      }
      // Returns at once instead of trying the streams after this one.
      if (flash->Time() < t) return false;  // the stream has passed t without a flash there
    }
  }
  return false;
}

}  // namespace corvan
