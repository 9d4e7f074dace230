#include "corvanlib/sync/sync_detect.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvanlib/records/device_ticks.h"
#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_payload_builder.h"

namespace corvan {
namespace sync_detect_test {

constexpr int64_t kPeriod = 800000;  // 1/60 s in ticks
constexpr int64_t kHalf = 400000;    // 1/120 s
constexpr int64_t kT0 = 48000000;    // 1 s
constexpr int64_t kCodeWidth[8] = {3000, 4000, 5000, 6000, 3500, 4500, 5500, 6500};

double Sec(int64_t ticks) { return TicksToSeconds(ticks); }

class SyncDetectTest : public ::testing::Test {
 protected:
  void Pulse(int64_t start, int64_t width) { detect_.Add(Sec(start), Sec(width)); }
  // `count` flashes `spacing` apart from `first`, flash n of code code_of(n); each seen by one
  // sensor as a whole pulse (latency 0 here).
  void Flashes(int64_t first, int count, int64_t spacing, const std::function<int(int)>& code_of) {
    for (int n = 0; n < count; ++n) Pulse(first + n * spacing, kCodeWidth[code_of(n)]);
  }
  int NonEmptyStreams() const {
    int count = 0;
    for (const SyncStream& stream : detect_.streams()) count += stream.Empty() ? 0 : 1;
    return count;
  }

