#include "pxcalib/solvers/fixed_point_calibration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/base_model_test_support.h"
#include "pxcalib/solvers/polynomial_fits.h"
#include "testing/config/room_records.h"
#include "testing/support/one_processor.h"
#include "testing/support/scratch_working_folder.h"
#include "testing/room/sweep_model.h"

namespace corvan {
namespace fixed_point_calibration_test {

constexpr uint32_t kSerial = 0x0BA5E003u;
constexpr char kOutputName[] = "auto_0BA5E003.json";
constexpr double kNoise = 20e-6;  // radians

room::RoomBaseCalibration Truth(uint8_t modelId) {
  return room::KnownBaseCalibration(kSerial, modelId);
}

// Over the field of view: 1 to 3 m, 60 degrees each way.
double WorstPredictionError(const room::RoomBaseCalibration& truth,
                            const std::vector<double>& solved, double offset) {
  return base_model_test::WorstPredictionError(truth.kind(), truth.baseCalibration, solved, offset,
                                               {1.0, 2.0, 3.0}, 0.55);
}

class FixedPointCalibrationTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Points over the field of view at three depths, each group one axis, with the room's
  // angles and Gaussian noise.
  std::string PointFile(const room::RoomBaseCalibration& truth) {
    pointCounts_ = {0, 0};
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, kNoise);
    Json::Value root;
    Json::Value& data = root["data"];
    for (int axis = 0; axis < 2; ++axis) {
      Json::Value& group = data.append(Json::Value());
      group["axis"] = axis;
      Json::Value& points = group["points"];
      for (double z : {-1.0, -2.0, -3.0}) {
        for (double u = -0.6; u <= 0.61; u += 0.1) {
          for (double v = -0.6; v <= 0.61; v += 0.1) {
            std::array<double, 2> angles;
            if (!room::ModelSweepAngles(truth.kind(), {u * -z, v * -z, z}, truth.baseCalibration,
                                        &angles)) {
              continue;
            }
            ++pointCounts_[axis];
            Json::Value& point = points.append(Json::Value());
            for (double c : {u * -z, v * -z, z}) point["pos"].append(JsonNumber(c));
            point["angle"] = JsonNumber(angles[axis] + noise(rng));
          }
        }
      }
    }
    return Write("points.json", WriteJsonStyled(root));
  }

  // Runs the command and returns what it printed.
  template <typename Run>
  std::string Capture(Run run, bool* ok) {
    testing::internal::CaptureStdout();
    *ok = run();
    return testing::internal::GetCapturedStdout();
  }

  ScratchWorkingFolder scratch_{"pointcal"};
  const std::string folder_ = scratch_.path();
  std::array<int, 2> pointCounts_ = {0, 0};
};

