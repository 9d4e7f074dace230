/*
 * Checks Eye name conversion and StereoSetup reading, validity and writing with gtest cases.
 * EyeReportTest registers a listener with the assertion handler that turns each report into one
 * string, so a test can compare the whole list of reports an unknown eye raises. The listener is
 * keyed by the fixture and removed in TearDown. The StereoSetup tests pass parsed JSON text to
 * FromJson and check the members, IsValid, shape errors and the exact text ToJson produces.
 */
#include "corvanlib/config/stereo_setup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "corvanlib/platform/assert_handler.h"
#include "testing/json/parse_json_or_fail.h"

namespace corvan {
namespace stereo_setup_test {

// Aliases and any case all map to their eye, while "right" and the empty text match no name and
// fall back to 0, eEYE_LEFT.
TEST(Eye, NamesMatchWithoutRegardToCase) {
  struct Case {
    const char* text;
    Eye eye;
  };
  const Case kCases[] = {
      {"eEYE_LEFT", eEYE_LEFT},   {"eeye_l", eEYE_LEFT},  {"EEYE_FIRST", eEYE_LEFT},
      {"eEYE_RIGHT", eEYE_RIGHT}, {"eeye_r", eEYE_RIGHT}, {"enum_eyes", eNUM_EYES},
      {"right", eEYE_LEFT},       {"", eEYE_LEFT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EyeFromString(c.text), c.eye);
  }
  // Writing gives the full enum spelling, never the short aliases the reader also accepts.
  EXPECT_EQ(EyeToString(eEYE_LEFT), "eEYE_LEFT");
  EXPECT_EQ(EyeToString(eEYE_RIGHT), "eEYE_RIGHT");
  EXPECT_EQ(EyeToString(eNUM_EYES), "eNUM_EYES");
}

// The lambda captures the fixture, so TearDown must remove it by the same key; otherwise a report
// from a later test would write into a fixture that no longer exists.
class EyeReportTest : public testing::Test {
 protected:
  void SetUp() override {
    AssertHandler::Get()->AddListener(
        [this](const char* message, const char* file, int32_t line, bool value, void*, bool*) {
          reports_.push_back(std::string(file) + ":" + std::to_string(line) + " " + message +
                             (value ? " true" : " false"));
        },
        this);
  }
  void TearDown() override { AssertHandler::Get()->RemoveListeners(this); }

