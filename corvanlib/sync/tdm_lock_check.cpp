/*
 * Decides whether two sync channels can form a time-division pair by running checks in a fixed
 * order and reporting the first that fails. A channel takes part only with rotors and a stream 0
 * sync. The same-base, mode and rotor-count checks see only such channels, while the rotor-phase
 * check guards itself. Phase checks take the gap between one sync time and NearestPhase's result
 * for the other at half a period, as a fraction of the period.
 */
#include "corvanlib/sync/tdm_lock_check.h"

#include <cmath>

#include "corvanlib/records/device_ticks.h"
#include "corvanlib/sync/phase_match.h"

namespace corvan {
namespace {

constexpr int64_t kSamePhaseTicks = 3333;

bool IsActive(const SyncChannelInfo& channel) {
  // A sync on stream 1 alone leaves the channel inactive.
  return channel.rotorCount != 0 && channel.lastSyncTime[0] != 0.0;
}

bool SameBase(const SyncChannelInfo& a, const SyncChannelInfo& b) {
  // Serial numbers decide only when both channels decoded BDX. Otherwise rotor count and period
  // must match and the stream 0 syncs must PhaseMatch within kSamePhaseTicks.
  if (a.bdxDecoded && b.bdxDecoded) return a.baseInfo.serialNumber == b.baseInfo.serialNumber;
  return a.rotorCount == b.rotorCount && a.period == b.period &&
         PhaseMatch(nullptr, a.lastSyncTime[0], b.lastSyncTime[0], a.period,
                    TicksToSeconds(kSamePhaseTicks));
}

// The newer of the channel's two sync times, or 0 when it has none.
double LatestSyncTime(const SyncChannelInfo& channel) {
  const double first = channel.lastSyncTime[0];
  const double second = channel.lastSyncTime[1];
  // If stream 0 is empty or stream 1 is newer, stream 1's time is returned, which is 0 when that
  // stream is empty too.
  return first != 0.0 && second <= first ? first : second;
}

bool Fail(std::string* message, const char* text) {
  if (message != nullptr) *message = text;
  return false;
}

}  // namespace

bool RotorPhaseUnlocked(const SyncChannelInfo& channel) {
  if (channel.rotorCount != 2 || channel.lastSyncTime[0] == 0.0 || channel.lastSyncTime[1] == 0.0) {
    return false;
  }
  const double period = channel.period;
  const double nearest = NearestPhase(channel.lastSyncTime[1], channel.lastSyncTime[0], period / 2);
  return std::fabs(nearest - channel.lastSyncTime[0]) / period > 1.0 / 120.0;
}

bool TdmLockCheck(std::string* message, const SyncChannelInfo& a, const SyncChannelInfo& b) {
  const SyncChannelInfo* channels[2] = {&a, &b};
  int active = 0;
  int in_mode[5] = {0, 0, 0, 0, 0};
  for (const SyncChannelInfo* channel : channels) {
    if (!IsActive(*channel)) continue;
    ++active;
    const int32_t mode = channel->dynamicState.mode;
    // Only modes 0 to 4 are counted into the five slots; other values are skipped.
    if (mode >= 0 && mode <= 4) ++in_mode[mode];
  }
  if (active == 0) return true;
  // A duplicated base is reported before the mode checks, so the same master seen twice reads as a
  // duplicate, not as two masters.
  if (active == 2 && SameBase(a, b)) {
    return Fail(message, "Invalid TDM lock on matched serial / phase.\n");
  }
  if (in_mode[BaseDynamicState::MODE_B] >= 2) {
    return Fail(message, "Multiple TDM masters in mode B.\n");
  }
  if (in_mode[BaseDynamicState::MODE_A] + in_mode[BaseDynamicState::MODE_C] >= 2) {
    return Fail(message, "Multiple TDM slaves in mode A/C.\n");
  }
  if (active == 2 && a.rotorCount != b.rotorCount) {
    return Fail(message, "TDM only works with matched single / double rotor pairs.\n");
  }
  if (RotorPhaseUnlocked(a) || RotorPhaseUnlocked(b)) {
    return Fail(message, "Rotors on basestation out of 180-degree phase lock.\n");
  }
  if (active != 2) return true;

  const double latest_a = LatestSyncTime(a);
  const double latest_b = LatestSyncTime(b);
  if (latest_a == 0.0 || latest_b == 0.0) return true;
  const double nearest = NearestPhase(latest_b, latest_a, a.period / 2);
  // The bases' newest syncs pass within 1/30 of a period, four times the per-base rotor limit.
  if (std::fabs(nearest - latest_a) / a.period <= 1.0 / 30.0) return true;
  return Fail(message,
              "Multiple basestations locked to same phase. Please confirm TDM cable is plugged "
              "in and bases are in proper A/B modes.\n");
}

}  // namespace corvan
