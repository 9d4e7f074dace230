#include "corvanlib/sync/base_ident_tracker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/sync/base_station_db.h"
#include "corvanlib/sync/base_station_db_test_peer.h"
#include "corvanlib/sync/bdx_encoder.h"
#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_payload_builder.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace base_ident_tracker_test {

constexpr double kFlashPeriod = 1.0 / 120.0;
constexpr int32_t kNoBit = BaseIdentTracker::kNoBdxBit;

// In a BDX frame (17 zero bits, then 17-bit words: a sync bit and two bytes; the length word
// first), the stretch of payload bytes 6 to 13 with its sync bits starts at the sync bit of
// the fourth payload word and ends with the sync bit after bytes 12 and 13.
constexpr int kPatternAFirstBit = 17 + 17 * 4;
constexpr int kPatternALastBit = kPatternAFirstBit + 68;

// A base whose every calibration value is its own, from `seed`.
room::BdxPayloadFields BaseFields(uint32_t serial, int seed) {
  room::BdxPayloadFields fields;
  fields.version = 7;  // long enough for all three stretches
  fields.serialNumber = serial;
  fields.modelId = 7;
  for (int a = 0; a < 2; ++a) {
    const float s = static_cast<float>(seed * 2 + a + 1);
    room::BdxAxisCalibration& axis = fields.axes[a];
    axis.phase = 0.001f * s;
    axis.tilt = -0.002f * s;
    axis.curve = 0.003f * s;
    axis.harmonicPhase = 0.25f + 0.01f * s;
    axis.harmonicMagnitude = 0.0005f * s;
    axis.curveModPhase = 1.5f - 0.02f * s;
    axis.curveModMagnitude = 0.0007f * s;
  }
  return fields;
}

BaseStationInfo InfoOf(const room::BdxPayloadFields& fields) {
  BaseStationInfo info;
  info.valid = true;
  info.serialNumber = fields.serialNumber;
  info.modelId = fields.modelId;
  info.bdxVersion = static_cast<uint8_t>(fields.version);
  const auto values = room::CarriedCalibration(fields);
  info.baseCalibration.assign(values.begin(), values.end());
  return info;
}

std::vector<uint8_t> FrameBits(const room::BdxPayloadFields& fields) {
  return room::EncodeBdxFrame(room::BuildBdxPayload(fields));
}

// Trackers over a history of their own, on a clock the test moves; bases go into the
// process-wide registry, which each test makes afresh.
class BaseIdentTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override { BaseStationDbTestPeer::MakeProcessRegistry(); }

  void AddBase(const room::BdxPayloadFields& fields, uint64_t update_time = 1) {
    BaseStationDbTestPeer::AddBase(BaseStationDb::Get(), InfoOf(fields), {update_time});
  }

  // Feeds frames of `channel` carrying bits[from..to] at BDX indices first_index + i; returns
  // the first i after which the channel has a serial, or -1.
  int Feed(BaseIdentTracker* tracker, int32_t channel, const std::vector<uint8_t>& bits, int from,
           int to, int first_index) {
    for (int i = from; i <= to; ++i) {
      tracker->OnFrame(channel, 0, 10.0 + i * kFlashPeriod, now_, 1e-4, first_index + i, bits[i]);
      if (tracker->LookupSerial(channel) != 0) return i;
    }
    return -1;
  }

  double now_ = 100.0;
  SharedPulseHistory history_{[this] { return now_; }};
  BaseIdentTracker tracker_{&history_, [this] { return now_; }};
};

TEST_F(BaseIdentTrackerTest, FindsARegistryBaseInTheBdxBitsOfAChannel) {
  const room::BdxPayloadFields fields = BaseFields(0x1A2B3C4Du, 1);
  AddBase(fields);
  AddBase(BaseFields(0x55667788u, 2));
  const std::vector<uint8_t> bits = FrameBits(fields);
  struct Case {
    int32_t channel;
    int first_index;
  };
  for (const Case& c : {Case{7, 0}, Case{8, 1000}, Case{9, -40}}) {
    SCOPED_TRACE(c.channel);
    EXPECT_EQ(tracker_.ResolveSerial(c.channel), 0u);  // unknown: starts collecting bits
    // Found the moment the last bit of the first stretch arrives.
    EXPECT_EQ(Feed(&tracker_, c.channel, bits, 0, static_cast<int>(bits.size()) - 1, c.first_index),
              kPatternALastBit);
    EXPECT_EQ(tracker_.LookupSerial(c.channel), 0x1A2B3C4Du);
    EXPECT_EQ(tracker_.ResolveSerial(c.channel), 0x1A2B3C4Du);
  }
  // A channel that never collected (no ResolveSerial yet) records nothing.
  EXPECT_EQ(Feed(&tracker_, 10, bits, 0, static_cast<int>(bits.size()) - 1, 0), -1);
}

