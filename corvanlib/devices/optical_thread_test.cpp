#include "corvanlib/devices/optical_thread.h"

#include <gtest/gtest.h>

#include <vector>

#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/report_error_codes.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/pulse_reports.h"
#include "testing/support/message_capture.h"
#include "testing/support/recording_listener.h"

namespace corvan {
namespace optical_thread_test {

using hidsim::Bytes;
using hidsim::Pulse;
using hidsim::SampleEntry;
using hidsim::StreamItem;
using Calls = std::vector<ListenerCall>;

// A fresh clock stands at 2^32; ticks below 2^27 extend to 2^32 + tick.
constexpr int64_t kBase = int64_t{1} << 32;
double At(int64_t tick) { return static_cast<double>(kBase + tick) * kSecondsPerTick; }
double Ticks(int64_t ticks) { return static_cast<double>(ticks) * kSecondsPerTick; }

ListenerCall Sample(int sensor, int64_t tick, int64_t width) {
  return {"OnOpticalSample", {double(sensor), At(tick), Ticks(width)}};
}
ListenerCall Error(int code, int data, double time) {
  return {"OnError", {double(code), double(data), time}};
}
ListenerCall Aux(int id, double time) { return {"OnAuxEvent", {double(id), time}}; }

// An optical thread fed by hand, not registered: the thread's device stays closed.
class OpticalThreadTest : public ::testing::Test {
 protected:
  OpticalThreadTest() : thread_(&clock_, "PX-OPT1", 2, 0, 0) {
    thread_.callback.Set(this, &listener_);
    thread_.auxEventCallback.Set(this, &listener_);
  }

