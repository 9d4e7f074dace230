/*
 * Tests the JSON reading and writing of base station records and the default record. A table of
 * documents checks each member's rules: the serial gate, 8-bit wrapping, defaults for wrong kinds,
 * and calibration padding or dropping. Further tests check which shapes throw, the exact compact
 * text written, a styled write read back unchanged, and the default. Each read starts from a
 * record with leftover values, so Reset is tested too.
 */
#include "pxcalib/solvers/base_config_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvanlib/json/json.h"

namespace corvan {
namespace base_config_json_test {

// Records a parse failure with the parser's message but still returns the root, so the remaining
// cases keep running.
Json::Value Parse(const std::string& text) {
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(ParseJsonText(text, &root, &errors)) << errors;
  return root;
}

// Builds an expected normalised list: each axis zero-padded to 7 values, axis 1 after axis 0.
// Axes({1, 2}, {3, 4}) gives 1,2,0,0,0,0,0,3,4,0,0,0,0,0.
std::vector<double> Axes(std::vector<double> axis0, std::vector<double> axis1) {
  axis0.resize(7, 0.0);
  axis1.resize(7, 0.0);
  axis0.insert(axis0.end(), axis1.begin(), axis1.end());
  return axis0;
}

// The calibration a valid record is expected to end with when the document gives no usable list.
const std::vector<double> kZeros(14, 0.0);

TEST(BaseConfigJson, ReadsByTheRulesOfEachMember) {
  struct Case {
    const char* name;
    const char* text;
    bool valid;
    uint32_t serial;
    int model_id;
    int bdx_version;
    std::vector<double> calibration;
  };
  // Invalid rows expect model id 0, bdx version 4 and no values, because reading stops at the
  // serial check right after Reset. 4294967296 is 2^32, one past the largest serial.
  const Case kCases[] = {
      {"full record",
       R"({"serialNumber": 305419896, "modelId": 2, "bdxVersion": 6,
           "baseCalibration": [0.5, -0.25, 0.001, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7]})",
       true,
       305419896u,
       2,
       6,
       {0.5, -0.25, 0.001, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}},
      {"no serial and no name", R"({"modelId": 2, "baseCalibration": [1, 2]})", false, 0, 0, 4, {}},
      {"serial 0 keeps no values",
       R"({"serialNumber": 0, "baseCalibration": [1]})",
       false,
       0,
       0,
       4,
       {}},
      {"name alone stands for serial 1", R"({"baseName": "BS-1"})", true, 1, 0, 4, kZeros},
      {"name of any kind counts", R"({"baseName": 17})", true, 1, 0, 4, kZeros},
      {"name, then serial 0", R"({"baseName": "x", "serialNumber": 0})", false, 0, 0, 4, {}},
      {"name and serial", R"({"baseName": "x", "serialNumber": 9})", true, 9, 0, 4, kZeros},
      {"largest serial", R"({"serialNumber": 4294967295})", true, 4294967295u, 0, 4, kZeros},
      {"serial as text is absent", R"({"serialNumber": "305419896"})", false, 0, 0, 4, {}},
      {"negative serial is absent", R"({"serialNumber": -5})", false, 0, 0, 4, {}},
      {"serial above 32 bits is absent", R"({"serialNumber": 4294967296})", false, 0, 0, 4, {}},
      {"serial null", R"({"serialNumber": null, "baseName": "x"})", false, 0, 0, 4, {}},
      {"model id kept modulo 256", R"({"serialNumber": 3, "modelId": 300})", true, 3, 44, 4,
       kZeros},
      {"wrong-kind ids take their defaults",
       R"({"serialNumber": 3, "modelId": "2", "bdxVersion": [6]})", true, 3, 0, 4, kZeros},
      {"negative ids take their defaults", R"({"serialNumber": 3, "modelId": -1,
           "bdxVersion": -2})",
       true, 3, 0, 4, kZeros},
      {"short axes are padded", R"({"serialNumber": 3, "baseCalibration": [1, 2, 3, 4]})", true, 3,
       0, 4, Axes({1, 2}, {3, 4})},
      {"wrong-kind values read 0",
       R"({"serialNumber": 3, "baseCalibration": ["1", null, [2], 4.5]})", true, 3, 0, 4,
       Axes({0, 0}, {0, 4.5})},
      {"zero extras are dropped",
       R"({"serialNumber": 3, "baseCalibration": [1,2,3,4,5,6,7,0, 8,9,10,11,12,13,14,0]})",
       true,
       3,
       0,
       4,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"odd count stays as read",
       R"({"serialNumber": 3, "baseCalibration": [1, 2, 3]})",
       true,
       3,
       0,
       4,
       {1, 2, 3}},
      {"calibration as a number holds no value", R"({"serialNumber": 3, "baseCalibration": 5})",
       true, 3, 0, 4, kZeros},
      {"calibration as text holds no value", R"({"serialNumber": 3, "baseCalibration": "1 2"})",
       true, 3, 0, 4, kZeros},
      {"null document", "null", false, 0, 0, 4, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BaseStationInfo record;
    // Leftovers that only Reset clears: a surviving 9.0 or model id 7 would break the rows
    // expecting an empty list and id 0.
    record.baseCalibration.assign(1, 9.0);  // must be reset
    record.modelId = 7;
    EXPECT_EQ(BaseStationInfoFromJson(&record, Parse(c.text)), c.valid);
    EXPECT_EQ(record.valid, c.valid);
    EXPECT_EQ(record.serialNumber, c.serial);
    EXPECT_EQ(record.modelId, c.model_id);
    EXPECT_EQ(record.bdxVersion, c.bdx_version);
    EXPECT_EQ(record.baseCalibration, c.calibration);
  }
}

