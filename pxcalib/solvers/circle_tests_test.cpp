/*
 * Tests RunCircleTest and RunMultiCircleCalibration on synthetic captures. CaptureArc turns a
 * sensor dome around known circles in front of a base with a known calibration and adds 20
 * microradians of angle noise. The fitted circles, the RMS and the solved calibration can
 * therefore be checked against the truth. Each test captures stdout, matches the printed text
 * exactly where its format is fixed, and reads back the JSON residual file. The failure tests also
 * check that the scratch folder stays empty, showing that no file was written.
 */
#include "pxcalib/solvers/circle_tests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"
#include "pxcalib/solvers/circle3d.h"
#include "pxcalib/solvers/circle_test_support.h"
#include "pxcalib/solvers/sensor_circle_fit.h"
#include "testing/support/scratch_working_folder.h"

namespace corvan {
namespace circle_tests_test {

using circle_test::CircleTruth;
using circle_test::E;
using observation_test::DomeSensors;
using observation_test::RecordOf;

// The simulated base's serial; the error messages and the listing header print it in hex as
// 2468ACE1.
constexpr uint32_t kSerial = 0x2468ACE1u;
// With two noisy angles per hit, the fitted RMS should be close to this value: the tests accept
// 0.01 to 0.04 mrad.
constexpr double kNoise = 20e-6;  // radians

// Centre in metres, radius, an unnormalised normal, and the device's mount as angle-axis; both
// circles lie about two metres down the base's -z axis.
const CircleTruth kFirst = {{0.1, -0.05, -2.0}, 0.25, {0.1, 0.2, 1.0}, {0.1, -0.05, 0.3}};
const CircleTruth kSecond = {{-0.3, 0.2, -2.6}, 0.35, {-0.25, 0.1, 1.0}, {-0.1, 0.15, -0.6}};

// A parse failure is recorded as a test failure that shows the parser's errors, and whatever was
// parsed is still returned.
Json::Value ReadJson(const std::string& path) {
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(ParseJsonText(Path_ReadTextFile(path), &root, &errors)) << errors;
  return root;
}

// The tests read a written pose's position from index 4, and a circle's Center or Normal from
// index 0.
Vec3d VecOf(const Json::Value& array, int first) {
  return {array[first].asDouble(), array[first + 1].asDouble(), array[first + 2].asDouble()};
}

// The absolute dot product treats n and -n alike, since a fitted normal may point either way; min
// keeps acos defined when rounding pushes the dot just above 1.
double NormalErrorMrad(const Vec3d& got, const Vec3d& want) {
  const double dot = E(got).normalized().dot(E(want).normalized());
  return std::acos(std::min(1.0, std::fabs(dot))) * 1000.0;
}

// The numbers after `label` on the first line that starts with it.
std::vector<double> NumbersAfter(const std::string& text, const std::string& label) {
  std::vector<double> out;
  const size_t at = text.find(label);
  if (at == std::string::npos) return out;
  // On the last line find returns npos, the length wraps to a huge value, and substr then takes
  // the rest of the text.
  std::istringstream in(text.substr(at + label.size(), text.find('\n', at) - at - label.size()));
  double v;
  while (in >> v) out.push_back(v);
  return out;
}

// Each test gets fresh sensors, the known calibration and its own scratch folder.
class CircleTestsTest : public testing::Test {
 protected:
  CPhotonarchObservations Capture(const CircleTruth& circle, int count, uint32_t seed,
                                  const char* serial) {
    // Every capture shares the fixture's base and sensors; only the circle, the count and the seed
    // vary.
    CPhotonarchObservations store =
        circle_test::CaptureArc(truth_, sensors_, circle, count, seed, kNoise);
    store.deviceConfig.device_serial_number = serial;
    return store;
  }