  void Feed(const Bytes& report) {
    thread_.OnReport(report.data(), static_cast<int32_t>(report.size()), 1.0, true);
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
  DeviceClock clock_;
  RecordingListener listener_;
  CPhotonarchOpticalThread thread_;
};

TEST_F(OpticalThreadTest, DeliversPulsesOfBothReportsByTheirSlots) {
  struct Case {
    const char* name;
    std::vector<Pulse> pulses;
    Calls calls;
  };
  const Case kCases[] = {
      {"sensor code keeps its low five bits",
       {{3, 1000, 500}, {40, 2000, 600}},
       {Sample(3, 1000, 500), Sample(8, 2000, 600)}},
      {"no width is an error, not a sample",
       {{3, 3000, hidsim::kNoWidth}},
       {Error(kErrorPulseWithoutWidth, 0, 0.0)}},
      {"reserved codes are aux events 7 down to 0",
       {{247, 4000, 10}, {250, 4100, 10}, {254, 4200, 10}},
       {Aux(7, At(4000)), Aux(4, At(4100)), Aux(0, At(4200))}},
  };
  for (bool short_report : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (short_report ? " (0x25)" : " (0x21)"));
      const Bytes report = short_report ? hidsim::EncodePulseReport25(c.pulses)
                                        : hidsim::EncodePulseReport21(c.pulses);
      Feed(report);
      Calls expected = c.calls;
      // Report 0x25 marks an empty slot by its width alone: no error for it.
      if (short_report && c.calls[0].name == "OnError") expected.clear();
      EXPECT_EQ(listener_.Take(), expected);
    }
  }
}

TEST_F(OpticalThreadTest, SensorCode255IsAnEmptySlotInBothReports) {
  Bytes report21 = hidsim::EncodePulseReport21({{5, 1000, 100}, {6, 1100, 100}});
  report21[1] = 255;  // first slot's sensor code; its width stays
  Feed(report21);
  EXPECT_EQ(listener_.Take(), Calls{Sample(6, 1100, 100)});

  Bytes report25 = hidsim::EncodePulseReport25({{5, 1200, 100}, {6, 1300, 100}});
  report25[1] = 255;
  Feed(report25);
  EXPECT_EQ(listener_.Take(), Calls{Sample(6, 1300, 100)});
}

TEST_F(OpticalThreadTest, ReportsSuspectWidthsOncePerHoldOff) {
  // 24,000 ticks is 0.5 ms: the second pulse falls inside the 1/960 s hold-off of the first,
  // the third (1.5 ms on) outside it. 23,000 and 25,000 are outside the range.
  Feed(hidsim::EncodePulseReport21({{1, 100000, 24000},
                                    {2, 124000, 24000},
                                    {3, 172000, 24000},
                                    {4, 300000, 23000},
                                    {5, 400000, 25000}}));
  EXPECT_EQ(listener_.Take(),
            (Calls{Error(kErrorSuspectPulseWidth, 0, At(100000)), Sample(1, 100000, 24000),
                   Sample(2, 124000, 24000), Error(kErrorSuspectPulseWidth, 0, At(172000)),
                   Sample(3, 172000, 24000), Sample(4, 300000, 23000), Sample(5, 400000, 25000)}));
  // An open restarts the hold-off: a pulse whose time lies before the old end reports again.
  thread_.OnOpen();
  Feed(hidsim::EncodePulseReport21({{1, 172001, 24000}}));
  EXPECT_EQ(listener_.Take(),
            (Calls{Error(kErrorSuspectPulseWidth, 0, At(172001)), Sample(1, 172001, 24000)}));
}

TEST_F(OpticalThreadTest, PlacesTwentyEightBitTicksOnTheClock) {
  // A tick just behind the clock stays behind and does not move it back.
  Feed(hidsim::EncodePulseReport21({{1, 5000, 10}, {2, 4999, 10}}));
  EXPECT_EQ(listener_.Take(), (Calls{Sample(1, 5000, 10), Sample(2, 4999, 10)}));
  EXPECT_EQ(clock_.Tick(), kBase + 5000);
  // Bits above the 28 are ignored.
  Feed(hidsim::EncodePulseReport21({{1, 0xF0000000u | 6000, 10}}));
  EXPECT_EQ(listener_.Take(), Calls{Sample(1, 6000, 10)});
}

ListenerCall SampleData(int sensor, int channel, int64_t tick, uint32_t bits, uint32_t mask) {
  return {"OnSampleData", {double(sensor), double(channel), At(tick), double(bits), double(mask)}};
}
ListenerCall Demod(double time, int count) { return {"OnDemodPulses", {time, double(count)}}; }

TEST_F(OpticalThreadTest, DecodesSampleDataWithOrWithoutTheDeviceCount) {
  const std::vector<SampleEntry> entries = {
      {4, 0, 1000, 0x0F, 0x01},  // channel 0, bits & mask set: counts
      {5, 1, 1100, 0x0F, 0x01},  // channel 1: never counts
      {6, 0, 1200, 0xF0, 0x0F},  // bits & mask clear: does not count
  };
  const Calls data = {SampleData(4, 0, 1000, 0x0F, 0x01), SampleData(5, 1, 1100, 0x0F, 0x01),
                      SampleData(6, 0, 1200, 0xF0, 0x0F)};

  // With the marker the device's own count follows, at entry 0's time.
  Feed(hidsim::EncodeSampleDataReport(entries, 37));
  Calls expected = data;
  expected.push_back(Demod(At(1000), 37));
  EXPECT_EQ(listener_.Take(), expected);

  // Without it every entry with a demodulated pulse counts one.
  Feed(hidsim::EncodeSampleDataReport(entries, 37, /*marker=*/false));
  expected = {data[0], Demod(At(1000), 1), data[1], data[2]};
  EXPECT_EQ(listener_.Take(), expected);

  // A report too short for the marker counts the same way and gives no device count.
  Bytes short_report = hidsim::EncodeSampleDataReport(entries, 37);
  short_report.resize(58);
  Feed(short_report);
  EXPECT_EQ(listener_.Take(), expected);

  // Empty entries (sensor byte 255) are skipped; with an empty entry 0, no device count.
  Bytes empty_first = hidsim::EncodeSampleDataReport({{7, 0, 1300, 1, 1}, {8, 0, 1400, 0, 0}}, 9);
  empty_first[1] = 255;
  Feed(empty_first);
  EXPECT_EQ(listener_.Take(), Calls{SampleData(8, 0, 1400, 0, 0)});
}

ListenerCall Sync(int channel, int o, int g, double time) {
  return {"OnChannelSync", {double(channel), double(o), double(g), time}};
}
ListenerCall Hit(int channel, int sensor, double time) {
  return {"OnChannelHit", {double(channel), double(sensor), time}};
}

TEST_F(OpticalThreadTest, WalksTheEventStream) {
  struct Case {
    const char* name;
    std::vector<StreamItem> items;
    Calls calls;
  };
  const Case kCases[] = {
      {"a marker then a sync word",
       {StreamItem::Channel(2), StreamItem::Sync(1000, true, false)},
       {Sync(2, 1, 0, At(1000))}},
      {"a word before any marker ends the stream",
       {StreamItem::Sync(1100, false, false), StreamItem::Channel(2),
        StreamItem::Sync(1200, false, true)},
       {}},
      {"hits, half ticks and channel changes",
       {StreamItem::Channel(1), StreamItem::Hit(17, 1300), StreamItem::Channel(3),
        StreamItem::Hit(31, 1301, true), StreamItem::Sync(1400, true, true)},
       {Hit(1, 17, At(1300)), Hit(3, 31, At(1301) + kSecondsPerHalfTick), Sync(3, 1, 1, At(1400))}},
      {"aux words need no channel", {StreamItem::Aux(9, 1500)}, {Aux(9, At(1500))}},
      {"a conflict reports its channel",
       {StreamItem::Conflict(6), StreamItem::Channel(6), StreamItem::Hit(2, 1600)},
       {Error(kErrorChannelConflict, 6, 0.0), Hit(6, 2, At(1600))}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Feed(hidsim::EncodeEventStreamReport(hidsim::EncodeStream(c.items)));
    EXPECT_EQ(listener_.Take(), c.calls);
  }
}

TEST_F(OpticalThreadTest, EventStreamEndsAtTheReportOrItsLength) {
  const Bytes stream = hidsim::EncodeStream(
      {StreamItem::Channel(2), StreamItem::Hit(1, 2000), StreamItem::Hit(2, 2100)});
  ASSERT_EQ(stream.size(), 9u);
  // A length byte beyond the report: only what the report holds is read (the vector is exactly
  // the report, so a read past it is a sanitizer error).
  Bytes overlong = hidsim::EncodeEventStreamReport(stream);
  overlong[1] = 200;
  Feed(overlong);
  EXPECT_EQ(listener_.Take(), (Calls{Hit(2, 1, At(2000)), Hit(2, 2, At(2100))}));
  // A length that cuts the last word: the stream ends before it.
  Bytes cut = hidsim::EncodeEventStreamReport(stream);
  cut[1] = 8;
  Feed(cut);
  EXPECT_EQ(listener_.Take(), Calls{Hit(2, 1, At(2000))});
  // Odd bytes other than markers, conflicts and aux words are skipped.
  Bytes odd = {0x28, 7, 0x07, 0x0F, 0x21};
  const Bytes word = hidsim::EncodeStreamItem(StreamItem::Sync(2200, false, true));
  odd.insert(odd.end(), word.begin(), word.end());
  Feed(odd);
  EXPECT_EQ(listener_.Take(), Calls{Sync(2, 0, 1, At(2200))});
}

TEST_F(OpticalThreadTest, StreamTicksAreTwentyFourBitsAndNeverMoveTheClockBack) {
  clock_.Extend(0x123456, 24);
  // One below the clock's low 24 bits: just behind.
  Feed(hidsim::EncodeEventStreamReport(
      hidsim::EncodeStream({StreamItem::Channel(0), StreamItem::Hit(4, 0x123455)})));
  EXPECT_EQ(listener_.Take(), Calls{Hit(0, 4, At(0x123455))});
  EXPECT_EQ(clock_.Tick(), kBase + 0x123456);
}

TEST_F(OpticalThreadTest, WithoutListenersTicksStillMove) {
  thread_.callback.ClearIfOwnedBy(this);
  thread_.auxEventCallback.ClearIfOwnedBy(this);
  Feed(hidsim::EncodePulseReport21({{1, 7000, 10}, {250, 7100, 10}}));
  Feed(hidsim::EncodeEventStreamReport(
      hidsim::EncodeStream({StreamItem::Channel(0), StreamItem::Sync(7200, false, false)})));
  EXPECT_EQ(clock_.Tick(), kBase + 7200);
  // Aux words are not even placed on the clock without an aux listener.
  Feed(hidsim::EncodeEventStreamReport(hidsim::EncodeStream({StreamItem::Aux(1, 7300)})));
  EXPECT_EQ(clock_.Tick(), kBase + 7200);
  EXPECT_TRUE(listener_.Take().empty());
}

TEST_F(OpticalThreadTest, OpenAndCloseChangeTheGenerationAndCloseReportsAnError) {
  const int32_t before = DeviceRegistry_GetGeneration();
  thread_.OnOpen();
  EXPECT_EQ(DeviceRegistry_GetGeneration(), before + 1);
  thread_.OnClose();
  EXPECT_EQ(DeviceRegistry_GetGeneration(), before + 2);
  EXPECT_EQ(listener_.Take(), Calls{Error(kErrorDeviceClosed, 0, 0.0)});
}

TEST_F(OpticalThreadTest, CountsUnknownReports) {
  for (int i = 0; i < 1001; ++i) Feed(Bytes{0x3C, 0});
  EXPECT_EQ(messages_.Take(),
            "PX-OPT1: Optical thread: Unknown USB report ID 60 (vid c0de pid 2000). 1 total\n"
            "PX-OPT1: Optical thread: Unknown USB report ID 60 (vid c0de pid 2000). 1001 total\n");
  EXPECT_TRUE(listener_.Take().empty());
}

}  // namespace optical_thread_test
}  // namespace corvan
