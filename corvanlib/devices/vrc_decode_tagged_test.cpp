#include "corvanlib/devices/vrc_decode_tagged.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/devices/wireless_frame_summary.h"

namespace corvan {
namespace vrc_decode_tagged_test {

using Bytes = FrameBytes;

struct Case {
  const char* name;
  uint8_t msb;
  Bytes payload;
  bool ok;
  std::string summary;  // checked only for well-formed frames
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVrcDecodeTagged decoder;
    const bool ok = decoder.Decode(c.msb, c.payload.data(), static_cast<int>(c.payload.size()));
    EXPECT_EQ(ok, c.ok);
    if (ok && c.ok) {
      EXPECT_EQ(DecodedSummary(decoder), c.summary);
    }
  }
}

const int16_t kRaw[6] = {1, -2, 300, -32768, 32767, 0};

TEST(VrcDecodeTagged, DecodesStatusInputAndImuFields) {
  RunCases({
      {"sequence byte alone", 5, {0x42}, true, ""},
      {"status tag: battery, version, skipped byte",
       5,
       {0x42, 0xE7, 0x85, 1, 0x99},
       true,
       "battery 133; version 1; "},
      {"status tag: version only", 5, {0x42, 0xE2, 0}, true, "version 0; "},
      {"imu block", 0x12, JoinBytes({{0x34, 0xE8}, ImuBlock(0x56, kRaw)}), true,
       "imu 12345600 1,-2,300,-32768,32767,0; "},
      {"0xF0: the analog block alone",
       5,
       {0x42, 0xF0, 10, 11, 12, 13, 14, 15, 16, 17},
       true,
       "analog 10 11 12 13 14 15 16 17; "},
      {"0xF7: buttons, then trigger, then joystick",
       5,
       {0x42, 0xF7, 0x21, 0x80, 0x00, 0x80, 0xFF, 0x7F},
       true,
       "buttons 33; trigger 128; joystick -32768,32767; "},
      {"0xF5: buttons and trigger", 5, {0x42, 0xF5, 3, 4}, true, "buttons 3; trigger 4; "},
      {"0xF2: joystick", 5, {0x42, 0xF2, 0x10, 0x00, 0xF0, 0xFF}, true, "joystick 16,-16; "},
      {"0xF9: buttons, then the imu block", 7,
       JoinBytes({{0x01, 0xF9, 0x08}, ImuBlock(0xFF, kRaw)}), true,
       "imu 0701ff00 1,-2,300,-32768,32767,0; buttons 8; "},
      {"status, inputs and a hit", 5,
       JoinBytes({{0x10, 0xE1, 50, 0xF4, 200}, OneHitSection(3, 7, 0x123456)}), true,
       "trigger 200; battery 50; hit 3 0512344f 7; "},
  });
}

TEST(VrcDecodeTagged, RejectsMalformedFrames) {
  RunCases({
      {"a second status tag", 5, {0x42, 0xE1, 7, 0xE3}, false, ""},
      {"status tag without its battery byte", 5, {0x42, 0xE1}, false, ""},
      {"status tag without its skipped byte", 5, {0x42, 0xE4}, false, ""},
      {"joystick cut short", 5, {0x42, 0xF2, 1, 2, 3}, false, ""},
      {"analog block cut short", 5, {0x42, 0xF0, 1, 2, 3, 4, 5, 6, 7}, false, ""},
      {"imu block cut short", 5, JoinBytes({{0x42, 0xE8}, Bytes(12, 0)}), false, ""},
      {"a hit section that does not decode", 5, {0x42, 0x08, 0x81}, false, ""},
  });
}

TEST(VrcDecodeTagged, LengthAboveTheSlotIsMalformed) {
  // The payload's room in a 29-byte slot is 27 bytes; a larger length byte would read past it.
  // Sequence, status tag and its three bytes, analog block and imu block: 27 bytes.
  Bytes payload = JoinBytes({{0x42, 0xE7, 1, 0, 2, 0xF8}, Bytes(8, 3), ImuBlock(4, kRaw)});
  ASSERT_EQ(payload.size(), 27u);
  payload.resize(300, 0);
  CVrcDecodeTagged decoder;
  EXPECT_TRUE(decoder.Decode(5, payload.data(), 27));
  EXPECT_FALSE(decoder.Decode(5, payload.data(), 28));
  EXPECT_FALSE(decoder.Decode(5, payload.data(), 255));
  EXPECT_FALSE(decoder.Decode(5, payload.data(), -1));
}

TEST(VrcDecodeTagged, DecodeClearsWhatTheLastFrameCarried) {
  CVrcDecodeTagged decoder;
  const Bytes full = JoinBytes({{0x10, 0xE1, 50, 0xF4, 200}, OneHitSection(3, 7, 0x123456)});
  ASSERT_TRUE(decoder.Decode(5, full.data(), static_cast<int>(full.size())));
  const Bytes empty = {0x11};
  ASSERT_TRUE(decoder.Decode(5, empty.data(), 1));
  EXPECT_EQ(DecodedSummary(decoder), "");
}

struct HitCase {
  const char* name;
  Bytes section;
  bool ok;
  std::string hits;  // Summary of the 24-bit hits
};

void RunHitCases(const std::vector<HitCase>& cases) {
  for (const HitCase& c : cases) {
    SCOPED_TRACE(c.name);
    CVrcDecodeTagged decoder;
    const bool ok = decoder.DecodeHits(c.section.data(), static_cast<int>(c.section.size()));
    EXPECT_EQ(ok, c.ok);
    if (ok && c.ok) {
      EXPECT_EQ(DecodedSummary(decoder), c.hits);
    }
  }
}

TEST(VrcDecodeTagged, DecodesHitSections) {
  RunHitCases({
      {"empty", {}, true, ""},
      // {s x 8, 0x80 + g, base}: one hit {s, base - g, g}.
      {"one hit", OneHitSection(9, 0x30, 0x001000), true, "hit 9 00000fd0 48; "},
      {"one hit ending in the previous 24-bit period", OneHitSection(1, 0x10, 0x000008), true,
       "hit 1 00fffff8 16; "},
      // Hits A (sensor 2) and B (sensor 5), both pairing adjacent edges:
      //   E0 = 0x1000, E1 = E0 - 20, E2 = E1 - 100, E3 = E2 - 30; A = E0/E1, B = E2/E3.
      // Gaps are stored oldest first in memory, the newest gap next to the base.
      {"two hits, newest last in the list",
       {2 << 3, 5 << 3, 0x80 | 30, 0x80 | 100, 0x80 | 20, 0x00, 0x10, 0x00},
       true,
       "hit 5 00000f6a 30; hit 2 00000fec 20; "},
      // Overlapping pulses: A pairs E0 with E2 (distance 2), B pairs E1 with E3.
      {"interleaved pulses",
       {(4 << 3) | 1, (6 << 3) | 1, 0x80 | 3, 0x80 | 5, 0x80 | 7, 0x00, 0x10, 0x00},
       true,
       "hit 6 00000ff1 8; hit 4 00000ff4 12; "},
      // A gap of 200 = 1 x 128 + 72: the byte read first (higher address) is the top digit.
      {"two-byte gap", {7 << 3, 0x80 | 72, 0x01, 0x00, 0x20, 0x00}, true, "hit 7 00001f38 200; "},
      {"widest hit: 0xFFFF",
       {8 << 3, 0xFF, 0x7F, 0x03, 0x00, 0x00, 0x01},
       true,
       "hit 8 00000001 65535; "},
  });
}

TEST(VrcDecodeTagged, RejectsMalformedHitSections) {
  RunHitCases({
      {"one byte", {0x08}, false, ""},
      {"four bytes", {0x08, 0x81, 0x00, 0x10}, false, ""},
      {"width 0x10000", {8 << 3, 0x80, 0x00, 0x04, 0x00, 0x00, 0x02}, false, ""},
      // A pairs E0 with E2; B's first unused edge E1 would pair with E2 again.
      {"partner edge already used",
       {(4 << 3) | 1, 6 << 3, 0x80 | 5, 0x80 | 7, 0, 0x10, 0},
       false,
       ""},
      {"gap running into the first byte", {0x08, 0x01, 0x00, 0x10, 0x00}, false, ""},
      {"gap ending on the first byte", {0x88, 0x01, 0x00, 0x10, 0x00}, false, ""},
      // Two hit bytes need three edges, but only one gap byte is there.
      {"edges run out", {3 << 3, 4 << 3, 0x80 | 2, 0x00, 0x10, 0x00}, false, ""},
      // One hit pairs E0 with E2; E1 is left without a hit byte.
      {"an edge left unpaired", {(3 << 3) | 1, 0x80 | 1, 0x80 | 1, 0x00, 0x10, 0x00}, false, ""},
  });
}

TEST(VrcDecodeTagged, RebasesHitTimesNearTheFrameTime) {
  struct RebaseCase {
    const char* name;
    uint8_t msb;
    uint8_t sequence;
    uint32_t hit_time;  // 24-bit, as the section holds it
    uint32_t rebased;
  };
  // The reference is msb:sequence:0000 less 0x744800 ticks; the nearest period wins.
  const RebaseCase kCases[] = {
      {"previous period", 5, 0x00, 0xFFFFF0, 0x04FFFFF0},
      {"same period", 5, 0x80, 0x7FFFF0, 0x057FFFF0},
      {"same period, near the start", 5, 0x10, 0x000100, 0x05000100},
      {"next period", 5, 0xFF, 0x000010, 0x06000010},
      {"wrap below zero", 0, 0x00, 0xFF0000, 0xFFFF0000},
      {"wrap above the top", 0xFF, 0xFF, 0x000010, 0x00000010},
  };
  for (const RebaseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const uint32_t base = c.hit_time + 5;  // the hit ends 5 ticks after it starts
    const Bytes payload = JoinBytes({{c.sequence}, OneHitSection(2, 5, base & 0xFFFFFF)});
    CVrcDecodeTagged decoder;
    ASSERT_TRUE(decoder.Decode(c.msb, payload.data(), static_cast<int>(payload.size())));
    ASSERT_EQ(decoder.hits.size(), 1u);
    EXPECT_EQ(decoder.hits[0].start, c.rebased);
    EXPECT_EQ(decoder.hits[0].width, 5u);
  }
}

}  // namespace vrc_decode_tagged_test
}  // namespace corvan
