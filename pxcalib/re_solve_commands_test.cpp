#include "pxcalib/re_solve_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/config/device_config.h"
#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"
#include "pxcalib/pxcalib_test_run.h"
#include "pxcalib/solvers/base_cal_compare.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/circle_test_support.h"
#include "pxcalib/solvers/observation_test_support.h"
#include "pxcalib/solvers/observations_file.h"
#include "testing/json/parse_json_or_fail.h"
#include "testing/support/scratch_working_folder.h"

namespace corvan {
namespace re_solve_commands_test {

using observation_test::RecordOf;

constexpr uint32_t kSerial = 0x2468ACE1u;
constexpr uint32_t kOtherSerial = 0x1357BDF0u;
constexpr double kNoise = 20e-6;  // radians
const std::string kBanner = "Version:  pxcalib  1001\n";
const circle_test::CircleTruth kArc = {{0.1, -0.05, -2.0}, 0.25, {0.1, 0.2, 1.0}, {0.1, -0.05, 0.3}};

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

Json::Value ReadJson(const std::string& path) {
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(ParseJsonText(Path_ReadTextFile(path), &root, &errors)) << path << ": " << errors;
  return root;
}

// The captures a robot run leaves behind, written by the capture's own writer: a device carried
// in front of a base of known calibration while the base's record was all zero (a first
// capture), and an arc the device was turned through in front of it.
class ReSolveCommandsTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }

  BaseStationInfo Uncalibrated(uint32_t serial) const {
    BaseStationInfo record = RecordOf(room::KnownBaseCalibration(serial, 0));
    record.baseCalibration.assign(BaseStationInfo::kValueCount, 0.0);
    return record;
  }

  void WriteCalibrationCapture(const std::string& path, int count) {
    CPhotonarchObservations store(observation_test::ConfigOf(sensors_));
    store.deviceConfig.device_serial_number = "PX-1001";
    store.SetBaseConfig(Uncalibrated(kSerial));
    observation_test::CaptureInFrontOfBase(&store, truth_, sensors_, count, kNoise, 8, 100);
    ASSERT_TRUE(WriteObservationsToFile(path, store));
  }

  // The last `unsolvable` observations keep a single hit, from which no pose can be solved.
  void WriteArcCapture(const std::string& path, uint32_t serial, int count, int unsolvable = 0) {
    CPhotonarchObservations store = circle_test::CaptureArc(
        room::KnownBaseCalibration(serial, 0), sensors_, kArc, count, 7, kNoise);
    store.deviceConfig.device_serial_number = "PX-1001";
    store.SetBaseConfig(Uncalibrated(serial));
    std::vector<PoseObservation>& observations = store.bases[serial].observations;
    for (int i = count - unsolvable; i < count; ++i) observations[i].hits.resize(1);
    ASSERT_TRUE(WriteObservationsToFile(path, store));
  }

  const std::vector<room::RoomSensor> sensors_ = observation_test::DomeSensors(0.2);
  const room::RoomBaseCalibration truth_ = room::KnownBaseCalibration(kSerial, 0);
  ScratchWorkingFolder scratch_{"re_solve_commands"};
};