  std::vector<std::string> reports_;
};

TEST_F(EyeReportTest, UnknownEyeIsReportedAndGivesUnknown) {
  // An eye outside 0 to 2 gives "Unknown" and leaves the first report.
  EXPECT_EQ(EyeToString(static_cast<Eye>(3)), "Unknown");
  StereoSetup setup;
  setup.last_eye = static_cast<Eye>(-1);
  // ToJson writes the eye range whatever its value, so the -1 eye passes through the same name
  // lookup and adds the second report, in call order.
  EXPECT_EQ(ReadJsonString(setup.ToJson(), "last_eye", ""), "Unknown");
  EXPECT_EQ(reports_,
            (std::vector<std::string>{"stereo_setup:23 Missing String for Eye (3) false",
                                      "stereo_setup:23 Missing String for Eye (-1) false"}));
}

TEST(StereoSetup, ReadsTheDeviceObject) {
  StereoSetup setup;
  // "eeye_l" and "eEYE_R" exercise the case-free aliases; the red shift's third number is beyond x
  // and y and is dropped, and the blue shift holds only x.
  setup.FromJson(
      ParseJsonOrFail(R"({"eye_target_width_in_pixels": 1080, "eye_target_height_in_pixels": 1200,
      "num_windows": 2, "first_eye": "eeye_l", "last_eye": "eEYE_R",
      "subpixel_shift_red_in_pixels": [0.25, -0.5, 9], "subpixel_shift_blue_in_pixels": [0.1],
      "hidden_area_mesh": 5, "render_target_scale": 1.25})"));
  EXPECT_EQ(setup.eye_target_width_in_pixels, 1080);
  EXPECT_EQ(setup.eye_target_height_in_pixels, 1200);
  EXPECT_EQ(setup.num_windows, 2);
  EXPECT_TRUE(setup.IsValid());
  EXPECT_EQ(setup.first_eye, eEYE_LEFT);
  EXPECT_EQ(setup.last_eye, eEYE_RIGHT);
  EXPECT_EQ(setup.subpixel_shift_red_in_pixels, (std::array<float, 2>{0.25f, -0.5f}));
  // The missing y of the blue shift reads as 0.
  EXPECT_EQ(setup.subpixel_shift_blue_in_pixels, (std::array<float, 2>{0.1f, 0}));
  EXPECT_EQ(setup.hidden_area_mesh, 5);
  EXPECT_EQ(setup.render_target_scale, 1.25f);

  // Reading null resets, so ToJson then writes only the two eyes, which it writes even at their
  // defaults; the compact writer ends the text with a newline.
  setup.FromJson(Json::Value());  // every member back to its default
  EXPECT_EQ(WriteJsonCompact(setup.ToJson()),
            "{\"first_eye\":\"eEYE_LEFT\",\"last_eye\":\"eEYE_LEFT\"}\n");
  EXPECT_EQ(setup.render_target_scale, 1.4f);
  // Width, height and window count are back at 0, so the set-up is invalid.
  EXPECT_FALSE(setup.IsValid());
}

TEST(StereoSetup, ValidNeedsWidthHeightAndWindows) {
  struct Case {
    const char* text;
    bool valid;
  };
  // A missing window count stays 0, a height of -1 is not above 0, and a width given as the text
  // "1080" is not taken as a number; each of these makes the set-up invalid.
  const Case kCases[] = {
      {R"({"eye_target_width_in_pixels": 1080, "eye_target_height_in_pixels": 1200, "num_windows": 2})",
       true},
      {R"({"eye_target_width_in_pixels": 1080, "eye_target_height_in_pixels": 1200})", false},
      {R"({"eye_target_width_in_pixels": 1080, "eye_target_height_in_pixels": -1, "num_windows": 1})",
       false},
      {R"({"eye_target_width_in_pixels": "1080", "eye_target_height_in_pixels": 1200, "num_windows": 1})",
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    StereoSetup setup;
    setup.FromJson(ParseJsonOrFail(c.text));
    EXPECT_EQ(setup.IsValid(), c.valid);
  }
}

TEST(StereoSetup, HiddenAreaMeshOutsideItsRangeBecomesOne) {
  struct Case {
    const char* value;
    int32_t mesh;
  };
  // 7 and -2 lie outside 0 to 5 and become 1; the text "3" reads as 0, which is in range; 4.9
  // reads as 4.
  const Case kCases[] = {{"0", 0}, {"5", 5}, {"7", 1}, {"-2", 1}, {"\"3\"", 0}, {"4.9", 4}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    StereoSetup setup;
    setup.FromJson(ParseJsonOrFail(std::string("{\"hidden_area_mesh\": ") + c.value + "}"));
    EXPECT_EQ(setup.hidden_area_mesh, c.mesh);
  }
}

// A null "last_eye" still counts as present, so it raises like a number or an array; a numeric
// sub-pixel shift and a top-level array raise too.
TEST(StereoSetup, EyeThatIsNotTextRaises) {
  const char* const kTexts[] = {
      R"({"first_eye": 1})",
      R"({"last_eye": null})",
      R"({"first_eye": ["eEYE_R"]})",
      R"({"subpixel_shift_red_in_pixels": 0.5})",
      "[]",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    StereoSetup setup;
    EXPECT_THROW(setup.FromJson(ParseJsonOrFail(text)), JsonShapeError);
  }
}

// Height, the red shift and nothing else at its Reset value are left out; the keys come out in
// alphabetical order, and -0.1f is written at float precision as -0.100000001.
TEST(StereoSetup, WritesWhatDiffersFromReset) {
  StereoSetup setup;
  setup.eye_target_width_in_pixels = 1080;
  setup.num_windows = 2;
  setup.last_eye = eEYE_RIGHT;
  setup.subpixel_shift_blue_in_pixels = {0, -0.1f};
  setup.hidden_area_mesh = 3;
  setup.render_target_scale = 1.5f;
  EXPECT_EQ(WriteJsonStyled(setup.ToJson()),
            "{\n"
            "   \"eye_target_width_in_pixels\" : 1080,\n"
            "   \"first_eye\" : \"eEYE_LEFT\",\n"
            "   \"hidden_area_mesh\" : 3,\n"
            "   \"last_eye\" : \"eEYE_RIGHT\",\n"
            "   \"num_windows\" : 2,\n"
            "   \"render_target_scale\" : 1.5,\n"
            "   \"subpixel_shift_blue_in_pixels\" : [ 0, -0.100000001 ]\n"
            "}\n");
  StereoSetup back;
  back.FromJson(setup.ToJson());
  // Reading the written object back and writing it again gives the same text, so nothing is lost
  // in the round trip.
  EXPECT_EQ(WriteJsonStyled(back.ToJson()), WriteJsonStyled(setup.ToJson()));
}

}  // namespace stereo_setup_test
}  // namespace corvan
