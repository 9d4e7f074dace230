/*
 * Checks the sectioned decoder by feeding byte frames, with MSB byte 5, to one decoder per case
 * and comparing the success result and, for good frames, the printed summary of the decoded
 * fields. Table cases cover the mode announcements, each section and malformed frames; direct
 * tests cover the payload length limit, which resets forget the modes, and the time given to the
 * demodulated-pulse count.
 */
#include "corvanlib/devices/wireless_decoder_wv2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/devices/wireless_frame_summary.h"

namespace corvan {
namespace wireless_decoder_wv2_test {

using Bytes = FrameBytes;

const int16_t kRaw[6] = {100, -100, 2000, 3, -4, 5};

// Flag byte: bit 7 IMU block, 6 status, 5 input, 4 optical section; bits 0..3 the length of
// the first of two sections, less 1.
// Status byte: bit 6 demodulated-pulse count, 7 battery, 5 optical mode, 4 input mode, the
// values following in that order.
const Bytes kAnnounceTaggedInputsAndEvents = {0x01, 0x40, 0x30, 1, 0};
// The mode bytes of the first constant swapped: optical 0, tagged hits, and input 1, raw bytes;
// the first constant gives optical 1, events, and input 0, tagged inputs.
const Bytes kAnnounceRawInputsAndTaggedHits = {0x01, 0x40, 0x30, 0, 1};

// A channel event word: a hit has bit 1 set, the sensor in bits 27..31, the time in 3..26 and
// the half-tick flag in bit 2; a sync has bit 1 clear, the time in 2..25, sync bits A in 26
// and B in 27.
uint32_t HitWord(uint32_t sensor, uint32_t time, bool half_tick) {
  // HitWord(17, 0xABCDEF, true) puts 17 in the top five bits; bit 1 marks a hit and bit 0 stays
  // clear so the decoder does not take the low byte for a marker.
  return sensor << 27 | time << 3 | uint32_t{half_tick} << 2 | 2;
}
uint32_t SyncWord(uint32_t time, bool a, bool b) {
  // Bit 1 clear marks a sync; its time sits one bit lower than a hit's.
  return uint32_t{b} << 27 | uint32_t{a} << 26 | time << 2;
}
Bytes Word(uint32_t w) {
  Bytes bytes;
  AppendLe(&bytes, w, 4);
  return bytes;
}

struct Frame {
  Bytes payload;
  bool ok;
  std::string summary;  // checked only for well-formed frames
};

struct Case {
  const char* name;
  std::vector<Frame> frames;  // fed in order to one decoder, MSB byte 5
};

// Each case gets a fresh decoder, so section modes carry over between its frames but never between
// cases.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWirelessDecoderWv2 decoder;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const Frame& frame = c.frames[i];
      const bool ok =
          decoder.Decode(5, frame.payload.data(), static_cast<int>(frame.payload.size()));
      EXPECT_EQ(ok, frame.ok);
      // Summaries of malformed frames are not compared, since their fields hold partial results.
      if (ok && frame.ok) {
        EXPECT_EQ(DecodedSummary(decoder), frame.summary);
      }
    }
  }
}

TEST(WirelessDecoderWv2, NothingIsUsedUntilBothSectionModesCame) {
  // An empty frame fails at the final mode check; announcing only the optical mode fails until a
  // later frame announces the input mode too.
  RunCases({
      {"version handshake before any announcement",
       {{{0x01, 0xE2, 1}, true, "version 1; "}, {{0x01, 0xE2, 0}, true, "version 0; "}}},
      {"short imu-flagged frames carry nothing", {{{0x01, 0x80, 7, 7, 7}, true, ""}}},
      {"empty frame while unannounced", {{{0x01, 0x00}, false, ""}}},
      {"input before the modes", {{{0x01, 0x20, 0xF5, 3, 4}, false, ""}}},
      {"only the optical mode announced",
       {{{0x01, 0x40, 0x20, 1}, false, ""}, {{0x01, 0x10}, false, ""}}},
      {"announcement, then frames decode",
       {{kAnnounceTaggedInputsAndEvents, true, ""},
        {{0x01, 0x00}, true, ""},
        {{0x01, 0x20, 0xF5, 3, 4}, true, "buttons 3; trigger 4; "}}},
      {"modes sent one at a time",
       {{{0x01, 0x40, 0x20, 1}, false, ""}, {{0x01, 0x40, 0x10, 0}, true, ""}}},
  });
}