  CSyncDetect detect_{0};
};

TEST_F(SyncDetectTest, TakesOnlyPulsesOfTheTwoSyncWidthClasses) {
  struct Case {
    int64_t width;
    bool taken;
  };
  const Case kCases[] = {{20, false},   {21, true},   {199, true},  {200, false}, {240, false},
                         {2700, false}, {2701, true}, {6999, true}, {7000, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.width);
    CSyncDetect detect(0);
    detect.Add(Sec(kT0), Sec(c.width));
    ASSERT_EQ(detect.streams().size(), c.taken ? 1u : 0u);
  }
}

TEST_F(SyncDetectTest, PulsesOfOneFlashGatherInIt) {
  Pulse(kT0, 3000);
  Pulse(kT0 + 40, 3000);  // a second sensor, 40 ticks later
  ASSERT_EQ(detect_.streams().size(), 1u);
  ASSERT_EQ(detect_.streams()[0].flashes.size(), 1u);
  EXPECT_EQ(detect_.streams()[0].Newest().primaryCount, 2);
  EXPECT_EQ(detect_.streams()[0].Newest().secondaryCount, 0);
}

TEST_F(SyncDetectTest, EdgePulsesFormTwoClustersDecodedWithoutLatency) {
  CSyncDetect detect(4);  // 125 ticks of latency on every pulse
  // Edge pulses 2750 ticks apart: code 0 without latency, too narrow with it.
  for (int n = 0; n < 6; ++n) {
    const int64_t start = kT0 + n * kPeriod;
    detect.Add(Sec(start), Sec(40 + 125));
    detect.Add(Sec(start + 2750), Sec(40 + 125));
  }
  ASSERT_EQ(detect.streams().size(), 1u);
  const SyncStream& stream = detect.streams()[0];
  ASSERT_EQ(stream.flashes.size(), 6u);
  EXPECT_TRUE(stream.Newest().HasTwoClusters());
  EXPECT_NEAR(SecondsToTicks(stream.Newest().Width()), 2750, 1e-3);
  SyncChannelInfo info;
  ASSERT_TRUE(detect.DescribeSingle(&info, stream));
  EXPECT_TRUE(info.widthsDecoded);

  CSyncDetect whole(4);  // one pulse of that width is taken to include the latency: too narrow
  for (int n = 0; n < 6; ++n) whole.Add(Sec(kT0 + n * kPeriod), Sec(2750));
  EXPECT_FALSE(whole.DescribeSingle(&info, whole.streams()[0]));
}

TEST_F(SyncDetectTest, AFlashJoinsAStreamWithin8000TicksOfItsPhase) {
  Pulse(kT0, 3000);
  Pulse(kT0 + kPeriod + 7990, 3000);
  ASSERT_EQ(detect_.streams().size(), 1u);
  EXPECT_EQ(detect_.streams()[0].flashes.size(), 2u);
  Pulse(kT0 + 2 * kPeriod + 7990 + 8010, 3000);
  EXPECT_EQ(detect_.streams().size(), 2u);
  Pulse(kT0 + 5 * kPeriod + 7990 - 7000, 4000);  // several periods on, still in phase
  EXPECT_EQ(detect_.streams()[0].flashes.size(), 3u);
}

TEST_F(SyncDetectTest, StreamsForgetOldFlashesAndAreReused) {
  Pulse(kT0, 3000);
  Pulse(kT0 + 100000, 3000);  // out of phase: a second stream
  ASSERT_EQ(detect_.streams().size(), 2u);
  // 7.455 s later both streams are emptied; the new flash takes the last free one.
  const int64_t later = kT0 + 357840000 + 100001;
  Pulse(later, 3000);
  ASSERT_EQ(detect_.streams().size(), 2u);
  EXPECT_TRUE(detect_.streams()[0].Empty());
  ASSERT_EQ(detect_.streams()[1].flashes.size(), 1u);
  EXPECT_EQ(detect_.streams()[1].Newest().Time(), Sec(later));
}

TEST_F(SyncDetectTest, ATimebaseJumpBackwardsPrintsAndStartsAfresh) {
  Pulse(kT0, 3000);
  Pulse(kT0 + kPeriod, 3000);
  testing::internal::CaptureStdout();
  Pulse(kT0, 4000);  // in phase, a period behind the newest flash
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CSyncDetect: Detected large-scale timebase non-monotonicity. last: 1.016667 "
            "current: 1.000000 - Resetting....\n");
  EXPECT_TRUE(detect_.streams().empty());  // the pulse itself is lost too
  EXPECT_EQ(detect_.GetSensorType(), 0u);
}

SyncStream StreamOfWidths(const std::vector<int64_t>& widths) {
  SyncStream stream;
  for (size_t n = 0; n < widths.size(); ++n) {
    const int64_t start = kT0 + static_cast<int64_t>(n) * kPeriod;
    stream.flashes.emplace_back(Sec(start), Sec(start + widths[n]));
  }
  return stream;
}

TEST_F(SyncDetectTest, WidthChangeStatsSortChangesByTheCodesThatMakeThem) {
  struct Case {
    const char* name;
    std::vector<int64_t> widths;
    int since_flash;  // statistics from the start of this flash on
    WidthChangeCounts expected;
  };
  const Case kCases[] = {
      {"one flash", {3000}, 0, {0, 0, 0}},
      {"data bit alternating", {3000, 4000, 3000, 4000, 3000, 4000}, 0, {5, 0, 0}},
      {"each legal step",
       {3000, 3500, 4500, 6500, 3500, 3500},
       0,
       {4, 0, 1}},  // axis, data, skip, skip and data, then same
      {"1500 ticks is illegal", {3000, 4500, 3000}, 0, {0, 2, 0}},
      {"rounded to whole hundreds", {3000, 6049, 3000, 6051}, 0, {2, 1, 0}},
      {"older pairs before `since` are left out", {3000, 4000, 3000, 4000, 5000}, 2, {2, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const WidthChangeCounts counts =
        CSyncDetect::WidthChangeStats(StreamOfWidths(c.widths), Sec(kT0 + c.since_flash * kPeriod));
    EXPECT_EQ(counts.legal, c.expected.legal);
    EXPECT_EQ(counts.illegal, c.expected.illegal);
    EXPECT_EQ(counts.same, c.expected.same);
  }
}

// Single-rotor codes: data bit and axis bit vary, the skip bit stays clear.
int SingleRotorCode(int n) { return (n % 2) | ((n / 3) % 2) << 2; }
// Two-rotor codes of sync n: axis n % 2, data bit changing every second sync of a stream.
int TwoRotorCode(int n) { return ((n / 2) % 2) | (n % 2) << 2; }

TEST_F(SyncDetectTest, ALoneEstablishedStreamIsASingleRotorChannel) {
  Flashes(kT0, 45, kPeriod, SingleRotorCode);
  const std::vector<SyncChannelInfo> channels = detect_.PairStreams(Sec(kT0 + 44 * kPeriod));
  ASSERT_EQ(channels.size(), 1u);
  const SyncChannelInfo& info = channels[0];
  EXPECT_EQ(info.rotorCount, 1);
  EXPECT_TRUE(info.widthsDecoded);
  EXPECT_TRUE(info.axesSeparated);
  EXPECT_FALSE(info.bdxDecoded);
  EXPECT_EQ(info.period, Sec(kPeriod));
  EXPECT_EQ(info.lastSyncTime[0], Sec(kT0 + 44 * kPeriod));
  EXPECT_EQ(info.lastSyncTime[1], 0.0);
  EXPECT_EQ(info.notSkipFraction, 1.0f);
  EXPECT_EQ(info.syncCounter.index, 0);
  EXPECT_EQ(info.syncCounter.refTime, Sec(kT0 + 44 * kPeriod));
  EXPECT_EQ(info.syncCounter.rate, 120.0);
  EXPECT_FALSE(info.baseInfo.valid);
}

TEST_F(SyncDetectTest, AYoungStreamYieldsNothing) {
  Flashes(kT0, 45, kPeriod, [](int n) { return n < 39 ? 0 : n % 2; });  // 6 changes in 0.75 s
  EXPECT_TRUE(detect_.PairStreams(Sec(kT0 + 44 * kPeriod)).empty());
  Pulse(kT0 + 45 * kPeriod, kCodeWidth[1]);  // the seventh
  EXPECT_EQ(detect_.PairStreams(Sec(kT0 + 45 * kPeriod)).size(), 1u);
}

TEST_F(SyncDetectTest, TwoStreamsHalfAPeriodApartAreOneTwoRotorChannel) {
  // Sync n every half period; the first is an axis-1 sync, so the axis-1 stream comes first.
  Flashes(kT0, 90, kHalf, [](int n) { return TwoRotorCode(n + 1); });
  ASSERT_EQ(NonEmptyStreams(), 2);
  const std::vector<SyncChannelInfo> channels = detect_.PairStreams(Sec(kT0 + 89 * kHalf));
  ASSERT_EQ(channels.size(), 1u);
  const SyncChannelInfo& info = channels[0];
  EXPECT_EQ(info.rotorCount, 2);
  EXPECT_TRUE(info.widthsDecoded);
  EXPECT_TRUE(info.axesSeparated);
  EXPECT_EQ(info.notSkipFraction, 1.0f);
  EXPECT_EQ(info.lastSyncTime[0], Sec(kT0 + 89 * kHalf));  // the axis-0 stream's newest
  EXPECT_EQ(info.lastSyncTime[1], Sec(kT0 + 88 * kHalf));
  EXPECT_EQ(info.syncCounter.refTime, Sec(kT0 + 88 * kHalf));  // the leading stream's newest
}

TEST_F(SyncDetectTest, PairedStreamsWithTheSameAxisAreNotSeparated) {
  Flashes(kT0, 90, kHalf, [](int n) { return (n / 2) % 2; });  // every sync says axis 0
  const std::vector<SyncChannelInfo> channels = detect_.PairStreams(Sec(kT0 + 89 * kHalf));
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].rotorCount, 2);
  EXPECT_FALSE(channels[0].axesSeparated);
}

// Stream A is established; streams C and B, both young, end up near A's half-period point:
//
//   phase:   0 (A) ...... kHalf-3000 (B)   kHalf+2000 (C, moved from kHalf+6000)
//
// C was created before B, so C's drifting flash joins C; both are then partner candidates.
TEST_F(SyncDetectTest, AStreamWithTwoPartnerCandidatesYieldsNothing) {
  Flashes(kT0, 45, kPeriod, SingleRotorCode);
  const int64_t half_point = kT0 + 44 * kPeriod + kHalf;
  Pulse(half_point + 6000, 3000);            // C
  Pulse(half_point - 3000, 3000);            // B: 9000 ticks from C
  Pulse(half_point + kPeriod + 2000, 3000);  // C again, 4000 ticks from its last flash
  ASSERT_EQ(NonEmptyStreams(), 3);
  EXPECT_EQ(detect_.streams()[1].flashes.size(), 2u);
  EXPECT_TRUE(detect_.PairStreams(Sec(half_point + kPeriod + 2000)).empty());
}

TEST_F(SyncDetectTest, SkipCodesSetTheNotSkipFraction) {
  // A time-multiplexed master: after every second sync of each stream it does not sweep.
  Flashes(kT0, 88, kHalf, [](int n) { return TwoRotorCode(n) | ((n / 2) % 2) << 1; });
  const std::vector<SyncChannelInfo> channels = detect_.PairStreams(Sec(kT0 + 87 * kHalf));
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].notSkipFraction, 0.5f);
}

