/*
 * Checks the preload path from end to end: test room helpers build a known payload, encode it into
 * a BDX frame and write it as "%OD" text, which is then applied or decoded. Every test resets the
 * program state before and after, because the preloaded base lives in the shared
 * PreloadedBaseConfig. The cases cover a successful preload, each way a text is refused with the
 * records left untouched, and the message printed for each refusal.
 */
#include "pxcalib/preload_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "pxcalib/driver/program_state.h"
#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_od_text.h"
#include "testing/room/bdx_payload_builder.h"

namespace corvan {
namespace preload_text_test {

// Fixed field values; the first test reads the serial, model and version back after the round
// trip.
room::BdxPayloadFields KnownBase() {
  room::BdxPayloadFields fields;
  fields.version = 3;
  fields.serialNumber = 0x1234ABCD;
  fields.axes[0] = {0.01f, -0.02f, 0.003f, 0.5f, 0.001f, 0.0f, 0.0f};
  fields.axes[1] = {-0.015f, 0.025f, -0.002f, -0.75f, 0.002f, 0.0f, 0.0f};
  fields.modelId = 1;
  return fields;
}

using room::BdxOdText;

class PreloadTextTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramState(); }
  void TearDown() override { ResetProgramState(); }
};

TEST_F(PreloadTextTest, AKnownBaseBecomesThePreloadedOne) {
  const room::BdxPayloadFields fields = KnownBase();
  const std::string text = BdxOdText(room::EncodeBdxFrame(room::BuildBdxPayload(fields)));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(ApplyPreloadText(text));
  // A successful apply prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_TRUE(PreloadedBaseConfig.valid);
  EXPECT_EQ(PreloadedBaseConfig.serialNumber, 0x1234ABCDu);
  EXPECT_EQ(PreloadedBaseConfig.modelId, 1);
  EXPECT_EQ(PreloadedBaseConfig.bdxVersion, 3);
  // The 14 calibration values that room::CarriedCalibration derives from the payload's two axes.
  const std::array<double, 14> carried = room::CarriedCalibration(fields);
  ASSERT_EQ(PreloadedBaseConfig.baseCalibration.size(), 14u);
  for (int i = 0; i < 14; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PreloadedBaseConfig.baseCalibration[i], carried[i]);
  }

  ResetProgramState();
  EXPECT_FALSE(PreloadedBaseConfig.valid);  // each run of the program starts without
}

TEST_F(PreloadTextTest, RefusesTextsItCannotUse) {
  const std::vector<uint8_t> frame = room::EncodeBdxFrame(room::BuildBdxPayload(KnownBase()));
  std::vector<uint8_t> damaged = frame;
  damaged[frame.size() - 20] ^= 1;  // a bit of the CRC
  const std::string valid = BdxOdText(frame);
  std::string lower_case = valid;
  lower_case[1] = 'o';
  lower_case[2] = 'd';
  // The last word of the valid text, reused to build texts with other counts.
  const std::string hex = valid.substr(valid.rfind(' ') + 1);

  struct Case {
    const char* name;
    std::string text;
    PreloadResult result;
  };
  const Case kCases[] = {
      {"19 bits", "%OD 19 " + hex, PreloadResult::kUnparsed},
      {"first word in lower case", lower_case, PreloadResult::kUnparsed},
      {"no hexadecimal word", "%OD " + std::to_string(frame.size()), PreloadResult::kUnparsed},
      {"no number of bits", "%OD zz " + hex, PreloadResult::kUnparsed},
      {"more bits than the data holds", "%OD 24 00ff", PreloadResult::kUnparsed},
      {"a count far beyond the data", "%OD 2147483647 " + hex, PreloadResult::kUnparsed},
      {"bits of no frame", "%OD 40 0123456789", PreloadResult::kNotDecoded},
      {"a frame failing its check", BdxOdText(damaged), PreloadResult::kNotDecoded},
      {"the valid frame", valid, PreloadResult::kDecoded},
  };
  // Each case runs against fresh records, so one case's result cannot hide another's.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BaseStationInfo info;
    // A sentinel value: a refused text must leave it as it is.
    info.serialNumber = 77;
    BaseDynamicState dynamic;
    EXPECT_EQ(DecodePreloadText(c.text, &info, &dynamic), c.result);
    if (c.result != PreloadResult::kDecoded) {
      EXPECT_EQ(info.serialNumber, 77u);  // untouched
    }
  }
}

TEST_F(PreloadTextTest, SaysWhyATextIsRefused) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // The first text is refused for its lower-case word. The second's 3 bytes hold exactly its 24
  // bits, so it reaches the decoder and fails there.
  const Case kCases[] = {
      {"%od 20 00112233", "ERROR:  Could not parse preload configuration \"%od 20 00112233\"\n"},
      {"%OD 24 001122", "ERROR:  BDX decode of preload configuration failed \"%OD 24 001122\"\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ApplyPreloadText(c.text));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    // A refusal must not leave a preloaded base behind.
    EXPECT_FALSE(PreloadedBaseConfig.valid);
  }
}

}  // namespace preload_text_test
}  // namespace corvan