TEST(WirelessDecoderWv2, DecodesSections) {
  const Bytes imu_block = ImuBlock(0x77, kRaw);
  // In the 0x61 case nibble 1 makes a 2-byte status section, battery 0x64, and the input section
  // takes the last three bytes. Flags 0xD1 give a status section of 0x40 and 7, then markers 0x31
  // and 0x21 set channels 3 and 2, filling exactly 27 bytes. Status 0xF0 reads demod 4, battery
  // 0x85 = 133, optical mode 1 and input mode 0, and ignores 0xAA 0xBB.
  RunCases({
      {"imu block alone",
       {{kAnnounceTaggedInputsAndEvents, true, ""},
        {JoinBytes({{0x33, 0x80}, imu_block}), true, "imu 05337700 100,-100,2000,3,-4,5; "}}},
      {"0x61: a 2-byte status section, the input section takes the rest",
       {{kAnnounceTaggedInputsAndEvents, true, ""},
        {{0x01, 0x61, 0x80, 0x64, 0xF5, 3, 4}, true, "buttons 3; trigger 4; battery 100; "}}},
      {"demodulated pulses without an imu block",
       {{kAnnounceTaggedInputsAndEvents, true, ""}, {{0x22, 0x40, 0x40, 9}, true, "demod 9; "}}},
      {"status bytes in their order: demod, battery, modes; the rest skipped",
       {{{0x01, 0x40, 0xF0, 4, 0x85, 1, 0, 0xAA, 0xBB}, true, "battery 133; demod 4; "}}},
      {"imu, status and channel events",
       {{kAnnounceTaggedInputsAndEvents, true, ""},
        {JoinBytes({{0x33, 0xD1},
                    imu_block,
                    {0x40, 7, 0x31},
                    Word(HitWord(17, 0xABCDEF, true)),
                    {0x21},
                    Word(SyncWord(0x123456, true, false))}),
         true,
         "imu 05337700 100,-100,2000,3,-4,5; demod 7; hit ch3 s17 abcdef+; "
         "sync ch2 123456 a1 b0; "}}},
      {"sync bit B, a skipped marker, a whole-tick hit",
       {{kAnnounceTaggedInputsAndEvents, true, ""},
        {JoinBytes({{0x01, 0x10, 0xF1},
                    Word(SyncWord(0xFFFFFF, false, true)),
                    {0x05},
                    Word(HitWord(31, 0, false))}),
         true, "sync ch15 ffffff a0 b1; hit ch15 s31 000000; "}}},
      {"raw input and tagged hits",
       {{kAnnounceRawInputsAndTaggedHits, true, ""},
        {JoinBytes({{0x10, 0x32, 9, 8, 7}, OneHitSection(6, 4, 0x123456)}), true,
         "raw 9 8 7; hit 6 05123452 4; "}}},
      {"section modes that mean nothing yet are skipped",
       {{{0x01, 0x40, 0x30, 9, 9}, true, ""}, {{0x01, 0x30, 1, 2, 3}, true, ""}}},
  });
}

TEST(WirelessDecoderWv2, RejectsMalformedFrames) {
  const Bytes announce = kAnnounceTaggedInputsAndEvents;
  // Flags 0x6F claim a 16-byte first section in a 5-byte frame; 0x60 with status byte 0x00 leaves
  // the input section empty; marker 0x33 has low nibble 3, so the following word has no channel;
  // in the last case byte 0x02 starts a word with only two bytes left.
  RunCases({
      {"one byte", {{{0x01}, false, ""}}},
      {"0x70: all three sections", {{announce, true, ""}, {{0x01, 0x70, 1, 2, 3}, false, ""}}},
      {"first of two sections past the end",
       {{announce, true, ""}, {{0x01, 0x6F, 0x00, 0xF5, 3}, false, ""}}},
      {"empty status section", {{announce, true, ""}, {{0x01, 0x40}, false, ""}}},
      {"empty input section", {{announce, true, ""}, {{0x01, 0x60, 0x00}, false, ""}}},
      {"status byte promises more than the section holds",
       {{announce, true, ""}, {{0x01, 0x40, 0xC0, 9}, false, ""}}},
      {"tagged input section that does not decode",
       {{announce, true, ""}, {{0x01, 0x20, 0xF2, 1}, false, ""}}},
      {"event word before any channel marker",
       {{announce, true, ""}, {JoinBytes({{0x01, 0x10}, Word(HitWord(1, 2, false))}), false, ""}}},
      {"marker with another low nibble names no channel",
       {{announce, true, ""},
        {JoinBytes({{0x01, 0x10, 0x33}, Word(HitWord(1, 2, false))}), false, ""}}},
      {"event word cut short", {{announce, true, ""}, {{0x01, 0x10, 0x31, 0x02, 0x00}, false, ""}}},
  });
}