// BDX frames carried one bit per sync: a two-rotor base's sync n carries bit n; a single-rotor
// base's sync n carries bit 2n as its data bit and bit 2n + 1 as its axis bit.
TEST_F(SyncDetectTest, DecodesBdxFromTheSyncsOfEitherKindOfBase) {
  struct Case {
    const char* name;
    int rotors;
    int version;
  };
  const Case kCases[] = {{"two rotors, 358-bit frame", 2, 6},
                         {"two rotors, 443-bit frame", 2, 8},
                         {"one rotor, 341-bit frame", 1, 4},
                         {"one rotor, 426-bit frame", 1, 7}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    room::BdxPayloadFields fields;
    fields.version = c.version;
    fields.serialNumber = 0x5EC0000u + static_cast<uint32_t>(c.version);
    fields.modelId = c.rotors == 2 ? 5 : 11;
    fields.modeByte = 1;  // mode B
    // Calibration values that fill the payload with changing bits, as real ones do.
    fields.axes[0] = {0.25f, -0.0123f, 0.0456f, 1.75f, -0.0031f, 0.61f, 0.0027f};
    fields.axes[1] = {-0.1875f, 0.0211f, -0.0389f, -2.25f, 0.0042f, -1.3f, 0.0019f};
    fields.gravity = {3, -120, 17};
    const std::vector<uint8_t> bits = room::EncodeBdxFrame(room::BuildBdxPayload(fields));
    const int size = static_cast<int>(bits.size());
    CSyncDetect detect(0);
    const int first_bit = 77;  // the stream starts mid-frame
    const int syncs = c.rotors == 2 ? 850 : 430;
    const int64_t spacing = c.rotors == 2 ? kHalf : kPeriod;
    for (int n = 0; n < syncs; ++n) {
      int code;
      if (c.rotors == 2) {
        code = bits[(first_bit + n) % size] | (n % 2) << 2;
      } else {
        code = bits[(first_bit + 2 * n) % size] | bits[(first_bit + 2 * n + 1) % size] << 2;
      }
      detect.Add(Sec(kT0 + n * spacing), Sec(kCodeWidth[code]));
    }
    const std::vector<SyncChannelInfo> channels =
        detect.PairStreams(Sec(kT0 + (syncs - 1) * spacing));
    ASSERT_EQ(channels.size(), 1u);
    const SyncChannelInfo& info = channels[0];
    EXPECT_EQ(info.rotorCount, c.rotors);
    ASSERT_TRUE(info.bdxDecoded);
    EXPECT_TRUE(info.baseInfo.valid);
    EXPECT_EQ(info.baseInfo.serialNumber, fields.serialNumber);
    EXPECT_EQ(info.baseInfo.bdxVersion, c.version);
    EXPECT_EQ(info.baseInfo.baseCalibration[1], 0.25);     // phase of axis 0
    EXPECT_EQ(info.baseInfo.baseCalibration[8], -0.1875);  // phase of axis 1
    EXPECT_EQ(info.dynamicState.mode, c.version >= 6 ? BaseDynamicState::MODE_B : 0);
  }
}

