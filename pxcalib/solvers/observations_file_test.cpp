/*
 * Tests that LoadObservationsFile reads back a multi-base file that carries a "file_tracking"
 * member. It also tests that each kind of failure prints exactly its one message and leaves the
 * caller's document as it was. Each test gets its own temporary folder, and SetUp requires that
 * folder before any file is made.
 */
#include "pxcalib/solvers/observations_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "corvanlib/json/json.h"
#include "testing/support/temporary_folder.h"

namespace corvan {
namespace observations_file_test {

namespace fs = std::filesystem;

class ObservationsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  // Writes content to name inside the test folder and returns the file's path.
  std::string MakeFile(const std::string& name, const std::string& content) {
    return folder_.Write(name, content);
  }

  TemporaryFolder folder_{"observations_file"};
};

TEST_F(ObservationsFileTest, ReadsAWrittenDocumentAndIgnoresFileTracking) {
  ObservationsDocument document;
  // Two expected bases select the multi-base form, so both records are written under "per_base".
  document.expectedBaseCount = 2;
  document.primaryBaseSerial = 0x80000001u;
  for (uint32_t serial : {0x80000001u, 7u}) {
    BaseObservations& record = document.bases[serial];
    record.baseInfo.valid = true;
    record.baseInfo.serialNumber = serial;
    PoseObservation observation;
    observation.time = 100.25;
    observation.pose = {0.1, 0.2, 2.0, 0.0, 0.3, 0.0};
    // The one hit is sensor 4 with angles 0.25 and -0.125. Both are exact at six decimals, so they
    // come back unchanged.
    observation.hits = {{4, {0.25, -0.125}}};
    record.observations.push_back(observation);
  }
  Json::Value root;
  ObservationsToJson(document, &root);
  // The reader must ignore this member. The empty captured output below shows that it raised no
  // message.
  root["file_tracking"]["writer_exe_name"] = "pxcalib";
  const std::string path =
      MakeFile("multicapture_observations_80000001_PXR.json", WriteJsonCompact(root));

  ObservationsDocument back;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(LoadObservationsFile(path, &back));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(back.expectedBaseCount, 2);
  EXPECT_EQ(back.primaryBaseSerial, 0x80000001u);
  ASSERT_EQ(back.bases.size(), 2u);
  EXPECT_EQ(back.bases.begin()->first, 7u);  // unsigned order: the top bit sorts last
  const PoseObservation& observation = back.bases.at(7u).observations.at(0);
  EXPECT_EQ(observation.time, 100.25);
  // The rotation goes through a quaternion and back, so it is compared within 1e-12, while time
  // and the hit angle are compared exactly.
  EXPECT_NEAR(observation.pose[4], 0.3, 1e-12);
  EXPECT_EQ(observation.hits.at(0).angle[1], -0.125);
}

TEST_F(ObservationsFileTest, FailuresAreReportedAndLeaveTheDocumentUntouched) {
  struct Case {
    const char* name;
    std::string path;
    std::string message;  // the whole message, or its start for a parse error
    bool message_is_start;
  };
  const std::string missing = folder_.PathOf("missing.json");
  const std::string empty = MakeFile("empty.json", "");
  const std::string brace = MakeFile("brace.json", "{");
  // An object where "observations" must be an array is a shape error, not an empty list.
  const std::string shape = MakeFile("shape.json", "{\"observations\": {\"a\": 1}}");
  // Sensor 40 is past the highest id, 31, so the hit string is refused.
  const std::string hit =
      MakeFile("hit.json", "{\"observations\": [{\"hitstrings\": [\"40 0 0\"]}]}");
  const std::string kRead = "ERROR:  Could not read observations file ( ";
  const std::string kParse = "ERROR:  Could not parse observations file ( ";
  // The lone brace's reason comes from the JSON parser, so only its start is checked. The shape
  // and hit reasons come from the readers and are checked whole.
  const Case kCases[] = {
      {"missing file", missing, kRead + missing + " ).\n", false},
      {"empty file", empty, kRead + empty + " ).\n", false},
      {"only an opening brace", brace, kParse + brace + " ):  * Line 1, Column 2\n", true},
      {"object for a list", shape,
       kParse + shape + " ):  \"observations\" is an object, not an array\n", false},
      {"malformed hit", hit,
       kParse + hit +
           " ):  hit \"40 0 0\" is not a sensor id from 0 to 31 followed by two angles\n",
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ObservationsDocument document;
    // This is a marker value: if it is still 42 after the call, the failure wrote nothing into the
    // document.
    document.primaryBaseSerial = 42;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadObservationsFile(c.path, &document));
    const std::string printed = testing::internal::GetCapturedStdout();
    if (c.message_is_start) {
      // rfind at position 0 tests that the output starts with the expected text.
      EXPECT_EQ(printed.rfind(c.message, 0), 0u) << printed;
      EXPECT_GT(printed.size(), c.message.size());
      EXPECT_EQ(printed.back(), '\n');
    } else {
      EXPECT_EQ(printed, c.message);
    }
    EXPECT_EQ(document.primaryBaseSerial, 42u);
  }
}

}  // namespace observations_file_test
}  // namespace corvan
