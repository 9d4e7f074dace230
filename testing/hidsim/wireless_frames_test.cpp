#include "testing/hidsim/wireless_frames.h"

#include <gtest/gtest.h>

namespace hidsim {
namespace wireless_frames_test {

TEST(WirelessFrames, HitSectionsCountEdgesBackFromTheNewest) {
  struct Case {
    const char* name;
    std::vector<WirelessHit> hits;
    Bytes section;
  };
  const Case kCases[] = {
      {"none", {}, {}},
      // {sensor << 3, 0x80 + gap, newest edge}: one hit of width 0x10 ending at 0x123410.
      {"one hit", {{5, 0x123400, 0x10}}, {0x28, 0x90, 0x10, 0x34, 0x12}},
      // Edges 1250 (2 falls), 1100 (1 falls), 1050 (2 rises), 1000 (1 rises): both pairs two
      // edges apart; gaps 50, 50 and 150 (two varint bytes, low bits first) before 1250.
      {"overlapping hits",
       {{1, 1000, 100}, {2, 1050, 200}},
       {0x11, 0x09, 0xB2, 0xB2, 0x96, 0x01, 0xE2, 0x04, 0x00}},
      // A zero-width hit: its falling edge, then its rising edge, with a gap of 0.
      {"zero width", {{31, 0xABCDEF, 0}}, {0xF8, 0x80, 0xEF, 0xCD, 0xAB}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeHitSection(c.hits), c.section);
  }
  // A long hit with three short ones inside and one straddling its fall: its rising edge is
  // the eighth edge after its falling one, the most a front byte can say.
  std::vector<WirelessHit> nested = {{0, 0, 1000}, {4, 950, 100}};
  for (uint8_t i = 1; i <= 3; ++i) nested.push_back({i, 100u * i, 10});
  EXPECT_EQ(EncodeHitSection(nested).at(1), 0x07);  // sensor 0, eight edges apart
  nested.push_back({5, 400, 10});
  EXPECT_THROW(EncodeHitSection(nested), std::invalid_argument);
  EXPECT_THROW(EncodeHitSection({{32, 0, 1}}), std::invalid_argument);
}

RawImuSample Imu(uint32_t tick) {
  RawImuSample imu;
  imu.accel = {1, 2, 3};
  imu.gyro = {-1, 0, 0x7FFF};
  imu.tick = tick;
  return imu;
}

TEST(WirelessFrames, TaggedFrameOrdersStatusInputsImuAndHits) {
  TaggedFrame frame;
  frame.time = 0x05AB1234;
  frame.battery = 0x85;
  frame.inputs.buttons = 0x09;
  frame.inputs.trigger = 0x80;
  frame.inputs.joystick = std::array<int16_t, 2>{100, -1};
  frame.imu = Imu(0x05AB1234);
  const Bytes payload = {0xAB, 0xE1, 0x85, 0xFF, 0x09, 0x80, 0x64, 0x00, 0xFF, 0xFF, 0x12, 0x01,
                         0x00, 0x02, 0x00, 0x03, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x7F};
  EXPECT_EQ(EncodeTaggedPayload(frame), payload);
  Bytes slot = {0x05, 23};
  slot.insert(slot.end(), payload.begin(), payload.end());
  slot.resize(29, 0);
  EXPECT_EQ(EncodeFrameSlot(frame.time, payload), slot);
}

TEST(WirelessFrames, TaggedTagsFollowWhatTheFrameCarries) {
  TaggedFrame imu_only;
  imu_only.time = 0x01020000;
  imu_only.imu = Imu(0x01020300);
  EXPECT_EQ(Bytes(EncodeTaggedPayload(imu_only)).at(1), 0xE8);
  EXPECT_EQ(EncodeTaggedPayload(imu_only).at(2), 0x03);  // bits 8..15 of the sample time

  TaggedFrame analog;
  analog.time = 0x01020000;
  analog.inputs.analog = std::array<uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(EncodeTaggedPayload(analog), (Bytes{0x02, 0xF0, 0, 1, 2, 3, 4, 5, 6, 7}));

  TaggedFrame hits;  // hits alone start right after the sequence byte
  hits.time = 0x01800000;
  hits.hits = {{5, 0x01123400, 0x10}};
  EXPECT_EQ(EncodeTaggedPayload(hits), (Bytes{0x80, 0x28, 0x90, 0x10, 0x34, 0x12}));

  TaggedFrame version;
  version.time = 0;
  version.version = 1;
  version.spare = 9;
  EXPECT_EQ(EncodeTaggedPayload(version), (Bytes{0x00, 0xE6, 1, 9}));
}

TEST(WirelessFrames, TaggedFrameRefusesWhatItCannotCarry) {
  TaggedFrame mixed;
  mixed.inputs.analog = std::array<uint8_t, 8>{};
  mixed.inputs.buttons = 1;
  EXPECT_THROW(EncodeTaggedPayload(mixed), std::invalid_argument);

  TaggedFrame high_sensor_first;  // its front byte would read as a tag
  high_sensor_first.time = 0x01800000;
  high_sensor_first.hits = {{28, 0x01123400, 0x10}};
  EXPECT_THROW(EncodeTaggedPayload(high_sensor_first), std::invalid_argument);

  TaggedFrame stale_hit;  // half a second before its frame: the receiver would misplace it
  stale_hit.time = 0x05000000;
  stale_hit.hits = {{1, 0x05000000 - 24000000, 0x10}};
  EXPECT_THROW(EncodeTaggedPayload(stale_hit), std::invalid_argument);

  TaggedFrame too_long;
  too_long.time = 0x05000000;
  too_long.imu = Imu(0x05000000);
  too_long.inputs.analog = std::array<uint8_t, 8>{};
  too_long.battery = 1;
  too_long.version = 1;
  too_long.spare = 1;
  EXPECT_NO_THROW(EncodeTaggedPayload(too_long));  // 27 bytes exactly
  too_long.hits = {{1, 0x05000000, 1}};
  EXPECT_THROW(EncodeTaggedPayload(too_long), std::invalid_argument);
}

TEST(WirelessFrames, SectionedFrameSizesTheFirstOfTwoSections) {
  SectionedFrame frame;
  frame.time = 0x05AB1300;
  frame.imu = Imu(0x05AB1300);
  frame.demod_count = 7;
  frame.announce_optical_mode = 1;
  frame.announce_input_mode = 0;
  frame.optical_mode = 1;
  frame.events = {StreamItem::Channel(2), StreamItem::Hit(3, 0x05AB1300)};
  Bytes payload = {0xAB, 0xD3, 0x13, 0x01, 0x00, 0x02, 0x00, 0x03,
                   0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x7F};
  // Status {S = demod | optical mode | input mode, 7, 1, 0}, then marker and hit word.
  payload.insert(payload.end(), {0x70, 7, 1, 0, 0x21, 0x02, 0x98, 0x58, 0x1D});
  EXPECT_EQ(EncodeSectionedPayload(frame), payload);
}

TEST(WirelessFrames, SectionedSectionsAndTheirModes) {
  SectionedFrame inputs;  // one section runs to the end: no length in the flags
  inputs.time = 0x00110000;
  inputs.inputs.buttons = 3;
  EXPECT_EQ(EncodeSectionedPayload(inputs), (Bytes{0x11, 0x20, 0xF1, 0x03}));

  SectionedFrame raw;
  raw.time = 0x00110000;
  raw.input_mode = 1;
  raw.raw_input = Bytes{9, 8, 7};
  raw.battery = 50;
  EXPECT_EQ(EncodeSectionedPayload(raw), (Bytes{0x11, 0x61, 0x80, 50, 9, 8, 7}));

  SectionedFrame hits;
  hits.time = 0x01800000;
  hits.hits = {{5, 0x01123400, 0x10}};
  EXPECT_EQ(EncodeSectionedPayload(hits), (Bytes{0x80, 0x10, 0x28, 0x90, 0x10, 0x34, 0x12}));

  SectionedFrame three = raw;
  three.hits = hits.hits;
  three.time = hits.time;
  EXPECT_THROW(EncodeSectionedPayload(three), std::invalid_argument);

  SectionedFrame unmarked;
  unmarked.optical_mode = 1;
  unmarked.events = {StreamItem::Sync(5, false, false)};
  EXPECT_THROW(EncodeSectionedPayload(unmarked), std::invalid_argument);
  EXPECT_EQ(EncodeHandshakePayload(0x12340000, 1), (Bytes{0x34, 0xE2, 1}));
}

TEST(WirelessFrames, ReceiverReportsCarrySlotsAndTimeWords) {
  const Bytes slot = EncodeFrameSlot(0x01020000, {0x02});
  ASSERT_EQ(slot.size(), 29u);
  const Bytes r23 = EncodeFrameReport23(slot);
  EXPECT_EQ(r23.size(), 30u);
  EXPECT_EQ(Bytes(r23.begin(), r23.begin() + 4), (Bytes{0x23, 0x01, 0x01, 0x02}));
  const Bytes r24 = EncodeFrameReport24(slot, EncodeFrameSlot(0x09080000, {0x08}));
  EXPECT_EQ(r24.size(), 59u);
  EXPECT_EQ(Bytes(r24.begin() + 30, r24.begin() + 33), (Bytes{0x09, 0x01, 0x08}));
  EXPECT_EQ(EncodeDisconnectReport26(), (Bytes{0x26, 0x01}));

  const Bytes r27 = EncodeFrameReport27(slot, 0x0102, 10, 4, 5);
  ASSERT_EQ(r27.size(), 45u);
  EXPECT_EQ(r27[30], 1);
  EXPECT_EQ(Bytes(r27.begin() + 31, r27.end()),
            (Bytes{0x02, 0x01, 10, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0}));
  EXPECT_EQ(EncodeFrameReport27({}, 0, 0, 0, 0)[30], 0);
}

}  // namespace wireless_frames_test
}  // namespace hidsim