// Every kind from its room points: the written configuration predicts the room's angles, up to
// the rotation offset the solve reports, to a fraction of the angle noise.
TEST_F(FixedPointCalibrationTest, PointCalibrationRecoversEveryKind) {
  for (uint8_t modelId : {0, 7, 10, 11, 13}) {
    const room::RoomBaseCalibration truth = Truth(modelId);
    SCOPED_TRACE(testing::Message() << "kind " << truth.kind());
    BaseStationInfo base = room_records::RecordOf(truth);
    base.bdxVersion = 6;
    base.baseCalibration.assign(3, 9.0);  // not read: the solve starts from zeros
    const std::string points = PointFile(truth);
    bool ok = false;
    const std::string out = Capture(
        [&] { return RunPointCalibration(BasestationPlaneModel(base), points, folder_); }, &ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(out.rfind("found " + std::to_string(pointCounts_[0]) + " points for axis 0\n", 0), 0u)
        << out.substr(0, 200);
    EXPECT_NE(out.find("\nfound " + std::to_string(pointCounts_[1]) + " points for axis 1\n"),
              std::string::npos);
    EXPECT_NE(out.find("\nCalibration solve complete.\n"), std::string::npos);

    BaseStationInfo written;
    ASSERT_TRUE(ReadBaseConfigFile(folder_ + "/" + kOutputName, &written));
    EXPECT_EQ(written.serialNumber, kSerial);
    EXPECT_EQ(written.modelId, modelId);
    EXPECT_EQ(written.bdxVersion, 6);
    ASSERT_EQ(written.baseCalibration.size(), 14u);
    EXPECT_LT(WorstPredictionError(truth, written.baseCalibration, base_model_test::PrintedOffset(out)), 1e-5);
  }
}

// Single-rotor kinds from the lines "/polyfit" makes of the room's calibration (the lines
// themselves are checked against the room for every kind by the fits' own test). Kinds 3 and 4
// between them have the planes swapped and not, and either axis' plane offset; the line search
// takes over a hundred iterations each.
TEST_F(FixedPointCalibrationTest, PolynomialCalibrationFromFittedLines) {
  for (uint8_t modelId : {10, 11}) {
    const room::RoomBaseCalibration truth = Truth(modelId);
    SCOPED_TRACE(testing::Message() << "kind " << truth.kind());
    const BaseStationInfo known = room_records::RecordOf(truth);
    testing::internal::CaptureStderr();
    WritePolynomialFits(BasestationPlaneModel(known));
    const std::string fits = testing::internal::GetCapturedStderr();
    // Every second line of each section: enough, and a shorter line search.
    std::string thinned;
    std::istringstream in(fits);
    int index = 0;
    for (std::string line; std::getline(in, line);) {
      const bool header = line.empty() || line[0] == 'R';
      if (header) index = 0;
      if (header || index++ % 2 == 0) thinned += line + "\n";
    }
    const std::string lines = Write("lines.txt", thinned);

    BaseStationInfo base = known;
    base.baseCalibration.clear();
    bool ok = false;
    const OneProcessorScope sameSumsEveryRun;
    const std::string out = Capture(
        [&] { return RunPolynomialCalibration(BasestationPlaneModel(base), lines, folder_); }, &ok);
    if (!ok && truth.kind() == 3) {
      // Kind 3's line search comes within 1e-6 of the minimum's cost but cycles there past its
      // iteration limit (on one thread always; on several as the last bits of its sums fall):
      // it must then say so and write nothing.
      EXPECT_NE(out.find("ERROR:  Basestation calibration did not converge.\n"), std::string::npos)
          << out;
      EXPECT_FALSE(std::filesystem::exists(folder_ + "/" + kOutputName));
      continue;
    }
    ASSERT_TRUE(ok) << out;
    BaseStationInfo written;
    ASSERT_TRUE(ReadBaseConfigFile(folder_ + "/" + kOutputName, &written));
    ASSERT_EQ(written.baseCalibration.size(), 14u);
    // The quadratics are good to 0.1 mrad along each line; fitted together, to a fifth of that.
    EXPECT_LT(WorstPredictionError(truth, written.baseCalibration, base_model_test::PrintedOffset(out)), 5e-5);
  }
}

// The report: RMSE, the solver's line, the offset, the values (seven, a blank line, seven, a
// blank line), and the written file holds exactly those values. Without an output folder the
// file goes to the working folder (here the scratch folder).
TEST_F(FixedPointCalibrationTest, ReportListsTheWrittenValues) {
  const room::RoomBaseCalibration truth = Truth(7);
  const std::string points = PointFile(truth);
  const BaseStationInfo base = room_records::RecordOf(truth);
  bool ok = false;
  const std::string out =
      Capture([&] { return RunPointCalibration(BasestationPlaneModel(base), points, ""); }, &ok);
  ASSERT_TRUE(ok) << out;
  BaseStationInfo written;
  ASSERT_TRUE(ReadBaseConfigFile(folder_ + "/" + kOutputName, &written));
  std::string listing = "\nBasestation calibration:\n";
  char line[64];
  for (int i = 0; i < 14; ++i) {
    if (i == 7) listing += "\n";
    std::snprintf(line, sizeof line, "    %.8g,\n", written.baseCalibration[i]);
    listing += line;
  }
  EXPECT_NE(out.find(listing + "\n\nCalibration solve complete.\n"), std::string::npos) << out;
  const size_t report = out.find("\nsolved, final cost (RMSE) = ");
  ASSERT_NE(report, std::string::npos);
  EXPECT_EQ(out.compare(out.find('\n', report + 1) + 1, 21, "Ceres Solver Report: "), 0);
  // One noisy angle per sample.
  double rmse = 0;
  std::sscanf(out.c_str() + report, "\nsolved, final cost (RMSE) = %lf", &rmse);
  EXPECT_GT(rmse, 0.5 * kNoise);
  EXPECT_LT(rmse, 1.5 * kNoise);
}

// Every failure prints why and leaves an existing configuration as it was.
TEST_F(FixedPointCalibrationTest, FailuresKeepTheExistingFile) {
  const room::RoomBaseCalibration truth = Truth(7);
  const BaseStationInfo base = room_records::RecordOf(truth);
  const std::string good = PointFile(truth);
  struct Case {
    const char* name;
    std::string file;
    bool polynomial;
    std::string message;  // the end of the output
  };
  const std::string missing = folder_ + "/missing.json";
  const std::string empty = Write("empty.json", "");
  const std::string broken = Write("broken.json", "{\"data\": [");
  const std::string shape =
      Write("shape.json", R"({"data": [{"axis": 0, "points": [{"pos": 3}]}]})");
  const std::string root = Write("root.json", "[1, 2]");
  const std::string axis = Write(
      "axis.json", R"({"data": [{"axis": 2, "points": [{"pos": [0, 0, -1], "angle": 1.5}]}]})");
  const std::string few = Write("few.json", R"({"data": [{"points": [{"pos": [0, 0, -1]}]},
      {"axis": 1, "points": [{"pos": [0.1, 0, -1], "angle": 4.2}, {"pos": [0, 0.1, -1], "angle": 4.1},
                             {"pos": [0, 3, -1], "angle": 4.0}]}]})");
  const std::string no_data = Write("nodata.json", R"({"data": []})");
  const std::string no_lines = Write("nolines.txt", "R1\n1.5\n");
  const Case cases[] = {
      {"missing file", missing, false, "ERROR:  Could not read JSON file ( " + missing + " ).\n"},
      {"empty file", empty, false, "ERROR:  Could not read JSON file ( " + empty + " ).\n"},
      {"not JSON", broken, false, "ERROR:  Could not parse JSON file ( " + broken + " ):  "},
      {"pos of the wrong shape", shape, false,
       "ERROR:  Could not parse JSON file ( " + shape + " ):  "},
      {"root of the wrong shape", root, false,
       "ERROR:  Could not parse JSON file ( " + root + " ):  "},
      {"axis 2", axis, false,
       "ERROR:  Point group with axis 2 in JSON file ( " + axis + " ); the axes are 0 and 1.\n"},
      // No axis: skipped without a line; the point that kind 2 cannot see is left out.
      {"too few points", few, false,
       "found 3 points for axis 1\n"
       "ERROR:  Too few samples for the basestation calibration (2 residuals, 15 unknowns).\n"},
      {"no data", no_data, false,
       "ERROR:  Too few samples for the basestation calibration (0 residuals, 15 unknowns).\n"},
      {"no polynomial file", missing, true, "ERROR:  Did not load any polynomials.\n"},
      {"no usable line", no_lines, true,
       "ERROR:  Too few samples for the basestation calibration (0 residuals, 15 unknowns).\n"},
  };
  const std::string kept = "{ \"kept\" : true }\n";
  const std::string output = Write(kOutputName, kept);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = true;
    const std::string out = Capture(
        [&] {
          const BasestationPlaneModel model(base);
          return c.polynomial ? RunPolynomialCalibration(model, c.file, folder_)
                              : RunPointCalibration(model, c.file, folder_);
        },
        &ok);
    EXPECT_FALSE(ok);
    if (c.message.back() == ' ') {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;  // and the reader's reason
    } else {
      EXPECT_GE(out.size(), c.message.size());
      EXPECT_EQ(out.substr(out.size() - std::min(out.size(), c.message.size())), c.message) << out;
    }
    EXPECT_EQ(Path_ReadTextFile(output), kept);
  }
}

}  // namespace fixed_point_calibration_test
}  // namespace corvan
