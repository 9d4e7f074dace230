/*
 * Checks TdmLockCheck and RotorPhaseUnlocked on channels built from tick times with an 800000-tick
 * period, expecting the exact message of each failure. Every case runs twice. The first run
 * presets the message to "untouched", which a passing check must leave as it is. The second passes
 * a null message, which must give the same verdict.
 */
#include "corvanlib/sync/tdm_lock_check.h"

#include <gtest/gtest.h>

#include <string>

#include "corvanlib/records/device_ticks.h"

namespace corvan {
namespace tdm_lock_check_test {

constexpr int64_t kPeriod = 800000;  // ticks
constexpr int64_t kHalf = kPeriod / 2;
constexpr int64_t kT = 96000000;  // 2 s

double Sec(int64_t ticks) { return TicksToSeconds(ticks); }

// A channel whose syncs were last seen at the given tick times (0: none).
SyncChannelInfo Channel(int rotors, int64_t last0, int64_t last1, int32_t mode = 0,
                        uint32_t serial = 0) {
  SyncChannelInfo info;
  info.rotorCount = rotors;
  info.period = Sec(kPeriod);
  // Tick time 0 maps to 0.0, which the checks read as no sync on that stream.
  info.lastSyncTime[0] = last0 != 0 ? Sec(last0) : 0.0;
  info.lastSyncTime[1] = last1 != 0 ? Sec(last1) : 0.0;
  info.dynamicState.mode = mode;
  // A zero serial leaves BDX undecoded, so SameBase falls back to rotor count, period and phase.
  if (serial != 0) {
    info.bdxDecoded = true;
    info.baseInfo.valid = true;
    info.baseInfo.serialNumber = serial;
  }
  return info;
}

const char kSame[] = "Invalid TDM lock on matched serial / phase.\n";
const char kMasters[] = "Multiple TDM masters in mode B.\n";
const char kSlaves[] = "Multiple TDM slaves in mode A/C.\n";
const char kMixed[] = "TDM only works with matched single / double rotor pairs.\n";
const char kRotors[] = "Rotors on basestation out of 180-degree phase lock.\n";
const char kPhase[] =
    "Multiple basestations locked to same phase. Please confirm TDM cable is plugged in and "
    "bases are in proper A/B modes.\n";

TEST(TdmLockCheck, AcceptsValidSetsAndNamesWhatIsWrongWithOthers) {
  const SyncChannelInfo none;
  const SyncChannelInfo master = Channel(2, kT, kT + kHalf, BaseDynamicState::MODE_B, 0xA);
  const SyncChannelInfo slave =
      Channel(2, kT + 20000, kT + 20000 + kHalf, BaseDynamicState::MODE_A, 0xB);
  struct Case {
    const char* name;
    SyncChannelInfo a, b;
    const char* failure;  // null: passes
  };
  // With this period, 1/120 of a period is about 6667 ticks and 1/30 is about 26667. Rotor offsets
  // of 6000 and 7000 therefore fall on either side of the first limit. A 20000-tick gap between
  // bases passes, while a quarter period, 200000 ticks, fails. In the undecoded duplicate, b's
  // stream 0 lies one period plus 3000 ticks after a's, which the same-base check treats as the
  // same phase. A channel whose stream 0 is empty takes no part even with a stream 1 sync.
  const Case kCases[] = {
      {"no channel", none, none, nullptr},
      {"a channel without a sync takes no part", Channel(2, 0, kT), master, nullptr},
      {"one two-rotor base, rotors half a period apart", master, none, nullptr},
      {"rotors 6000 ticks off half a period", Channel(2, kT, kT + kHalf + 6000), none, nullptr},
      {"rotors 7000 ticks off half a period", none, Channel(2, kT, kT + kHalf - 7000), kRotors},
      {"master and slave 1/2400 s apart", master, slave, nullptr},
      {"slave and master, either order", slave, master, nullptr},
      {"master and slave a quarter period apart", master,
       Channel(2, kT + 200000, kT + 200000 + kHalf, BaseDynamicState::MODE_A, 0xB), kPhase},
      {"one base twice by serial", master,
       Channel(2, kT + 100000, kT + 100000 + kHalf, BaseDynamicState::MODE_B, 0xA), kSame},
      {"one base twice by phase, undecoded", Channel(2, kT, kT + kHalf),
       Channel(2, kT + kPeriod + 3000, kT + kHalf), kSame},
      {"two masters", master,
       Channel(2, kT + 20000, kT + 20000 + kHalf, BaseDynamicState::MODE_B, 0xB), kMasters},
      {"slaves in modes A and C", slave,
       Channel(2, kT + 40000, kT + 40000 + kHalf, BaseDynamicState::MODE_C, 0xC), kSlaves},
      {"a single-rotor and a two-rotor base", Channel(1, kT, 0),
       Channel(2, kT + 20000, kT + 20000 + kHalf), kMixed},
      {"two single-rotor bases 1/2400 s apart", Channel(1, kT, 0), Channel(1, kT + 20000, 0),
       nullptr},
      // The check takes each channel's newer sync: A's stream 1 here. From it B lies 22000
      // ticks off (within 1/30 of a period); from A's stream 0 it would lie 28000 ticks off.
      {"the newer sync of each channel counts", Channel(2, kT, kT + kHalf + 6000),
       Channel(2, kT + 28000, kT + 28000 - kHalf), nullptr},
      {"the same, a little further", Channel(2, kT, kT + kHalf + 6000),
       Channel(2, kT + 28000 + 6000, kT + 34000 - kHalf), kPhase},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string message = "untouched";
    EXPECT_EQ(TdmLockCheck(&message, c.a, c.b), c.failure == nullptr);
    EXPECT_EQ(message, c.failure != nullptr ? c.failure : "untouched");
    EXPECT_EQ(TdmLockCheck(nullptr, c.a, c.b), c.failure == nullptr);
  }
}

TEST(RotorPhaseUnlocked, OnlyTwoRotorChannelsWithBothSyncsCanBeUnlocked) {
  EXPECT_FALSE(RotorPhaseUnlocked(Channel(2, kT, kT + kHalf)));
  // kT + 3 * kHalf - 6666 lies 6666 ticks from a half-period point, and 6666 / 800000 is just
  // under 1/120. The 6700-tick offset is just over it.
  EXPECT_FALSE(RotorPhaseUnlocked(Channel(2, kT, kT + 3 * kHalf - 6666)));
  EXPECT_TRUE(RotorPhaseUnlocked(Channel(2, kT, kT + kHalf + 6700)));
  EXPECT_TRUE(RotorPhaseUnlocked(Channel(2, kT, kT + 100000)));
  // Without a stream 1 sync, or with a single rotor, the result is false whatever the times.
  EXPECT_FALSE(RotorPhaseUnlocked(Channel(2, kT, 0)));
  EXPECT_FALSE(RotorPhaseUnlocked(Channel(1, kT, kT + 100000)));
}

}  // namespace tdm_lock_check_test
}  // namespace corvan
