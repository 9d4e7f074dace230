/*
 * Gives a channel a serial before its own BDX data names it. OnFrame adds each sync to the shared
 * pulse history, and for channels that ResolveSerial left unresolved it fills a bit ring that is
 * matched against start patterns encoded from registry bases. A serial that is found goes into a
 * per-channel cache with an expiry in host seconds. A frame serial that conflicts with the cached
 * one drops the entry and queues the old serial for PopEvent. The tracker id tags its pulses in
 * the shared history.
 */
#include "corvanlib/sync/base_ident_tracker.h"

#include <atomic>
#include <set>
#include <utility>

#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/message_sink.h"
#include "corvanlib/sync/base_station_db.h"
#include "corvanlib/sync/bdx_encoder.h"

namespace corvan {
namespace {

// Shared by every tracker in the process and by Restart; atomic increments keep ids distinct
// across threads.
std::atomic<int32_t> last_tracker_id{0};

// True when `run` occurs in `bits` as a contiguous stretch, as a ring of the same length finds
// it.
bool ContainsRun(const std::vector<uint8_t>& bits, const std::vector<uint8_t>& run) {
  BdxBitRing ring(static_cast<int>(bits.size()));
  for (size_t i = 0; i < bits.size(); ++i) ring.Set(static_cast<int64_t>(i), bits[i]);
  return ring.Contains(run);
}

}  // namespace

BaseIdentTracker::BaseIdentTracker(SharedPulseHistory* history,
                                   std::function<double()> host_seconds)
    : history(history), id_(++last_tracker_id), hostSeconds_(std::move(host_seconds)) {}

double BaseIdentTracker::HostSeconds() const {
  return hostSeconds_ ? hostSeconds_() : HostClock_GetSeconds();
}

void BaseIdentTracker::Cache(int32_t channel, uint32_t serial) {
  CachedSerial& entry = serialCache[channel];
  entry.serial = serial;
  entry.expiry = HostSeconds() + kSerialCacheSeconds;
}

uint32_t BaseIdentTracker::LookupSerial(int32_t channel) {
  const auto entry = serialCache.find(channel);
  if (entry == serialCache.end()) return 0;
  // Expiry is checked only on lookup; an entry at exactly its expiry time still counts, because
  // the test is strictly less-than.
  if (entry->second.expiry < HostSeconds()) {
    serialCache.erase(entry);
    return 0;
  }
  return entry->second.serial;
}

void BaseIdentTracker::OnFrame(int32_t channel, uint32_t serial, double sync_time, double host_time,
                               double width, int32_t bdx_index, int32_t bdx_bit) {
  const uint32_t known = LookupSerial(channel);
  uint32_t pulse_serial = serial;
  if (serial != 0) {
    // The frame's own serial wins, but is not cached: the cache holds only what was found.
    if (known != 0 && serial != known) {
      // Dropping the entry makes the next ResolveSerial search again instead of keeping the stale
      // serial for up to 20 s.
      serialCache.erase(channel);
      changes.Push(known);
    }
  } else {
    // A frame without its own serial is added to the history under the cached one, or under 0 when
    // there is none.
    pulse_serial = known;
  }
  if (history != nullptr) {
    history->AddPulse(id_, channel, pulse_serial, sync_time, host_time, width);
  }

  const auto found = channelRings.find(channel);
  // Only channels that ResolveSerial left unresolved have a ring; any other channel stops here,
  // after the history update.
  if (found == channelRings.end()) return;
  ChannelRing& ring = found->second;
  if (ring.firstIndex == -1) ring.firstIndex = bdx_index;
  // Positions are relative to the first frame seen: with first index 100, index 137 writes
  // position 37.
  const int64_t position = static_cast<int64_t>(bdx_index) - ring.firstIndex;
  if (bdx_bit != kNoBdxBit) {
    // The disambiguators give 0 or 1; anything else would pass for a bit in the ring.
    if (bdx_bit == 0 || bdx_bit == 1) ring.ring.Set(position, static_cast<uint8_t>(bdx_bit));
    for (const StartPattern& pattern : startPatterns) {
      if (!ring.ring.Contains(pattern.bits)) continue;
      // Patterns are tried in order; the first match ends the search, and a matching pattern with
      // serial 0 resolves nothing.
      if (pattern.serial != 0) {
        Cache(channel, pattern.serial);
        // From now on the channel's frames only feed the history, until the cache entry expires.
        channelRings.erase(found);
        return;
      }
      break;
    }
  }
  // With first index 100, index 600 keeps the ring, while index 601 gives position 501 and the
  // channel stops collecting.
  if (position > kChannelRingSize) channelRings.erase(found);
}

uint32_t BaseIdentTracker::ResolveSerial(int32_t channel) {
  uint32_t serial = LookupSerial(channel);
  if (serial == 0 && history != nullptr) {
    serial = history->Search(id_, channel);
    // Caching the history result spares repeat calls the search for 20 s.
    if (serial != 0) Cache(channel, serial);
  }
  if (serial != 0) {
    channelRings.erase(channel);
    return serial;
  }
  if (channelRings.count(channel) == 0) {
    channelRings[channel];  // first index -1, every position empty
    // Patterns are rebuilt only when a channel starts collecting, so registry changes reach the
    // tracker at that point.
    BuildStartPatterns();
  }
  return 0;
}

bool BaseIdentTracker::PopEvent(uint32_t* serial) { return changes.Pop(serial); }

void BaseIdentTracker::Restart() {
  serialCache.clear();
  channelRings.clear();
  id_ = ++last_tracker_id;
}

void BaseIdentTracker::BuildStartPatterns() {
  startPatterns.clear();
  BaseStationDb* registry = BaseStationDb::Get();
  if (registry == nullptr) return;
  std::vector<uint32_t> serials;
  registry->ListBases(&serials);
  // Only the first kRegistryBasesUsed serials in ListBases order are encoded, which bounds the
  // pairwise check below.
  if (serials.size() > static_cast<size_t>(kRegistryBasesUsed)) serials.resize(kRegistryBasesUsed);
  for (uint32_t serial : serials) {
    const BaseStationRecord* base = registry->FindBase(serial);
    if (base == nullptr) continue;
    for (std::vector<uint8_t>& bits : EncodeBdxBits(&base->info)) {
      StartPattern pattern;
      pattern.serial = serial;
      pattern.bits = std::move(bits);
      startPatterns.push_back(std::move(pattern));
    }
  }

  // A stretch that occurs in another base's stretch would name the wrong base.
  std::set<uint32_t> colliding;
  for (size_t i = 0; i < startPatterns.size(); ++i) {
    for (size_t j = 0; j < startPatterns.size(); ++j) {
      // Every ordered pair is tested, quadratic in the pattern count; two patterns of the same
      // base can also make that base collide.
      if (i == j || !ContainsRun(startPatterns[i].bits, startPatterns[j].bits)) continue;
      colliding.insert(startPatterns[i].serial);
      colliding.insert(startPatterns[j].serial);
    }
  }
  if (colliding.empty()) return;
  // The surviving patterns keep their original order, so the first-match search in OnFrame still
  // sees them in registry order.
  std::vector<StartPattern> kept;
  for (StartPattern& pattern : startPatterns) {
    if (colliding.count(pattern.serial) == 0) {
      kept.push_back(std::move(pattern));
      continue;
    }
    MessagePrintf("WARNING: Speculative Start Collision for base %0X (removing %s)\n",
                  pattern.serial, BdxBitsToText(pattern.bits).c_str());
  }
  startPatterns = std::move(kept);
}

}  // namespace corvan