// The calibration comes back from the capture, the arc's poses are solved again with it, and
// the arc file is left as it was: its update goes beside it.
TEST_F(ReSolveCommandsTest, RebaseCalSolvesChecksAndWritesBesideTheArc) {
  WriteCalibrationCapture("calib.json", 100);
  std::filesystem::create_directory("arcs");
  WriteArcCapture("arcs/arc.v1.json", kSerial, 40, 3);
  const std::string arc_before = Path_ReadTextFile("arcs/arc.v1.json");
  std::filesystem::create_directory("out");

  const CapturedRun run =
      RunPxcalib({"/rebasecal", "calib.json", "arcs/arc.v1.json", "/outputdir", "out"});
  ASSERT_EQ(run.code, 0) << run.printed;
  EXPECT_NE(run.printed.find("WARNING:  Re-solving of test arc observation poses dropped 3 (of "
                             "40) poses that don't solve with the new calibration.\n"),
            std::string::npos)
      << run.printed;
  EXPECT_NE(run.printed.find("\nDirect sensor fit RMS:  "), std::string::npos);

  BaseStationInfo solved;
  ASSERT_TRUE(ReadBaseConfigFile("out/auto_2468ACE1.json", &solved));
  double rms = 1.0;
  ASSERT_TRUE(RunBaseCalCompare(RecordOf(truth_), solved, &rms));
  EXPECT_LT(rms * 1000.0, 0.1) << "milliradians";

  const Json::Value residuals = ReadJson("out/circle_residuals_2468ACE1.json");
  EXPECT_EQ(residuals["ObservationResiduals"].size(), 37u);

  EXPECT_EQ(Path_ReadTextFile("arcs/arc.v1.json"), arc_before);
  const std::unique_ptr<CPhotonarchObservations> updated =
      CPhotonarchObservations::LoadFromFile("arcs/arc.v1_updated.json");
  ASSERT_NE(updated, nullptr);
  EXPECT_EQ(updated->GetObservationCount(), 37u);
  ASSERT_NE(updated->GetBaseConfig(kSerial), nullptr);
  EXPECT_EQ(updated->GetBaseConfig(kSerial)->baseCalibration, solved.baseCalibration);
  EXPECT_FALSE(Exists("out/arc.v1_updated.json"));
}

TEST_F(ReSolveCommandsTest, RebaseCalFailuresExitOne) {
  struct Case {
    const char* name;
    int calibration_count;  // 0: no calibration file
    uint32_t arc_serial;    // 0: no arc file
    int arc_unsolvable;
    std::string message;  // the line that ends the output
    std::vector<std::string> written;
  };
  const Case kCases[] = {
      {"no calibration file", 0, kSerial, 0,
       "ERROR:  Could not read observations file ( calib.json ).\n", {}},
      {"no arc file", 10, 0, 0, "ERROR:  Could not read observations file ( arc.json ).\n", {}},
      {"two bases", 10, kOtherSerial, 0,
       "ERROR:  Calibration and circle-test observations from different basestations.\n", {}},
      // Two sweeps of one observation cannot fix 14 values and a pose.
      {"solve fails", 1, kSerial, 0, "ERROR:  Basestation calibration did not converge.\n", {}},
      // The solve succeeds and its file stays; too few arc poses remain for a circle.
      {"circle test fails", 100, kSerial, 8, "ERROR:  Circle fit test failed.\n",
       {"auto_2468ACE1.json"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchWorkingFolder folder("re_solve_failure");
    if (c.calibration_count == 1) {
      // One observation with five hits.
      CPhotonarchObservations store(observation_test::ConfigOf(sensors_));
      store.SetBaseConfig(Uncalibrated(kSerial));
      observation_test::CaptureInFrontOfBase(&store, truth_, sensors_, 1, kNoise, 8, 100);
      store.bases[kSerial].observations[0].hits.resize(5);
      ASSERT_TRUE(WriteObservationsToFile("calib.json", store));
    } else if (c.calibration_count > 0) {
      WriteCalibrationCapture("calib.json", c.calibration_count);
    }
    if (c.arc_serial != 0) WriteArcCapture("arc.json", c.arc_serial, 10, c.arc_unsolvable);

    const CapturedRun run = RunPxcalib({"/rebasecal", "calib.json", "arc.json"});
    EXPECT_EQ(run.code, 1);
    ASSERT_GE(run.printed.size(), c.message.size());
    EXPECT_EQ(run.printed.substr(run.printed.size() - c.message.size()), c.message)
        << run.printed;
    if (c.arc_serial == kOtherSerial) {
      EXPECT_EQ(run.printed, kBanner + c.message);
    }
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name != "calib.json" && name != "arc.json") written.push_back(name);
    }
    EXPECT_EQ(written, c.written);
  }
}

