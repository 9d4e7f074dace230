// The observation store's own file: written by WriteObservationsToFile, read back by
// CPhotonarchObservations::LoadFromFile, from captures the room's frames fed in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"
#include "pxcalib/solvers/observation_test_support.h"
#include "pxcalib/solvers/observations_file.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "testing/support/scratch_working_folder.h"
#include "testing/room/room_pose.h"

namespace corvan {
namespace observations_store_file_test {

using observation_test::ConfigOf;
using observation_test::DomeSensors;
using observation_test::FrameStream;
using observation_test::kPeriod;
using observation_test::RecordOf;

constexpr uint32_t kLow = 0x0000A001u;
constexpr uint32_t kHigh = 0xC000B002u;
constexpr double kNoise = 20e-6;
// "%lf" keeps six decimals, so a re-read angle is off by at most half a unit of the sixth.
constexpr double kHitAngleTolerance = 5e-7;
// The pose goes through the quaternion and back.
constexpr double kPoseTolerance = 1e-12;

room::RoomPose MovingPose(double t) {
  const double s = t - 1.0;
  return room::PoseFromAxisAngle({0.1 + 0.3 * s, -0.15, 0.3 + 0.4 * s},
                                 {0.1 + 0.2 * s, 0.05 - 0.1 * s, -2.0 + 0.2 * s});
}

// The second base sees the primary's points turned 0.3 rad about y and 0.5 m aside.
room::RoomPose SeenByHigh(double t) {
  const room::RoomPose relation = room::PoseFromAxisAngle({0.0, 0.3, 0.0}, {0.5, 0.0, -0.1});
  const room::RoomPose p = MovingPose(t);
  const auto& a = relation.quaternion;
  const auto& b = p.quaternion;
  room::RoomPose out;
  out.quaternion = {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
                    a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
                    a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
                    a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
  out.position = room::TransformPoint(relation, p.position);
  return out;
}

class ObservationsStoreFileTest : public testing::Test {
 protected:
  // A capture as the program runs one: the room's frames of one or two bases, fed in order.
  static CPhotonarchObservations Capture(bool secondBaseRecord, int expectedBases) {
    const auto sensors = DomeSensors();
    CPhotonarchObservations store(ConfigOf(sensors));
    store.deviceConfig.device_serial_number = "PX-1001";
    store.expectedBaseCount = expectedBases;
    const room::RoomBaseCalibration low = room::KnownBaseCalibration(kLow, 0);
    const room::RoomBaseCalibration high = room::KnownBaseCalibration(kHigh, 0);
    store.SetBaseConfig(RecordOf(low));
    FrameStream a(low, sensors, MovingPose, 1.0, kNoise, 3);
    FrameStream b(high, sensors, SeenByHigh, 1.0 + kPeriod / 5, kNoise, 4);
    for (int i = 0; i < 90; ++i) {
      store.AddFrame(a.Next());
      // A single-base capture learns of the second base only after its first observation.
      if (secondBaseRecord && (expectedBases > 1 || store.primaryBaseSerial != 0)) {
        store.SetBaseConfig(RecordOf(high));
        store.AddFrame(b.Next());
      }
    }
    return store;
  }

  ScratchWorkingFolder scratch_{"observations_store"};
  const std::string folder_ = scratch_.path();
};

void ExpectSameBase(const PerBaseObservations& back, const PerBaseObservations& truth) {
  EXPECT_EQ(back.baseInfo.valid, truth.baseInfo.valid);
  EXPECT_EQ(back.baseInfo.serialNumber, truth.baseInfo.serialNumber);
  EXPECT_EQ(back.baseInfo.modelId, truth.baseInfo.modelId);
  EXPECT_EQ(back.baseInfo.baseCalibration, truth.baseInfo.baseCalibration);
  EXPECT_EQ(back.sensorHitCounts, truth.sensorHitCounts);
  ASSERT_EQ(back.observations.size(), truth.observations.size());
  for (size_t i = 0; i < truth.observations.size(); ++i) {
    SCOPED_TRACE(i);
    const PoseObservation& b = back.observations[i];
    const PoseObservation& t = truth.observations[i];
    EXPECT_EQ(b.time, t.time);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(b.pose[k], t.pose[k], kPoseTolerance);
    EXPECT_EQ(b.HasPose(), t.HasPose());
    ASSERT_EQ(b.hits.size(), t.hits.size());
    for (size_t h = 0; h < t.hits.size(); ++h) {
      EXPECT_EQ(b.hits[h].sensorId, t.hits[h].sensorId);
      EXPECT_NEAR(b.hits[h].angle[0], t.hits[h].angle[0], kHitAngleTolerance);
      EXPECT_NEAR(b.hits[h].angle[1], t.hits[h].angle[1], kHitAngleTolerance);
    }
  }
}

// Every capture kind's file: one line of compact JSON with its stamp, read back into a store
// that holds what the capture held (only the primary in the single-base form), its settings at
// the defaults.
TEST_F(ObservationsStoreFileTest, CaptureKindsReadBack) {
  struct Case {
    const char* name;
    bool secondBaseRecord;
    int expectedBases;
    std::vector<uint32_t> written;  // the bases the file holds
  };
  const Case cases[] = {
      {"base calibration capture", false, 1, {kLow}},
      {"arc capture with a second base in view", true, 1, {kLow}},
      {"multi-device capture", true, 2, {kLow, kHigh}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPhotonarchObservations store = Capture(c.secondBaseRecord, c.expectedBases);
    ASSERT_GT(store.GetObservationCount(), 20u);
    ASSERT_EQ(store.bases.size(), c.secondBaseRecord ? 2u : 1u);
    store.warmStart = true;
    store.motionThresholdDeg = 1.0f;
    if (c.expectedBases > 1) {
      // One base's pose solve failed at one update: written as the identity, read as zero.
      store.bases[kHigh].observations[4].pose = {};
    }
    const std::string path = folder_ + "/calib_observations_0000A001_PX-1001.json";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(WriteObservationsToFile(path, store));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const std::string text = Path_ReadTextFile(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    Json::Value root;
    std::string errors;
    ASSERT_TRUE(ParseJsonText(text, &root, &errors)) << errors;
    EXPECT_EQ(root["file_tracking"].getMemberNames(),
              (Json::Value::Members{"writer_exe_name", "writer_exe_version", "writer_machine_name",
                                    "writer_timestamp"}));
    EXPECT_EQ(root["file_tracking"]["writer_exe_name"].asString(), "pxcalib_test");
    // The store's document and the stamp, in the compact form (compared whole, not printed).
    Json::Value document;
    store.ToJson(&document);
    document["file_tracking"] = root["file_tracking"];
    EXPECT_TRUE(text == WriteJsonCompact(document));

    testing::internal::CaptureStdout();
    const std::unique_ptr<CPhotonarchObservations> back =
        CPhotonarchObservations::LoadFromFile(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->expectedBaseCount, c.expectedBases);
    EXPECT_EQ(back->primaryBaseSerial, kLow);
    EXPECT_EQ(back->deviceConfig.device_serial_number, "PX-1001");
    EXPECT_EQ(back->sensorModel->positions, store.sensorModel->positions);
    EXPECT_EQ(back->sensorModel->ids, store.sensorModel->ids);
    EXPECT_FALSE(back->warmStart);
    EXPECT_EQ(back->motionThresholdDeg, 0.05f);
    EXPECT_EQ(back->bases.size(), c.written.size());
    for (uint32_t serial : c.written) {
      SCOPED_TRACE(serial);
      ASSERT_EQ(back->bases.count(serial), 1u);
      ExpectSameBase(back->bases.at(serial), store.bases.at(serial));
      EXPECT_EQ(back->bases.at(serial).history.size(), 0u);
    }
    EXPECT_EQ(back->GetSensorHitCounts(), store.GetSensorHitCounts());
  }
}

TEST_F(ObservationsStoreFileTest, UnwritablePathIsReportedAndWritesNothing) {
  const CPhotonarchObservations store = Capture(false, 1);
  const std::string path = folder_ + "/no such folder/calib.json";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(WriteObservationsToFile(path, store, Json::Value(Json::objectValue)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR:  Could not write JSON observations to file ( " + path + " ).\n");
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

// The caller's stamp goes in as given; nothing else about the file changes.
TEST_F(ObservationsStoreFileTest, CallersStampIsWrittenAsGiven) {
  const CPhotonarchObservations store = Capture(false, 1);
  Json::Value stamp(Json::objectValue);
  stamp["writer_exe_name"] = "pxcalib";
  const std::string path = folder_ + "/test_arc_observations.json";
  ASSERT_TRUE(WriteObservationsToFile(path, store, stamp));
  Json::Value root;
  std::string errors;
  ASSERT_TRUE(ParseJsonText(Path_ReadTextFile(path), &root, &errors)) << errors;
  EXPECT_EQ(root["file_tracking"], stamp);
}

// Documents of the wrong shape are refused with the reason, never raised to the caller.
TEST(ObservationsStoreJson, WrongShapeIsRefusedWithItsReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"observations": {"a": 1}})", "\"observations\" is an object, not an array"},
      {R"({"observations": [{"hitstrings": ["32 0.1 0.2"]}]})",
       "hit \"32 0.1 0.2\" is not a sensor id from 0 to 31 followed by two angles"},
      {R"([1, 2])", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Json::Value root;
    std::string errors;
    ASSERT_TRUE(ParseJsonText(c.text, &root, &errors)) << errors;
    std::string reason;
    EXPECT_EQ(CPhotonarchObservations::FromJson(root, &reason), nullptr);
    if (c.reason != nullptr) {
      EXPECT_EQ(reason, c.reason);
    } else {
      EXPECT_FALSE(reason.empty());
    }
  }
}

}  // namespace observations_store_file_test
}  // namespace corvan