TEST_F(SyncDetectTest, DescribeFailsWithoutADecodableSync) {
  SyncStream odd = StreamOfWidths({2000, 7000});
  SyncStream good = StreamOfWidths({3000});
  const SyncStream empty;
  SyncChannelInfo info;
  info.rotorCount = 9;
  EXPECT_FALSE(detect_.DescribeSingle(&info, empty));
  EXPECT_FALSE(detect_.DescribeSingle(&info, odd));
  EXPECT_FALSE(detect_.DescribePair(&info, good, empty));
  EXPECT_FALSE(detect_.DescribePair(&info, good, odd));
  EXPECT_EQ(info.rotorCount, 9);  // untouched
  EXPECT_TRUE(detect_.DescribePair(nullptr, good, good));
  EXPECT_TRUE(detect_.DescribePair(&info, good, good));
  EXPECT_FALSE(info.widthsDecoded);  // fewer than 5 decoded syncs
}

TEST_F(SyncDetectTest, FindSyncPulseLooksNearThePredictedTime) {
  Flashes(kT0, 10, kPeriod, [](int n) { return n % 2; });
  Flashes(kT0 + kHalf, 10, kPeriod, [](int n) { return 4 + n % 2; });
  struct Case {
    const char* name;
    int64_t t;
    bool found;
    int64_t flash;  // start of the flash found
  };
  const Case kCases[] = {
      {"on a flash", kT0 + 5 * kPeriod, true, kT0 + 5 * kPeriod},
      {"a little off", kT0 + 5 * kPeriod - 3000, true, kT0 + 5 * kPeriod},
      {"the other stream", kT0 + 3 * kPeriod + kHalf + 3000, true, kT0 + 3 * kPeriod + kHalf},
      {"out of phase with every stream", kT0 + 5 * kPeriod + 3400, false, 0},
      {"after the newest flash", kT0 + 12 * kPeriod, false, 0},
      {"before the oldest flash", kT0 - 2 * kPeriod, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SyncFlash flash;
    EXPECT_EQ(detect_.FindSyncPulse(&flash, Sec(c.t)), c.found);
    if (c.found) {
      EXPECT_EQ(flash.Time(), Sec(c.flash));
    }
    EXPECT_EQ(detect_.FindSyncPulse(nullptr, Sec(c.t)), c.found);
  }
}

TEST_F(SyncDetectTest, FindSyncPulseComparesWithTheNewestFlashPhase) {
  // A stream whose flashes drifted 7000 ticks each: its oldest lies 14000 ticks off the
  // newest one's phase, yet within 1/240 s of a time in that phase.
  Pulse(kT0, 3000);
  Pulse(kT0 + kPeriod + 7000, 3000);
  Pulse(kT0 + 2 * kPeriod + 14000, 3000);
  SyncFlash flash;
  EXPECT_TRUE(detect_.FindSyncPulse(&flash, Sec(kT0 + 14000)));
  EXPECT_EQ(flash.Time(), Sec(kT0));
  EXPECT_FALSE(detect_.FindSyncPulse(&flash, Sec(kT0)));  // out of the newest flash's phase
}

TEST_F(SyncDetectTest, ResetDropsStreamsAndKeepsTheLatency) {
  CSyncDetect detect(9);
  detect.Add(Sec(kT0), Sec(3000));
  detect.Reset();
  EXPECT_TRUE(detect.streams().empty());
  EXPECT_EQ(detect.GetSensorType(), 9u);
  EXPECT_EQ(detect.MaxSyncWidth(false), Sec(6600 + 95));
  detect.SetSensorType(4);
  SyncPulseInfo code;
  ASSERT_TRUE(detect.DecodeSyncPulseForRotors(&code, Sec(3125), 1, false));
  EXPECT_EQ(code.nominalWidth, Sec(3125));
}

}  // namespace sync_detect_test
}  // namespace corvan
