#include "corvanlib/sync/shared_pulse_history.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "corvanlib/records/device_ticks.h"

namespace corvan {
namespace shared_pulse_history_test {

constexpr double kFlashPeriod = 1.0 / 120.0;  // seconds between a base's sync flashes
constexpr int32_t kOwnTracker = 1;
constexpr int32_t kOwnChannel = 4;
constexpr int32_t kOtherTracker = 2;
constexpr int32_t kOtherChannel = 9;
constexpr uint32_t kSerial = 0xABCD1234u;

// Two devices see the same flashes at the same host times (the second 0.5 ms later, well
// inside the tolerance), each on its own device clock.
class SharedPulseHistoryTest : public ::testing::Test {
 protected:
  struct Flash {
    double own_host_delay = 0.0005;
    double own_sync_shift = 0.0;  // added to the own device's sync time
    double own_width_shift = 0.0;
    uint32_t other_serial = kSerial;
  };

  static double HostTime(int k) { return 100.0 + k * kFlashPeriod; }
  static double Width(int k) { return 60e-6 + 10e-6 * (k % 4); }

  // Records `flashes`, all of the other device first: the history keeps host-time order.
  void Record(SharedPulseHistory* history, const std::vector<Flash>& flashes) {
    now_ = HostTime(static_cast<int>(flashes.size()));
    for (size_t k = 0; k < flashes.size(); ++k) {
      history->AddPulse(kOtherTracker, kOtherChannel, flashes[k].other_serial,
                        50.0 + k * kFlashPeriod, HostTime(k), Width(k));
    }
    for (size_t k = 0; k < flashes.size(); ++k) {
      history->AddPulse(
          kOwnTracker, kOwnChannel, 0, 7.0 + k * kFlashPeriod + flashes[k].own_sync_shift,
          HostTime(k) + flashes[k].own_host_delay, Width(k) + flashes[k].own_width_shift);
    }
  }

  double now_ = 100.0;
  SharedPulseHistory history_{[this] { return now_; }};
};

TEST_F(SharedPulseHistoryTest, BorrowsTheSerialOfSixOrMoreLinedUpSyncs) {
  const double kTick = TicksToSeconds(1);
  struct Case {
    const char* name;
    int flashes;
    int first_changed;  // the flashes the change applies to; -1: none
    int last_changed;
    Flash change;
    uint32_t found;
  };
  Flash far_host;
  far_host.own_host_delay = 0.0045;
  Flash wide;
  wide.own_width_shift = 300 * kTick;
  Flash nearly_wide;
  nearly_wide.own_width_shift = 150 * kTick;
  // Widths are compared in whole ticks, 200 apart still alike, by one rule for the candidate
  // and for the pairs behind it.
  Flash widest;
  widest.own_width_shift = 200 * kTick;
  Flash too_wide;
  too_wide.own_width_shift = 201 * kTick;
  Flash shifted;
  shifted.own_sync_shift = 6e-6;
  Flash nearly_shifted;
  nearly_shifted.own_sync_shift = 4e-6;
  Flash unknown;
  unknown.other_serial = 0;
  const Case kCases[] = {
      {"six flashes", 6, -1, -1, {}, kSerial},
      {"five flashes are not enough", 5, -1, -1, {}, 0},
      {"twenty flashes", 20, -1, -1, {}, kSerial},
      // The newest flash is the first reference; the second reference still has six behind it.
      {"newest flash seen late", 7, 6, 6, far_host, kSerial},
      // Pairs are made only while the two walks stay close in host time.
      {"older syncs seen late end the pairing", 8, 0, 2, far_host, 0},
      {"a wide pulse breaks the run", 8, 5, 5, wide, 0},
      {"a width within 200 ticks", 8, 5, 5, nearly_wide, kSerial},
      {"every width 200 ticks wider", 8, 0, 7, widest, kSerial},
      {"every width 201 ticks wider", 8, 0, 7, too_wide, 0},
      {"a sync 6 us off breaks the run", 8, 5, 5, shifted, 0},
      {"a sync 4 us off", 8, 5, 5, nearly_shifted, kSerial},
      {"the other device does not know the base", 6, 5, 5, unknown, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SharedPulseHistory history([this] { return now_; });
    now_ = HostTime(0);
    EXPECT_EQ(history.Search(kOwnTracker, kOwnChannel), 0u);  // starts the recording
    std::vector<Flash> flashes(c.flashes);
    for (int k = c.first_changed; k >= 0 && k <= c.last_changed; ++k) flashes[k] = c.change;
    Record(&history, flashes);
    EXPECT_EQ(history.Search(kOwnTracker, kOwnChannel), c.found);
    // Another channel of the same device has no syncs of its own to line up.
    EXPECT_EQ(history.Search(kOwnTracker, kOwnChannel + 1), 0u);
  }
}

TEST_F(SharedPulseHistoryTest, RecordsOnlyWhileSomebodySearches) {
  history_.AddPulse(kOtherTracker, kOtherChannel, kSerial, 1.0, now_, 1e-4);
  EXPECT_EQ(history_.RecordCount(), 0u);
  // A search that finds nothing still turns the recording on.
  EXPECT_EQ(history_.Search(kOwnTracker, kOwnChannel), 0u);
  history_.AddPulse(kOtherTracker, kOtherChannel, kSerial, 1.0, now_, 1e-4);
  now_ += 0.2;
  history_.AddPulse(kOtherTracker, kOtherChannel, kSerial, 1.2, now_, 1e-4);
  EXPECT_EQ(history_.RecordCount(), 2u);
  // Records older than the window go as new ones come.
  now_ += 0.04;
  EXPECT_EQ(history_.Search(kOwnTracker, kOwnChannel), 0u);
  now_ += 0.02;
  history_.AddPulse(kOtherTracker, kOtherChannel, kSerial, 1.26, now_, 1e-4);
  EXPECT_EQ(history_.RecordCount(), 2u);
  // A late pulse takes its place by host time, so one older than the window goes at once.
  history_.AddPulse(kOtherTracker, kOtherChannel, kSerial, 0.9, now_ - 0.26, 1e-4);
  EXPECT_EQ(history_.RecordCount(), 2u);
  history_.AddPulse(kOtherTracker, kOtherChannel, kSerial, 1.1, now_ - 0.1, 1e-4);
  EXPECT_EQ(history_.RecordCount(), 3u);
  // More than 0.25 s without a search: everything goes and the recording stops.
  now_ += 0.3;
  history_.AddPulse(kOtherTracker, kOtherChannel, kSerial, 1.56, now_, 1e-4);
  EXPECT_EQ(history_.RecordCount(), 0u);
  history_.AddPulse(kOtherTracker, kOtherChannel, kSerial, 1.57, now_, 1e-4);
  EXPECT_EQ(history_.RecordCount(), 0u);
}

}  // namespace shared_pulse_history_test
}  // namespace corvan