TEST_F(BaseIdentTrackerTest, AStretchAcrossTheRingsEndIsNotFound) {
  const room::BdxPayloadFields fields = BaseFields(0x0BADCAFEu, 3);
  AddBase(fields);
  const std::vector<uint8_t> bits = FrameBits(fields);
  struct Case {
    int32_t channel;
    int last_position;  // ring position of the stretch's last bit, counted from the first frame
    bool found;
  };
  const Case kCases[] = {{20, 499, true}, {21, 500, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.last_position);
    EXPECT_EQ(tracker_.ResolveSerial(c.channel), 0u);
    tracker_.OnFrame(c.channel, 0, 1.0, now_, 1e-4, 3000, kNoBit);  // ring position 0
    const int offset = 3000 + c.last_position - kPatternALastBit;
    const int found = Feed(&tracker_, c.channel, bits, kPatternAFirstBit, kPatternALastBit, offset);
    EXPECT_EQ(found, c.found ? kPatternALastBit : -1);
  }
}

TEST_F(BaseIdentTrackerTest, ARingRunningPastItsSizeStartsAgain) {
  const room::BdxPayloadFields fields = BaseFields(0x0000F00Du, 4);
  AddBase(fields);
  const std::vector<uint8_t> bits = FrameBits(fields);
  EXPECT_EQ(tracker_.ResolveSerial(30), 0u);
  tracker_.OnFrame(30, 0, 1.0, now_, 1e-4, 0, kNoBit);
  tracker_.OnFrame(30, 0, 1.0, now_, 1e-4, 501, kNoBit);  // more than 500 past: dropped
  EXPECT_EQ(Feed(&tracker_, 30, bits, 0, static_cast<int>(bits.size()) - 1, 100), -1);
  // The next unresolved frame's look-up starts a fresh ring.
  EXPECT_EQ(tracker_.ResolveSerial(30), 0u);
  EXPECT_EQ(Feed(&tracker_, 30, bits, 0, static_cast<int>(bits.size()) - 1, 9000),
            kPatternALastBit);
}

TEST_F(BaseIdentTrackerTest, BasesWhoseStretchesCollideAreLeftOut) {
  // Two bases with the same phases and tilts send the same first stretch.
  room::BdxPayloadFields first = BaseFields(0x00ABCDEFu, 5);
  room::BdxPayloadFields second = BaseFields(0x12345678u, 6);
  for (int a = 0; a < 2; ++a) {
    second.axes[a].phase = first.axes[a].phase;
    second.axes[a].tilt = first.axes[a].tilt;
  }
  const room::BdxPayloadFields third = BaseFields(0x7777AAAAu, 7);
  AddBase(first, 1);
  AddBase(second, 2);
  AddBase(third, 3);

  MessageCapture messages;
  EXPECT_EQ(tracker_.ResolveSerial(40), 0u);
  const std::string warnings = messages.Take();
  // One warning per stretch of either base, in list order; the first names stretch A, taken
  // from the frame as the base sends it.
  const std::vector<uint8_t> first_bits = FrameBits(first);
  const std::vector<uint8_t> stretch_a(first_bits.begin() + kPatternAFirstBit,
                                       first_bits.begin() + kPatternALastBit + 1);
  const std::string first_line = "WARNING: Speculative Start Collision for base ABCDEF (removing " +
                                 BdxBitsToText(stretch_a) + ")\n";
  EXPECT_EQ(warnings.substr(0, first_line.size()), first_line);
  const std::string first_prefix = "WARNING: Speculative Start Collision for base ABCDEF ";
  const std::string second_prefix = "WARNING: Speculative Start Collision for base 12345678 ";
  size_t lines = 0;
  size_t first_base = 0;
  size_t second_base = 0;
  for (size_t at = 0; (at = warnings.find("WARNING:", at)) != std::string::npos; ++at) {
    ++lines;
    first_base += warnings.compare(at, first_prefix.size(), first_prefix) == 0;
    second_base += warnings.compare(at, second_prefix.size(), second_prefix) == 0;
  }
  EXPECT_EQ(lines, 6u);
  EXPECT_EQ(first_base, 3u);
  EXPECT_EQ(second_base, 3u);

  EXPECT_EQ(Feed(&tracker_, 40, first_bits, 0, static_cast<int>(first_bits.size()) - 1, 0), -1);
  const std::vector<uint8_t> third_bits = FrameBits(third);
  EXPECT_EQ(tracker_.ResolveSerial(41), 0u);
  EXPECT_EQ(Feed(&tracker_, 41, third_bits, 0, static_cast<int>(third_bits.size()) - 1, 0),
            kPatternALastBit);
  EXPECT_EQ(tracker_.LookupSerial(41), 0x7777AAAAu);
}