  const std::vector<room::RoomSensor> sensors_ = DomeSensors(0.1);
  const room::RoomBaseCalibration truth_ = room::KnownBaseCalibration(kSerial, 0);
  ScratchWorkingFolder scratch_{"circle_tests"};
  // Members initialise in declaration order, so scratch_ exists before its path is read here.
  const std::string folder_ = scratch_.path();
};

// One arc seen by a calibrated base: the circle comes back, printed and in the residual file,
// and the residuals are the angle noise.
TEST_F(CircleTestsTest, CircleTestFindsTheArcAndWritesItsResiduals) {
  // Thirty observations with seed 7; the dataset is not const, so a hit list can be altered below.
  CPhotonarchObservations dataset = Capture(kFirst, 30, 7, "PX-2001");
  // Observation 5 holds only hits of sensors the device does not have: no row, null.
  for (SensorAngles& hit : dataset.bases[kSerial].observations[5].hits) hit.sensorId = 25;
  const std::string path = folder_ + "/test_arc_residuals.json";
  double rms = -1.0;
  testing::internal::CaptureStdout();
  const bool ok = RunCircleTest(dataset, path, &rms);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << out;

  // Two noisy angles per hit.
  EXPECT_GT(rms, 0.5 * kNoise * 1000);
  EXPECT_LT(rms, 2.0 * kNoise * 1000);
  // rfind from position 0 can only match at the start, so this checks the output begins with the
  // header followed directly by the estimate's report.
  EXPECT_EQ(out.rfind("\nRunning pose origin fit circle solver to generate initial estimate...\n"
                      "Ceres Solver Report: ",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("\nInitial estimate converged with error "), std::string::npos);
  EXPECT_NE(out.find(" mm.\n\nRunning direct sensor fit circle solver:\n"), std::string::npos);
  EXPECT_NE(out.find("\n     PX-2001:  count       rotor 0   rotor 1  rotor 0+1\n"),
            std::string::npos);
  EXPECT_NE(out.find("\n  sensor 00  (    "), std::string::npos);
  EXPECT_NE(out.find("\nDirect sensor fit circle test 0  (serial number PX-2001):\n"),
            std::string::npos);
  char rms_line[96];
  // rms is formatted the same %f way the run prints it, so the output's last line must match
  // exactly.
  std::snprintf(rms_line, sizeof rms_line, "\nDirect sensor fit RMS:  %f milliradians\n", rms);
  EXPECT_EQ(out.substr(out.size() - std::string(rms_line).size()), rms_line);

  // The printed circle, six decimals.
  const std::vector<double> centre = NumbersAfter(out, "    center:  ");
  const std::vector<double> normal = NumbersAfter(out, "    normal:  ");
  const std::vector<double> radius = NumbersAfter(out, "    radius:  ");
  ASSERT_EQ(centre.size(), 3u);
  ASSERT_EQ(normal.size(), 3u);
  ASSERT_EQ(radius.size(), 1u);
  // The circle is printed to six decimals, so the 0.5 mm tolerances are far above the rounding.
  EXPECT_LT((E({centre[0], centre[1], centre[2]}) - E(kFirst.centre)).norm() * 1000, 0.5);
  EXPECT_LT(NormalErrorMrad({normal[0], normal[1], normal[2]}, kFirst.normal), 1.0);
  EXPECT_LT(std::fabs(radius[0] - kFirst.radius) * 1000, 0.5);

  // The file: the same circle, one entry per observation, rows of the facing hits.
  const Json::Value root = ReadJson(path);
  EXPECT_EQ(root.getMemberNames(),
            (Json::Value::Members{"CircleSolution", "ObservationResiduals"}));
  const Json::Value& solution = root["CircleSolution"];
  EXPECT_EQ(solution.getMemberNames(),
            (Json::Value::Members{"BaseFromCircle", "CircleFromTrackRef", "ObservationAngles"}));
  // The test holds the position of BaseFromCircle to the circle's centre, and the first position
  // value of CircleFromTrackRef to the radius.
  EXPECT_LT((E(VecOf(solution["BaseFromCircle"], 4)) - E(kFirst.centre)).norm() * 1000, 0.5);
  EXPECT_LT(std::fabs(solution["CircleFromTrackRef"][4].asDouble() - kFirst.radius) * 1000, 0.5);
  EXPECT_EQ(solution["ObservationAngles"].size(), 30u);
  const Json::Value& residuals = root["ObservationResiduals"];
  ASSERT_EQ(residuals.size(), 30u);
  for (Json::ArrayIndex i = 0; i < residuals.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<SensorAngles> facing;
    // The single file's rows are the hits the store marks facing, so the store supplies both the
    // expected count and order.
    dataset.GetObservationHits(&facing, i, true);
    // Every hit of observation 5 carries id 25, which the model lacks, so its entry is null.
    if (i == 5) {
      EXPECT_TRUE(residuals[i].isNull());
      continue;
    }
    ASSERT_EQ(residuals[i].size(), facing.size());
    for (Json::ArrayIndex k = 0; k < facing.size(); ++k) {
      const Json::Value& row = residuals[i][k];
      ASSERT_EQ(row.size(), 3u);
      EXPECT_EQ(row[0].asInt(), facing[k].sensorId);
      EXPECT_LT(std::fabs(row[1].asDouble()), 5 * kNoise);
      EXPECT_LT(std::fabs(row[2].asDouble()), 5 * kNoise);
    }
  }
}

// Each failure must print exactly the listed text, leave rms at -1 and write nothing into the
// folder.
TEST_F(CircleTestsTest, CircleTestFailuresWriteNothing) {
  struct Case {
    const char* name;
    int observations;
    int values;  // calibration values of the base record
    bool validRecord;
    std::string output;  // all of it
  };
  // Only the two-observation case reaches the estimate; the other two stop at the record checks
  // before any solver runs.
  const Case cases[] = {
      {"two observations", 2, 14, true,
       "\nRunning pose origin fit circle solver to generate initial estimate...\n"
       "ERROR:  Insufficient datapoints for circle fit.\n\n"
       "ERROR:  Basestation circle solve did not converge.\n"},
      {"seven calibration values", 30, 7, true,
       "ERROR:  Basestation 2468ACE1 holds 7 calibration values; 14 are needed.\n"},
      {"no valid base record", 30, 14, false,
       "ERROR:  The circle test's observations hold no valid basestation configuration.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPhotonarchObservations dataset = Capture(kFirst, c.observations, 3, "PX-2001");
    // Resizing to 14 keeps the known values; resizing to 7 drops the second half.
    dataset.bases[kSerial].baseInfo.baseCalibration.resize(c.values);
    dataset.bases[kSerial].baseInfo.valid = c.validRecord;
    double rms = -1.0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(RunCircleTest(dataset, folder_ + "/residuals.json", &rms));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(rms, -1.0);
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
  }
}

// An empty residual path counts as success, and no error is printed.
TEST_F(CircleTestsTest, EmptyResidualsPathWritesNoFile) {
  const CPhotonarchObservations dataset = Capture(kFirst, 12, 4, "PX-2001");
  double rms = -1.0;
  testing::internal::CaptureStdout();
  const bool ok = RunCircleTest(dataset, "", &rms);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok) << out;
  EXPECT_GT(rms, 0.0);
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

// The calibration listing: "    %.8g," per value, a blank line between the axes, one after.
std::string Listing(const std::vector<double>& values) {
  std::string text;
  char line[64];
  for (size_t i = 0; i < values.size(); ++i) {
    if (i == values.size() / 2) text += "\n";
    std::snprintf(line, sizeof line, "    %.8g,\n", values[i]);
    text += line;
  }
  return text + "\n";
}

// Three arcs solve the base's calibration from a start well away from the truth. The arcs fix
// the scene only up to a turn of the whole of it about the base, which the phases and the
// common part of the two tilts take up; what the truth can be held to is the rest: the circles'
// sizes and their places relative to each other, the tilts' difference, the curvatures and
// the sizes of the harmonic terms.
TEST_F(CircleTestsTest, MultiCircleCalibrationRecoversTheCalibration) {
  // A third circle with its own tilt and mount, so three arcs constrain the calibration.
  const CircleTruth kThird = {{0.45, 0.3, -1.8}, 0.3, {0.3, -0.2, 1.0}, {0.2, 0.1, 1.0}};
  const CircleTruth* truths[] = {&kFirst, &kSecond, &kThird};
  const std::vector<CPhotonarchObservations> datasets = {Capture(kFirst, 30, 8, "PX-2001"),
                                                         Capture(kSecond, 30, 9, "PX-2002"),
                                                         Capture(kThird, 30, 10, "PX-2003")};
  BaseStationInfo start = RecordOf(truth_);
  // Small shifts to the first three values of each axis and 0.5 to the fourth; the harmonic
  // magnitudes are then zeroed, so the fit must find them from nothing.
  const double offsets[14] = {0.002,  -0.003, 0.001,  0.5, 0, 0, 0,
                              -0.002, 0.003,  -0.001, 0.5, 0, 0, 0};
  for (int i = 0; i < 14; ++i) start.baseCalibration[i] += offsets[i];
  start.baseCalibration[BaseStationInfo::harmonicMagnitude] = 0.0;
  start.baseCalibration[7 + BaseStationInfo::harmonicMagnitude] = 0.0;
  BaseStationInfo out;
  double rms = -1;
  const std::string path = folder_ + "/multicapture_residuals.json";
  testing::internal::CaptureStdout();
  const bool ok = RunMultiCircleCalibration(&out, &rms, start, datasets, path, true);
  const std::string text = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << text;

  const std::vector<double>& got = out.baseCalibration;
  const auto& want = truth_.baseCalibration;
  ASSERT_EQ(got.size(), 14u);
  // Only the tilts' difference is held to the truth, because their common part is taken up by the
  // turn of the whole scene.
  EXPECT_NEAR(got[0] - got[7], want[0] - want[7], 2e-4);  // started 4e-3 off
  EXPECT_NEAR(got[2], want[2], 3e-4);                     // started 1e-3 off
  EXPECT_NEAR(got[9], want[9], 3e-4);
  // fabs: only the size of a harmonic term is compared with the truth.
  EXPECT_NEAR(std::fabs(got[4]), want[4], 5e-4);  // started at 0
  EXPECT_NEAR(std::fabs(got[11]), want[11], 5e-4);
  EXPECT_GT(rms, 0.5 * kNoise * 1000);
  EXPECT_LT(rms, 2.0 * kNoise * 1000);

  // The printed listing and RMS.
  char header[64];
  std::snprintf(header, sizeof header, "\nBasestation calibration %08X:\n", kSerial);
  char rms_line[64];
  std::snprintf(rms_line, sizeof rms_line, "\nDirect sensor fit RMS:  %.3f milliradians\n", rms);
  // The header, the listing of the solved values and the RMS line must follow one another with
  // nothing in between.
  EXPECT_NE(text.find(std::string(header) + Listing(got) + rms_line), std::string::npos) << text;
  EXPECT_EQ(text.find("SOLVED FOR CIRCLE FIT ONLY"), std::string::npos);
  EXPECT_NE(text.find("\nSolving with 3 circles simultaneously:\n"), std::string::npos);
  // The radius printed to four decimals must round to the truth; the "RMS 0.0" prefix accepts any
  // per-dataset RMS under 0.1 mrad.
  EXPECT_NE(text.find("PX-2003:    30 observations  radius 0.3000  RMS 0.0"), std::string::npos);

  // The circles, as the residual file holds them.
  const Json::Value root = ReadJson(path);
  EXPECT_EQ(root.getMemberNames(), (Json::Value::Members{"BaseConfig", "CaptureResults"}));
  EXPECT_EQ(root["BaseConfig"]["baseCalibration"].size(), 14u);
  // Exact equality: the file's BaseConfig is the same solved record that was returned.
  EXPECT_EQ(root["BaseConfig"]["baseCalibration"][2].asDouble(), got[2]);
  const Json::Value& results = root["CaptureResults"];
  ASSERT_EQ(results.size(), 3u);
  for (int a = 0; a < 3; ++a) {
    SCOPED_TRACE(a);
    const Json::Value& solution = results[a]["CircleSolution"];
    EXPECT_LT(std::fabs(solution["Radius"].asDouble() - truths[a]->radius) * 1000, 0.5);
    for (int b = a + 1; b < 3; ++b) {
      const Json::Value& other = results[b]["CircleSolution"];
      // Distances between centres and angles between normals are unchanged by a turn of the whole
      // scene, so they can be held to the truth.
      const double distance =
          (E(VecOf(solution["Center"], 0)) - E(VecOf(other["Center"], 0))).norm();
      const double true_distance = (E(truths[a]->centre) - E(truths[b]->centre)).norm();
      EXPECT_LT(std::fabs(distance - true_distance) * 1000, 1.0);
      const double angle = std::acos(E(VecOf(solution["Normal"], 0))
                                         .normalized()
                                         .dot(E(VecOf(other["Normal"], 0)).normalized()));
      const double true_angle =
          std::acos(E(truths[a]->normal).normalized().dot(E(truths[b]->normal).normalized()));
      EXPECT_LT(std::fabs(angle - true_angle) * 1000, 2.0);
    }
  }
}

// With the calibration held, the circles are found in the base's own frame and the listing
// is the input's; the file holds every dataset's device, rows and the store's own poses.
TEST_F(CircleTestsTest, MultiCircleFitWithTheCalibrationHeld) {
  const std::vector<CPhotonarchObservations> datasets = {Capture(kFirst, 20, 11, "PX-2001"),
                                                         Capture(kSecond, 20, 12, "PX-2002")};
  const BaseStationInfo base = RecordOf(truth_);
  BaseStationInfo out;
  double rms = -1;
  const std::string path = folder_ + "/multicapture_residuals.json";
  testing::internal::CaptureStdout();
  const bool ok = RunMultiCircleCalibration(&out, &rms, base, datasets, path, false);
  const std::string text = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << text;
  // With the calibration held, the returned record equals the input.
  EXPECT_EQ(out.baseCalibration, base.baseCalibration);
  EXPECT_EQ(out.serialNumber, kSerial);
  char header[64];
  std::snprintf(header, sizeof header, "\nBasestation calibration %08X:\n", kSerial);
  // The notice sits between the listing and the RMS line, followed by its own blank line and the
  // RMS line's leading newline.
  EXPECT_NE(text.find(std::string(header) + Listing(base.baseCalibration) +
                      "SOLVED FOR CIRCLE FIT ONLY, NOT CALIBRATION.\n\n\nDirect sensor fit RMS:  "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nRunning pose origin fit circle solver to generate initial estimates:\n"
                      "PX-2001: Initial estimate converged with error "),
            std::string::npos);

  const Json::Value root = ReadJson(path);
  const Json::Value& results = root["CaptureResults"];
  ASSERT_EQ(results.size(), 2u);
  const CircleTruth* truths[] = {&kFirst, &kSecond};
  for (Json::ArrayIndex g = 0; g < 2; ++g) {
    SCOPED_TRACE(g);
    const Json::Value& result = results[g];
    EXPECT_EQ(result.getMemberNames(),
              (Json::Value::Members{"CircleSolution", "ObservationResiduals",
                                    "ObservationSolvedPoses", "TrackedDeviceConfig"}));
    EXPECT_EQ(result["TrackedDeviceConfig"]["device_serial_number"].asString(),
              datasets[g].deviceConfig.device_serial_number);
    const Json::Value& solution = result["CircleSolution"];
    EXPECT_LT((E(VecOf(solution["Center"], 0)) - E(truths[g]->centre)).norm() * 1000, 0.5);
    EXPECT_LT(NormalErrorMrad(VecOf(solution["Normal"], 0), truths[g]->normal), 1.0);
    EXPECT_LT(std::fabs(solution["Radius"].asDouble() - truths[g]->radius) * 1000, 0.5);
    ASSERT_EQ(result["ObservationSolvedPoses"].size(), 20u);
    ASSERT_EQ(result["ObservationResiduals"].size(), 20u);
    for (Json::ArrayIndex i = 0; i < 20; ++i) {
      DoublePose pose;
      ASSERT_TRUE(datasets[g].GetObservationPose(&pose, i));
      // Exact match: the file holds the store's own pose, and index 4 is its position's x.
      EXPECT_EQ(result["ObservationSolvedPoses"][i][4].asDouble(), pose.p[0]);
      const Json::Value& rows = result["ObservationResiduals"][i];
      // More than three rows per observation: every observation has hits that face the base on the
      // circle.
      ASSERT_GT(rows.size(), 3u);
      for (const Json::Value& row : rows) {
        ASSERT_EQ(row.size(), 6u);
        // Only the rotor 0 residual is bounded here; the position check follows.
        EXPECT_LT(std::fabs(row[1].asDouble()), 5 * kNoise);
        // The sensor in the base frame: a few centimetres from the circle's device origin.
        EXPECT_LT((E(VecOf(row, 3)) - E(truths[g]->centre)).norm(), truths[g]->radius + 0.15);
      }
    }
  }
}

// Failures must return false before *baseOut, *rmsOutMrad or the file is touched.
TEST_F(CircleTestsTest, MultiCircleFailuresLeaveTheOutputs) {
  struct Case {
    const char* name;
    int firstObservations;
    int values;
    bool solve;
    std::string expected;  // part of the output
  };
  // The short arc fails only its own estimate, yet PX-2002 is still estimated; the short record
  // fails the check that only runs without a solve.
  const Case cases[] = {
      {"one arc too short", 2, 14, true,
       "PX-2001: ERROR:  Circle solve did not converge.\n"
       "  ERROR:  Insufficient datapoints for circle fit.\n\n"
       "PX-2002: Initial estimate converged with error "},
      {"short record without a solve", 20, 7, false,
       "ERROR:  Basestation 2468ACE1 holds 7 calibration values; 14 are needed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CPhotonarchObservations> datasets = {
        Capture(kFirst, c.firstObservations, 13, "PX-2001"), Capture(kSecond, 12, 14, "PX-2002")};
    BaseStationInfo base = RecordOf(truth_);
    base.baseCalibration.resize(c.values);
    BaseStationInfo out;
    // 77 marks an output record that the run must not overwrite.
    out.serialNumber = 77;
    double rms = -1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(RunMultiCircleCalibration(&out, &rms, base, datasets,
                                           folder_ + "/multicapture_residuals.json", c.solve));
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    EXPECT_EQ(out.serialNumber, 77u);
    EXPECT_EQ(rms, -1);
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
  }
}

// A report in which no hit counts says so instead of dividing 0 by 0.
TEST_F(CircleTestsTest, ReportWithoutACountedHit) {
  const CPhotonarchObservations dataset = Capture(kFirst, 12, 15, "PX-2001");
  // The problem is built directly so that its record can be broken after the dataset is added.
  CSensorCircleFitProblem problem(RecordOf(truth_), false, false, 1, nullptr);
  Circle3d circle;
  double error = 0;
  std::string report;
  ASSERT_TRUE(EstimateCircleFromPoses(&circle, &error, &report, dataset)) << report;
  problem.AddDataset(dataset, circle);
  // A record the model cannot predict from: nothing counts.
  problem.base.baseCalibration.resize(7);
  for (bool table : {true, false}) {
    SCOPED_TRACE(table);
    double rms = -1;
    testing::internal::CaptureStdout();
    // A report with nothing counted returns false with rms untouched, and no division by zero
    // surfaces as nan.
    EXPECT_FALSE(problem.PrintReport(false, false, &rms, table));
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rms, -1);
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    if (table) {
      EXPECT_EQ(text.rfind("\n     PX-2001:  count       rotor 0   rotor 1  rotor 0+1\n"
                           "  rotor 0/1 totals:         no hit counted\n"
                           "\nDirect sensor fit circle test 0  (serial number PX-2001):\n",
                           0),
                0u)
          << text;
    } else {
      // The one-line form starts with a blank line and ends with the dataset's "no hit counted"
      // line.
      EXPECT_EQ(text.substr(0, 1), "\n");
      EXPECT_NE(text.find("PX-2001:    12 observations  radius "), std::string::npos);
      const std::string end = "  no hit counted.\n";
      EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
    }
  }
}

}  // namespace circle_tests_test
}  // namespace corvan
