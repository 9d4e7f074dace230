/*
 * Tests the observations JSON writers and readers. It checks the exact compact text of both forms,
 * the forms chosen when the primary is 0 or has no record, and round trips through text. It also
 * checks the readers' handling of wrong types, bad hit strings and wrong shapes. KnownDocument
 * supplies two bases, and its default expected count of 1 makes it single-base unless a test
 * raises it.
 */
#include "pxcalib/solvers/observations_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "corvanlib/json/json.h"

namespace corvan {
namespace observations_json_test {

constexpr uint32_t kPrimary = 0x1234ABCDu;  // 305441741
constexpr uint32_t kOther = 5u;

// "%lf" keeps six decimals, so a re-read angle is off by at most half a unit of the sixth.
constexpr double kHitAngleTolerance = 5e-7;
// The pose goes through the quaternion and back.
constexpr double kPoseTolerance = 1e-12;

Json::Value Parse(const std::string& text) {
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(ParseJsonText(text, &root, &errors)) << errors;
  return root;
}

std::string Compact(const Json::Value& value) {
  std::string text = WriteJsonCompact(value);
  text.pop_back();  // the newline
  return text;
}

PoseObservation Observation(double time, std::array<double, 6> pose,
                            std::vector<SensorAngles> hits) {
  PoseObservation observation;
  observation.time = time;
  observation.pose = pose;
  observation.hits = std::move(hits);
  return observation;
}

// Two base stations; the primary holds a failed and a solved observation.
ObservationsDocument KnownDocument() {
  ObservationsDocument document;
  document.deviceConfig.device_serial_number = "PXR-0000002A";
  document.primaryBaseSerial = kPrimary;
  BaseObservations& primary = document.bases[kPrimary];
  primary.baseInfo.valid = true;
  primary.baseInfo.serialNumber = kPrimary;
  primary.baseInfo.modelId = 1;
  // These fourteen values come back in this order as "baseCalibration" in kPrimaryPart.
  primary.baseInfo.baseCalibration = {0.5, 0, 0, 0, 0, 0, 0, -0.25, 0, 0, 0, 0, 0, 0};
  // The first observation has an all-zero pose and two hits: 0.1234564 is written as 0.123456, and
  // 1e-7 as 0.000000. The second observation has no hits.
  primary.observations = {
      Observation(12.5, {0, 0, 0, 0, 0, 0}, {{3, {0.1234564, -0.5}}, {17, {1e-7, 2.0}}}),
      Observation(13, {0.25, -1.5, 3, 0, 0, 0}, {}),
  };
  BaseObservations& other = document.bases[kOther];
  other.baseInfo.valid = true;
  other.baseInfo.serialNumber = kOther;
  other.observations = {Observation(12.5, {0.1, 0.2, 0.3, 0.4, -0.5, 0.6}, {{0, {0.5, 0.5}}})};
  return document;
}

// This is the primary's per-base object as the writer produces it, with members in jsoncpp's
// sorted key order. A zero pose is written as the identity quaternion [0,0,0,1] followed by a zero
// translation, and an observation without hits as "hitstrings":null.
const char kPrimaryPart[] =
    "\"base_config\":{\"baseCalibration\":[0.5,0,0,0,0,0,0,-0.25,0,0,0,0,0,0],"
    "\"bdxVersion\":4,\"modelId\":1,\"serialNumber\":305441741},"
    "\"observations\":["
    "{\"hitstrings\":[\"3 0.123456 -0.500000\",\"17 0.000000 2.000000\"],"
    "\"pose\":[0,0,0,1,0,0,0],\"time\":12.5},"
    "{\"hitstrings\":null,\"pose\":[0,0,0,1,0.25,-1.5,3],\"time\":13}]";

TEST(ObservationsJson, SingleBaseFormIsThePrimarysRecordAtTheRoot) {
  const ObservationsDocument document = KnownDocument();
  Json::Value root;
  ObservationsToJson(document, &root);
  // expectedBaseCount is 1 and the primary has a record, so the root is that record with the
  // configuration beside it. kOther appears nowhere.
  EXPECT_EQ(Compact(root), std::string("{") + kPrimaryPart + ",\"tracked_device_config\":" +
                               Compact(document.deviceConfig.ToJson()) + "}");
}

TEST(ObservationsJson, MultiBaseFormListsBasesInSerialOrder) {
  ObservationsDocument document = KnownDocument();
  document.expectedBaseCount = 2;
  document.bases[kOther].observations.clear();
  // An invalid base info is written as null, and so is an empty observations list, which gives
  // kOther's element {"base_config":null,"observations":null}.
  document.bases[kOther].baseInfo.valid = false;
  Json::Value root;
  ObservationsToJson(document, &root);
  // kOther's serial 5 sorts before kPrimary, so its element comes first.
  EXPECT_EQ(Compact(root), std::string("{\"per_base\":[") +
                               "{\"base_config\":null,\"observations\":null},{" + kPrimaryPart +
                               "}],\"primary_basestation\":305441741,\"tracked_device_config\":" +
                               Compact(document.deviceConfig.ToJson()) + "}");
}

TEST(ObservationsJson, FormsWithoutAUsablePrimary) {
  ObservationsDocument document = KnownDocument();
  const std::string config = Compact(document.deviceConfig.ToJson());
  Json::Value root;

  // No primary: the multi-base form, without "primary_basestation".
  document.primaryBaseSerial = 0;
  // ObservationsToJson resets root itself, so reusing root across the three cases leaves nothing
  // behind.
  ObservationsToJson(document, &root);
  // expectedBaseCount is still 1 here, yet a primary of 0 alone forces the multi-base form with
  // both bases.
  EXPECT_EQ(root.getMemberNames(), (Json::Value::Members{"per_base", "tracked_device_config"}));
  EXPECT_EQ(root["per_base"].size(), 2u);

  // A primary without a record: the configuration alone.
  document.primaryBaseSerial = 77;
  ObservationsToJson(document, &root);
  EXPECT_EQ(Compact(root), "{\"tracked_device_config\":" + config + "}");

  // No base station at all: no "per_base".
  document.expectedBaseCount = 2;
  document.bases.clear();
  ObservationsToJson(document, &root);
  // With two expected bases the primary 77 is still written, although no base has a record.
  EXPECT_EQ(Compact(root), "{\"primary_basestation\":77,\"tracked_device_config\":" + config + "}");
}

void ExpectSameObservations(const BaseObservations& back, const BaseObservations& truth) {
  EXPECT_EQ(back.baseInfo.valid, truth.baseInfo.valid);
  EXPECT_EQ(back.baseInfo.serialNumber, truth.baseInfo.serialNumber);
  ASSERT_EQ(back.observations.size(), truth.observations.size());
  for (size_t i = 0; i < truth.observations.size(); ++i) {
    SCOPED_TRACE(i);
    const PoseObservation& b = back.observations[i];
    const PoseObservation& t = truth.observations[i];
    // Time is written with 17 significant digits, so it must come back exactly.
    EXPECT_EQ(b.time, t.time);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(b.pose[k], t.pose[k], kPoseTolerance);
    ASSERT_EQ(b.hits.size(), t.hits.size());
    for (size_t h = 0; h < t.hits.size(); ++h) {
      EXPECT_EQ(b.hits[h].sensorId, t.hits[h].sensorId);
      EXPECT_NEAR(b.hits[h].angle[0], t.hits[h].angle[0], kHitAngleTolerance);
      EXPECT_NEAR(b.hits[h].angle[1], t.hits[h].angle[1], kHitAngleTolerance);
    }
  }
}

ObservationsDocument WriteAndRead(const ObservationsDocument& document) {
  Json::Value root;
  ObservationsToJson(document, &root);
  ObservationsDocument back;
  // This is a stale record: the reader must clear bases, or 999 would show up in the size checks.
  back.bases[999];  // must be cleared
  // The round trip goes through compact text and a fresh parse, so it covers the number formats
  // too.
  ObservationsFromJson(&back, Parse(WriteJsonCompact(root)));
  return back;
}

TEST(ObservationsJson, SingleBaseRoundTripKeepsOnlyThePrimary) {
  const ObservationsDocument truth = KnownDocument();
  const ObservationsDocument back = WriteAndRead(truth);
  EXPECT_EQ(back.deviceConfig.device_serial_number, "PXR-0000002A");
  // Read from the single-base form, the count is 1 and only the primary's record returns, so
  // kOther is lost.
  EXPECT_EQ(back.expectedBaseCount, 1);
  EXPECT_EQ(back.primaryBaseSerial, kPrimary);
  ASSERT_EQ(back.bases.size(), 1u);
  ASSERT_EQ(back.bases.count(kPrimary), 1u);
  ExpectSameObservations(back.bases.at(kPrimary), truth.bases.at(kPrimary));
  // The failed solve comes back as an all-zero pose, the hit angle rounded to six decimals.
  EXPECT_EQ(back.bases.at(kPrimary).observations[0].pose, (std::array<double, 6>{}));
  // Exact equality holds because the written text "0.123456" parses to the same double as the
  // literal.
  EXPECT_EQ(back.bases.at(kPrimary).observations[0].hits[0].angle[0], 0.123456);
}

TEST(ObservationsJson, MultiBaseRoundTripKeepsEveryBase) {
  ObservationsDocument truth = KnownDocument();
  // Two expected bases select the multi-base form, which keeps kOther's record too.
  truth.expectedBaseCount = 2;
  const ObservationsDocument back = WriteAndRead(truth);
  EXPECT_EQ(back.expectedBaseCount, 2);
  EXPECT_EQ(back.primaryBaseSerial, kPrimary);
  ASSERT_EQ(back.bases.size(), 2u);
  ExpectSameObservations(back.bases.at(kPrimary), truth.bases.at(kPrimary));
  ExpectSameObservations(back.bases.at(kOther), truth.bases.at(kOther));
}

TEST(ObservationsJson, ReaderTakesWrongTypesAsAbsent) {
  struct Case {
    const char* name;
    const char* text;
    int32_t expected_bases;
    uint32_t primary;
    size_t records;
  };
  // Text and negative primaries read as absent and fall back to the last element's serial. A
  // duplicate serial keeps one record but counts twice. An empty list gives count 0 and keeps a
  // numeric primary. A non-array "per_base" makes the root one base.
  const Case kCases[] = {
      {"primary defaults to the last element",
       R"({"per_base": [{"base_config": {"serialNumber": 9}},
                        {"base_config": {"serialNumber": 4}}]})",
       2, 4, 2},
      {"primary as text is absent",
       R"({"per_base": [{"base_config": {"serialNumber": 9}}], "primary_basestation": "9"})", 1, 9,
       1},
      {"negative primary is absent",
       R"({"per_base": [{"base_config": {"serialNumber": 9}}], "primary_basestation": -9})", 1, 9,
       1},
      {"a later element replaces an earlier one",
       R"({"per_base": [{"base_config": {"serialNumber": 9}},
                        {"base_config": {"serialNumber": 9}}], "primary_basestation": 9})",
       2, 9, 1},
      {"empty list", R"({"per_base": [], "primary_basestation": 6})", 0, 6, 0},
      {"empty list, no primary", R"({"per_base": []})", 0, 0, 0},
      {"per_base that is no array", R"({"per_base": {}, "base_config": {"serialNumber": 3}})", 1, 3,
       1},
      {"configuration alone", R"({"tracked_device_config": {}})", 1, 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ObservationsDocument document;
    ObservationsFromJson(&document, Parse(c.text));
    EXPECT_EQ(document.expectedBaseCount, c.expected_bases);
    EXPECT_EQ(document.primaryBaseSerial, c.primary);
    EXPECT_EQ(document.bases.size(), c.records);
  }
}