TEST_F(BaseIdentTrackerTest, OnlyTheFirstSeventeenRegistryBasesAreUsed) {
  // The registry lists its bases oldest update first.
  for (int i = 1; i <= 18; ++i) AddBase(BaseFields(0x100u + i, 10 + i), i);
  const std::vector<uint8_t> seventeenth = FrameBits(BaseFields(0x100u + 17, 27));
  const std::vector<uint8_t> eighteenth = FrameBits(BaseFields(0x100u + 18, 28));
  EXPECT_EQ(tracker_.ResolveSerial(50), 0u);
  EXPECT_EQ(tracker_.ResolveSerial(51), 0u);
  EXPECT_EQ(Feed(&tracker_, 50, eighteenth, 0, static_cast<int>(eighteenth.size()) - 1, 0), -1);
  EXPECT_EQ(Feed(&tracker_, 51, seventeenth, 0, static_cast<int>(seventeenth.size()) - 1, 0),
            kPatternALastBit);
  EXPECT_EQ(tracker_.LookupSerial(51), 0x100u + 17);
}

TEST_F(BaseIdentTrackerTest, BorrowsASerialFromAnotherDeviceAndReportsChanges) {
  // Device B's frames carry the base's serial; device A sees the same flashes on its own
  // clock, 0.5 ms later in host time.
  BaseIdentTracker other(&history_, [this] { return now_; });
  constexpr uint32_t kBase = 0xCAFE0001u;
  auto flash = [&](int k, uint32_t own_serial) {
    now_ = 100.0 + k * kFlashPeriod;
    const double width = 60e-6 + 10e-6 * (k % 3);
    other.OnFrame(3, kBase, 50.0 + k * kFlashPeriod, now_, width, k, kNoBit);
    tracker_.OnFrame(5, own_serial, 7.0 + k * kFlashPeriod, now_ + 0.0005, width, k, kNoBit);
  };
  EXPECT_EQ(tracker_.ResolveSerial(5), 0u);  // the search turns the recording on
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    flash(k, 0);
    // Five lined-up flashes are not enough; the sixth makes the match.
    EXPECT_EQ(tracker_.ResolveSerial(5), k < 5 ? 0u : kBase);
  }
  const double found_at = now_;
  EXPECT_EQ(tracker_.LookupSerial(5), kBase);
  EXPECT_FALSE(tracker_.PopEvent(nullptr));

  // A frame naming the cached serial changes nothing; one naming another reports the old one
  // and forgets it, without caching the new one.
  flash(6, kBase);
  EXPECT_FALSE(tracker_.PopEvent(nullptr));
  flash(7, 0xBEEFu);
  uint32_t former = 0;
  ASSERT_TRUE(tracker_.PopEvent(&former));
  EXPECT_EQ(former, kBase);
  EXPECT_FALSE(tracker_.PopEvent(&former));
  EXPECT_EQ(tracker_.LookupSerial(5), 0u);

  // Found again in the history, and cached for 20 s from then, however many frames carry it.
  EXPECT_EQ(tracker_.ResolveSerial(5), kBase);
  const double cached_at = now_;
  now_ = cached_at + 19.9;
  tracker_.OnFrame(5, kBase, 27.0, now_, 1e-4, 8, kNoBit);
  EXPECT_EQ(tracker_.LookupSerial(5), kBase);
  now_ = cached_at + 20.1;
  EXPECT_EQ(tracker_.LookupSerial(5), 0u);
  EXPECT_FALSE(tracker_.PopEvent(nullptr));
  EXPECT_GT(cached_at, found_at);
}

}  // namespace base_ident_tracker_test
}  // namespace corvan