TEST(WirelessDecoderWv2, LengthAboveTheSlotIsMalformed) {
  CWirelessDecoderWv2 decoder;
  // The announcement makes the input section raw, so every byte after the flags is kept.
  ASSERT_TRUE(decoder.Decode(5, kAnnounceRawInputsAndTaggedHits.data(), 5));
  Bytes payload = JoinBytes({{0x01, 0x20}, Bytes(25, 0x42)});
  ASSERT_EQ(payload.size(), 27u);
  // The buffer is longer than any length passed, so the refusal of 28 and 255 comes from the
  // length check alone.
  payload.resize(300, 0x42);
  // 27 is the largest payload: two header bytes and 25 raw bytes.
  EXPECT_TRUE(decoder.Decode(5, payload.data(), 27));
  EXPECT_EQ(decoder.rawInput.size(), 25u);
  EXPECT_FALSE(decoder.Decode(5, payload.data(), 28));
  EXPECT_FALSE(decoder.Decode(5, payload.data(), 255));
}

TEST(WirelessDecoderWv2, SectionModesLastUntilReset) {
  CWirelessDecoderWv2 decoder;
  ASSERT_TRUE(decoder.Decode(5, kAnnounceTaggedInputsAndEvents.data(), 5));
  EXPECT_EQ(decoder.inputSectionMode, 0);
  EXPECT_EQ(decoder.opticalSectionMode, 1);
  const Bytes empty = {0x01, 0x00};
  EXPECT_TRUE(decoder.Decode(5, empty.data(), 2));

  // The override forgets both modes: the empty frame that decoded before now fails.
  decoder.Reset();
  EXPECT_EQ(decoder.inputSectionMode, 255);
  EXPECT_EQ(decoder.opticalSectionMode, 255);
  EXPECT_FALSE(decoder.Decode(5, empty.data(), 2));

  ASSERT_TRUE(decoder.Decode(5, kAnnounceTaggedInputsAndEvents.data(), 5));
  decoder.ResetSectionModes();
  EXPECT_FALSE(decoder.Decode(5, empty.data(), 2));

  // The base reset forgets the decoded fields and lists only.
  ASSERT_TRUE(decoder.Decode(5, kAnnounceTaggedInputsAndEvents.data(), 5));
  const Bytes demod = {0x22, 0x40, 0x40, 9};
  ASSERT_TRUE(decoder.Decode(5, demod.data(), 4));
  // Called by name to skip the override; the demod count from the frame before no longer shows in
  // the summary.
  decoder.CWirelessDecoder::Reset();
  EXPECT_EQ(DecodedSummary(decoder), "");
  EXPECT_TRUE(decoder.Decode(5, empty.data(), 2));
}

TEST(WirelessDecoderWv2, DemodTickIsTheImuTimeOrTheFrameTime) {
  CWirelessDecoderWv2 decoder;
  ASSERT_TRUE(decoder.Decode(5, kAnnounceTaggedInputsAndEvents.data(), 5));
  const Bytes without_imu = {0x22, 0x40, 0x40, 9};
  ASSERT_TRUE(decoder.Decode(5, without_imu.data(), 4));
  // No IMU block: msb 5 and sequence 0x22 give 0x05220000.
  EXPECT_EQ(decoder.demodTick, 0x05220000u);
  const Bytes with_imu = JoinBytes({{0x22, 0xC0}, ImuBlock(0x99, kRaw), {0x40, 9}});
  ASSERT_TRUE(decoder.Decode(5, with_imu.data(), static_cast<int>(with_imu.size())));
  // With a block whose first byte is 0x99, the IMU tick 0x05229900 is used instead.
  EXPECT_EQ(decoder.demodTick, 0x05229900u);
}

}  // namespace wireless_decoder_wv2_test
}  // namespace corvan