TEST(ObservationsJson, ObservationMembersOfTheWrongTypeReadAsDefaults) {
  PoseObservation observation;
  // This prior hit must be cleared by the read.
  observation.hits = {{1, {1, 1}}};
  PoseObservationFromJson(
      &observation,
      Parse(R"({"time": "12.5", "pose": ["1", 0, 0, 1, null, 2, [3]], "hitstrings": 5})"));
  EXPECT_EQ(observation.time, 0.0);
  // The quaternion "1", 0, 0, 1 reads as (0, 0, 0, 1). The translation null, 2, [3] reads as 0, 2,
  // 0. The six numbers hold the translation first, hence {0, 2, 0, 0, 0, 0}.
  EXPECT_EQ(observation.pose, (std::array<double, 6>{0, 2, 0, 0, 0, 0}));
  EXPECT_TRUE(observation.hits.empty());

  BaseObservations record;
  // These two default observations must be cleared by an "observations" that is text.
  record.observations.resize(2);
  BaseObservationsFromJson(&record, Parse(R"({"base_config": null, "observations": "none"})"));
  EXPECT_FALSE(record.baseInfo.valid);
  EXPECT_TRUE(record.observations.empty());
}

TEST(ObservationsJson, HitStringsMustHoldAnIdAndTwoAngles) {
  struct Case {
    const char* hit;  // a JSON value
    bool good;
    int32_t id = 0;
    double angle0 = 0;
    double angle1 = 0;
  };
  // The good cases accept leading and trailing blanks, a tab and an exponent. The bad cases cover
  // too few numbers, ids outside 0 to 31, an overflowing id, trailing words, non-finite angles and
  // a non-digit id. They also cover text after an embedded zero, an empty string, and elements
  // that are not strings.
  const Case kCases[] = {
      {R"("3 0.123456 -0.500000")", true, 3, 0.123456, -0.5},
      {R"(" 31\t1e-3 -2 ")", true, 31, 0.001, -2},
      {R"("0 0 0")", true, 0, 0, 0},
      {R"("3 0.1")", false},
      {R"("32 0 0")", false},
      {R"("-1 0 0")", false},
      {R"("99999999999999999999 0 0")", false},
      {R"("3 0.1 0.2 more")", false},
      {R"("3 nan 0")", false},
      {R"("3 0 inf")", false},
      {R"("x 0 0")", false},
      {R"("3 0 0\u0000 7")", false},
      {R"("")", false},
      {"5", false},
      {"null", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hit);
    PoseObservation observation;
    const Json::Value value =
        Parse(std::string(R"({"pose": [0, 0, 0, 1, 0, 0, 0], "hitstrings": [)") + c.hit + "]}");
    if (!c.good) {
      EXPECT_THROW(PoseObservationFromJson(&observation, value), HitStringError);
      continue;
    }
    PoseObservationFromJson(&observation, value);
    ASSERT_EQ(observation.hits.size(), 1u);
    EXPECT_EQ(observation.hits[0].sensorId, c.id);
    // An exact compare works because these angles parse from their text to the same doubles as the
    // literals.
    EXPECT_EQ(observation.hits[0].angle[0], c.angle0);
    EXPECT_EQ(observation.hits[0].angle[1], c.angle1);
  }
}

TEST(ObservationsJson, WrongShapesRaiseTheJsonError) {
  // The texts give an object where an array belongs, a pose that is neither array nor null, an
  // element or root that is no object, and a "base_config" given as an array.
  const char* kTexts[] = {
      R"({"base_config": {"serialNumber": 3}, "observations": {"0": {}}})",
      R"({"observations": [{"hitstrings": {"a": "1 0 0"}}]})",
      R"({"observations": [{"pose": {"x": 0}}]})",
      R"({"observations": [{"pose": 7}]})",
      R"({"observations": [7]})",
      R"({"per_base": [7]})",
      R"({"per_base": [{"base_config": [1]}]})",
      R"([1, 2])",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    ObservationsDocument document;
    EXPECT_THROW(ObservationsFromJson(&document, Parse(text)), JsonShapeError);
  }
}

}  // namespace observations_json_test
}  // namespace corvan
