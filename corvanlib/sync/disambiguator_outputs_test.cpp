// The output-queue contract that every strategy keeps through DisambiguatorOutputs: oldest
// first, a full queue gives up its oldest entry, a capacity below 1 holds one, and a pop of an
// empty queue leaves its outputs alone.

#include "corvanlib/sync/disambiguator_outputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/records/device_ticks.h"
#include "corvanlib/sync/disambiguation_mode.h"
#include "corvanlib/sync/disambiguator.h"

namespace corvan {
namespace disambiguator_outputs_test {

constexpr int64_t kSecond = 48000000;  // ticks
constexpr int64_t kPeriod = 800000;    // 1/60 s
constexpr int kSyncs = 60;
constexpr int kUnbounded = 1000;

double Sec(int64_t ticks) { return TicksToSeconds(ticks); }

// A two-rotor base as both pulse strategies read it: sync n starts n half periods after
// `first`, announces axis n % 2 with data bit (n / 2) % 2 and is followed by a sweep; sensors
// 0 to 2 see every flash, sensor 10 is crossed a quarter period after every sync.
void FeedTwoRotorBase(IDisambiguator* strategy, int64_t first) {
  static const int64_t kCodeWidths[8] = {3000, 4000, 5000, 6000, 3500, 4500, 5500, 6500};
  for (int64_t n = 0; n < kSyncs; ++n) {
    const int64_t sync = first + n * kPeriod / 2;
    const int64_t width = kCodeWidths[((n / 2) % 2) | (n % 2) << 2];
    for (uint32_t sensor : {0u, 1u, 2u}) strategy->ProcessSensorHit(sensor, Sec(sync), Sec(width));
    strategy->ProcessSensorHit(10, Sec(sync + kPeriod / 4 - 120), Sec(240));
  }
}

// Acquired, lost after five silent seconds, acquired again.
void FeedTdm(IDisambiguator* tdm) {
  FeedTwoRotorBase(tdm, kSecond);
  const int64_t later = kSecond + kSyncs * kPeriod / 2 + 6 * kSecond;
  tdm->Advance(Sec(later));
  FeedTwoRotorBase(tdm, later + kSecond);
}

// The sensor-type line, three lines about a hit that ends before the one before it, then a
// channel taken.
void FeedFramer(IDisambiguator* framer) {
  framer->ProcessSensorHit(3, Sec(kSecond), Sec(240));
  framer->ProcessSensorHit(4, Sec(kSecond), Sec(100));
  FeedTwoRotorBase(framer, 2 * kSecond);
}

// Empty frames of channel 1, one a period, then channels 2 and 3 added.
void FeedSyncOnBeam(IDisambiguator* sob) {
  const double period = Sec(959000);
  for (int n = 0; n < 6; ++n) sob->ProcessChannelSync(0, 0, 0, 2.0 + n * period);
  sob->ProcessChannelSync(1, 0, 0, 2.0 + 5.5 * period);
  sob->ProcessChannelSync(2, 0, 0, 2.0 + 5.6 * period);
}

struct Strategy {
  const char* name;
  int32_t mode;
  void (*feed)(IDisambiguator*);
};

struct Deleter {
  void operator()(IDisambiguator* d) const { DestroyDisambiguator(d); }
};
using StrategyPtr = std::unique_ptr<IDisambiguator, Deleter>;

// What came out, frames named by their left sync and axis.
struct Drained {
  std::vector<std::string> messages;
  std::vector<std::pair<double, int32_t>> frames;
};

template <typename T>
std::vector<T> Newest(const std::vector<T>& all, size_t count) {
  return std::vector<T>(all.end() - static_cast<std::ptrdiff_t>(std::min(count, all.size())),
                        all.end());
}

class DisambiguatorOutputsTest : public ::testing::TestWithParam<Strategy> {
 protected:
  static StrategyPtr Make(int32_t capacity) {
    DisambiguationOptions options;
    options.rightSync = true;
    options.emitUnidentified = true;
    options.queueCapacity = capacity;
    return StrategyPtr(CreateDisambiguator(GetParam().mode, &options, 0));
  }
  // A new strategy fed its stream with nothing popped, then emptied.
  static Drained Run(int32_t capacity) {
    StrategyPtr strategy = Make(capacity);
    GetParam().feed(strategy.get());
    Drained drained;
    std::string message;
    while (strategy->PopMessage(&message)) drained.messages.push_back(message);
    OpticalFrame frame;
    while (strategy->PopFrame(&frame))
      drained.frames.emplace_back(frame.left_sync_time, frame.axis);
    return drained;
  }
};

TEST_P(DisambiguatorOutputsTest, NothingToPopLeavesTheOutputsUntouched) {
  StrategyPtr strategy = Make(16);
  while (strategy->PopMessage(nullptr)) {
  }
  EXPECT_FALSE(strategy->HasOutput());
  EXPECT_EQ(strategy->GetBaseConfig(), nullptr);

  std::string message = "untouched";
  EXPECT_FALSE(strategy->PopMessage(&message));
  EXPECT_EQ(message, "untouched");
  SourceEventRecord event;
  event.code = 5;
  EXPECT_FALSE(strategy->PopEvent(&event));
  EXPECT_EQ(event.code, 5);
  OpticalFrame frame;
  frame.axis = 7;
  EXPECT_FALSE(strategy->PopFrame(&frame));
  EXPECT_EQ(frame.axis, 7);
  BaseStationInfo info;
  info.serialNumber = 0x1234ABCDu;
  BaseDynamicState dynamic;
  dynamic.channel = 9;
  EXPECT_FALSE(strategy->PopBdx(&info, &dynamic));
  EXPECT_EQ(info.serialNumber, 0x1234ABCDu);
  EXPECT_EQ(dynamic.channel, 9);

  EXPECT_FALSE(strategy->PopMessage(nullptr));
  EXPECT_FALSE(strategy->PopEvent(nullptr));
  EXPECT_FALSE(strategy->PopFrame(nullptr));
  EXPECT_FALSE(strategy->PopBdx(nullptr, nullptr));
}

TEST_P(DisambiguatorOutputsTest, AFullQueueGivesUpItsOldestEntry) {
  const Drained all = Run(kUnbounded);
  ASSERT_GE(all.messages.size(), 3u);
  ASSERT_GE(all.frames.size(), 3u);
  ASSERT_TRUE(std::is_sorted(all.frames.begin(), all.frames.end()));
  // A capacity below 1 would leave nothing to pop: it holds one entry.
  for (int32_t capacity : {2, 1, 0, -3}) {
    SCOPED_TRACE(capacity);
    const size_t kept = static_cast<size_t>(std::max(capacity, 1));
    const Drained drained = Run(capacity);
    EXPECT_EQ(drained.messages, Newest(all.messages, kept));
    EXPECT_EQ(drained.frames, Newest(all.frames, kept));
  }
}

TEST_P(DisambiguatorOutputsTest, ANullOutputDiscardsTheOldestEntry) {
  const Drained all = Run(kUnbounded);
  StrategyPtr strategy = Make(kUnbounded);
  GetParam().feed(strategy.get());
  ASSERT_TRUE(strategy->HasOutput());
  ASSERT_TRUE(strategy->PopMessage(nullptr));
  std::string message;
  ASSERT_TRUE(strategy->PopMessage(&message));
  EXPECT_EQ(message, all.messages[1]);
  ASSERT_TRUE(strategy->PopFrame(nullptr));
  OpticalFrame frame;
  ASSERT_TRUE(strategy->PopFrame(&frame));
  EXPECT_EQ(std::make_pair(frame.left_sync_time, frame.axis), all.frames[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Strategies, DisambiguatorOutputsTest,
    ::testing::Values(Strategy{"Tdm", kDisambiguationTdm, FeedTdm},
                      Strategy{"Framer", kDisambiguationFramer, FeedFramer},
                      Strategy{"SyncOnBeam", kDisambiguationSyncOnBeam, FeedSyncOnBeam}),
    [](const ::testing::TestParamInfo<Strategy>& info) { return std::string(info.param.name); });

}  // namespace disambiguator_outputs_test
}  // namespace corvan