TEST_F(ReSolveCommandsTest, ArcFitChecksTheArcsCalibration) {
  // The arc's record is the base's true calibration, so the fit is down to the angle noise.
  CPhotonarchObservations arc = circle_test::CaptureArc(truth_, sensors_, kArc, 30, 11, kNoise);
  arc.deviceConfig.device_serial_number = "PX-1001";
  ASSERT_TRUE(WriteObservationsToFile("arc.json", arc));
  std::filesystem::create_directory("out");

  const CapturedRun run = RunPxcalib({"/arcfit", "arc.json", "/outputdir", "out"});
  ASSERT_EQ(run.code, 0) << run.printed;
  const std::string label = "\nDirect sensor fit RMS:  ";
  const size_t at = run.printed.find(label);
  ASSERT_NE(at, std::string::npos) << run.printed;
  EXPECT_LT(std::stod(run.printed.substr(at + label.size())), 2 * kNoise * 1000.0);
  const Json::Value residuals = ReadJson("out/circle_residuals_2468ACE1.json");
  EXPECT_EQ(residuals["ObservationResiduals"].size(), 30u);
  EXPECT_EQ(residuals["CircleSolution"]["ObservationAngles"].size(), 30u);
}

TEST_F(ReSolveCommandsTest, ArcFitFailuresExitOne) {
  CPhotonarchObservations arc = circle_test::CaptureArc(truth_, sensors_, kArc, 2, 11, kNoise);
  ASSERT_TRUE(WriteObservationsToFile("short.json", arc));

  CapturedRun run = RunPxcalib({"/arcfit", "nofile.json"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.printed, kBanner + "ERROR:  Could not read observations file ( nofile.json ).\n");

  run = RunPxcalib({"/arcfit", "short.json"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.printed.find("ERROR:  Insufficient datapoints for circle fit.\n"),
            std::string::npos)
      << run.printed;
  const std::string last = "ERROR:  Pose origin fit circle test failed.\n";
  ASSERT_GE(run.printed.size(), last.size());
  EXPECT_EQ(run.printed.substr(run.printed.size() - last.size()), last);
  EXPECT_FALSE(Exists("circle_residuals_2468ACE1.json"));
}

// "/rebodycal" writes the configuration its observations file carries, with the solved sensors.
// A headset's configuration without its display section passes the file's reader but not the
// configuration reader, nor so the console's upload: the run stops before the solve, exit 1,
// nothing written. With the section, and for a tracker, the file is written and reads back.
TEST_F(ReSolveCommandsTest, RebodyCalWritesOnlyAConfigurationThatReadsBack) {
  struct Case {
    const char* name;
    const char* config;
    bool written;
  };
  const Case kCases[] = {
      {"tracker", R"({"device_class": "generic_tracker"})", true},
      {"headset", R"({"device_class": "hmd", "device": {"eye_target_width_in_pixels": 1080,
                       "eye_target_height_in_pixels": 1200, "num_windows": 2}})",
       true},
      {"headset without its display section", R"({"device_class": "hmd"})", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("out");
    std::filesystem::create_directory("out");
    DeviceConfig config;
    config.FromJson(ParseJsonOrFail(c.config));
    config.device_serial_number = "PX-1001";
    config.photonarch_config = observation_test::ConfigOf(sensors_).photonarch_config;
    CPhotonarchObservations store(config);
    store.SetBaseConfig(RecordOf(truth_));
    observation_test::CaptureInFrontOfBase(&store, truth_, sensors_, 40, kNoise, 8, 100);
    ASSERT_TRUE(WriteObservationsToFile("calib.json", store));

    const CapturedRun run = RunPxcalib({"/rebodycal", "calib.json", "/outputdir", "out"});
    if (!c.written) {
      EXPECT_EQ(run.code, 1);
      EXPECT_EQ(run.printed, kBanner + "ERROR:  The device configuration of PX-1001 would not read "
                                       "back: missing values from \"device\" section.\n");
      EXPECT_FALSE(Exists("out/auto_PX-1001.json"));
      continue;
    }
    ASSERT_EQ(run.code, 0) << run.printed;
    DeviceConfig back;
    std::string error;
    ASSERT_TRUE(back.LoadFile(&error, "out/auto_PX-1001.json", false)) << error;
    EXPECT_EQ(back.device_class, store.deviceConfig.device_class);
    EXPECT_EQ(back.photonarch_config.channelMap.size(), sensors_.size());
  }
}

}  // namespace re_solve_commands_test
}  // namespace corvan