// Only an object-valued "baseCalibration" or a top-level value that is neither object nor null is
// expected to throw; other wrong kinds read as absent.
TEST(BaseConfigJson, WrongShapesRaiseTheJsonError) {
  const char* kTexts[] = {
      R"({"serialNumber": 3, "baseCalibration": {"tilt": 1}})",
      "[1, 2]",
      "\"text\"",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    BaseStationInfo record;
    EXPECT_THROW(BaseStationInfoFromJson(&record, Parse(text)), JsonShapeError);
  }
}

TEST(BaseConfigJson, WritesTheFourMembersOfAValidRecord) {
  BaseStationInfo record;
  record.valid = true;
  // 0x89ABCDEF is 2309737967, the serial in the expected text.
  record.serialNumber = 0x89ABCDEFu;
  record.modelId = 44;
  record.bdxVersion = 4;
  record.baseCalibration = {0.1, -0.25, 0, 0, 0, 0, 0, 1.0 / 3.0, 0, 0, 0, 0, 0, 1e-9};
  Json::Value value("to be replaced");
  const Json::Value& returned = BaseStationInfoToJson(record, &value);
  EXPECT_EQ(&returned, &value);
  // Expected text has the members in key order, doubles to 17 significant digits (0.1 becomes
  // 0.10000000000000001) and a trailing newline.
  EXPECT_EQ(WriteJsonCompact(value),
            "{\"baseCalibration\":[0.10000000000000001,-0.25,0,0,0,0,0,0.33333333333333331,0,0,"
            "0,0,0,1.0000000000000001e-09],\"bdxVersion\":4,\"modelId\":44,"
            "\"serialNumber\":2309737967}\n");

  // With no values the member is written as null, not as an empty array.
  record.baseCalibration.clear();
  BaseStationInfoToJson(record, &value);
  EXPECT_EQ(WriteJsonCompact(value),
            "{\"baseCalibration\":null,\"bdxVersion\":4,\"modelId\":44,"
            "\"serialNumber\":2309737967}\n");

  // An invalid record replaces the object left by the previous call with null.
  record.valid = false;
  BaseStationInfoToJson(record, &value);
  EXPECT_TRUE(value.isNull());
}

TEST(BaseConfigJson, WrittenRecordReadsBackUnchanged) {
  BaseStationInfo record;
  record.valid = true;
  // Values near the limits: 0xFFFFFFFE, and 255 fits in 8 bits without wrapping.
  record.serialNumber = 0xFFFFFFFEu;
  record.modelId = 255;
  record.bdxVersion = 8;
  // Exactly 14 values, none zero, since i - 6.5 is never 0, so normalisation has nothing to pad or
  // drop.
  for (int i = 0; i < 14; ++i) record.baseCalibration.push_back((i - 6.5) / 7.0 * 1e-3);
  Json::Value value;
  BaseStationInfoToJson(record, &value);

  Json::Value parsed;
  std::string errors;
  // Goes through styled text rather than reusing the Json::Value, so the written number form is
  // what gets tested.
  ASSERT_TRUE(ParseJsonText(WriteJsonStyled(value), &parsed, &errors)) << errors;
  BaseStationInfo back;
  ASSERT_TRUE(BaseStationInfoFromJson(&back, parsed));
  EXPECT_EQ(back.serialNumber, record.serialNumber);
  EXPECT_EQ(back.modelId, record.modelId);
  EXPECT_EQ(back.bdxVersion, record.bdxVersion);
  EXPECT_EQ(back.baseCalibration, record.baseCalibration);  // 17 digits bring doubles back
}

TEST(BaseConfigJson, DefaultIsSerialOneWithFourteenZeros) {
  BaseStationInfo record;
  record.modelId = 9;
  record.bdxVersion = 2;
  record.baseCalibration = {1, 2};
  // The default has to overwrite the model id, bdx version and two-value list set above; model 0
  // and bdx 4 are expected from Reset.
  BaseStationInfoInitDefault(&record);
  EXPECT_TRUE(record.valid);
  EXPECT_EQ(record.serialNumber, 1u);
  EXPECT_EQ(record.modelId, 0);
  EXPECT_EQ(record.bdxVersion, 4);
  EXPECT_EQ(record.baseCalibration, kZeros);
}

}  // namespace base_config_json_test
}  // namespace corvan
