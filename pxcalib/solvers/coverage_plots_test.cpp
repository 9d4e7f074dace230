/*
 * Tests the plane model's inverse solves and the two plot writers. The inverse tests project
 * solved points back through ProjectToSweepAngle and expect not-a-number on unusable records. The
 * plot tests write into a scratch folder, read the file back and compare it byte for byte with
 * text rebuilt by the same loops in the C locale. A missing subfolder checks both the printed
 * error and the false result.
 */
#include "pxcalib/solvers/coverage_plots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "corvanlib/platform/file_io.h"
#include "pxcalib/solvers/basestation_plane_model.h"
#include "pxcalib/solvers/sweep_angle_model.h"
#include "testing/config/room_records.h"
#include "testing/support/scratch_working_folder.h"
#include "testing/room/sweep_model.h"

namespace corvan {
namespace coverage_plots_test {

constexpr double kPi = 3.141592653589793;

// Loads the known calibration for the given model id; with zero set, the calibration is replaced
// by {} to give the uncalibrated base the plot tests use.
BaseStationInfo RecordOfKind(uint8_t modelId, bool zero) {
  room::RoomBaseCalibration base = room::KnownBaseCalibration(0x0BA5E001u, modelId);
  if (zero) base.baseCalibration = {};
  return room_records::RecordOf(base);
}

int LineCount(const std::string& text) {
  int lines = 0;
  // Counts newline characters, so a text ending in '\n' counts each of its lines once.
  for (char c : text) lines += c == '\n';
  return lines;
}

// Every kind, both axes: the point the inverse solve finds projects back onto the angle.
TEST(BasestationPlaneModel, InverseGivesTheAngleBack) {
  for (uint8_t modelId : {0, 7, 10, 11, 13}) {
    const BaseStationInfo base = RecordOfKind(modelId, false);
    const int kind = room::RoomModelKind(modelId);
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    const BasestationPlaneModel model(base);
    // Angles a few degrees either side of straight ahead, given coordinates across the plane.
    const double ahead[2] = {kind == 1 ? kPi / 2 : 2 * kPi / 3, kind == 1 ? kPi / 2 : 4 * kPi / 3};
    int solved = 0;
    for (int axis = 0; axis < 2; ++axis) {
      for (double offset : {-0.4, -0.1, 0.0, 0.25}) {
        for (double given : {-0.5, -0.1, 0.0, 0.3, 0.6}) {
          const double angle = ahead[axis] + offset;
          const double u =
              axis == 0 ? model.InverseAxis0(angle, given) : model.InverseAxis1(angle, given);
          ASSERT_FALSE(std::isnan(u)) << axis << " " << offset << " " << given;
          // Kind 1's axis 1 solves y for a given x; every other one x for a given y.
          const bool y_solved = kind == 1 && axis == 1;
          // Every point lies on z = -1.0; u fills whichever coordinate the solve found, and given
          // fills the other.
          const double point[3] = {y_solved ? given : u, y_solved ? u : given, -1.0};
          double back = 0;
          ASSERT_TRUE(ProjectToSweepAngle(kind, axis, point, base.baseCalibration.data(),
                                          SweepCurveCoefficients.data(), &back));
          // The forward projection must return the requested angle within 1e-7.
          EXPECT_NEAR(back, angle, 1e-7) << axis << " " << offset << " " << given;
          ++solved;
        }
      }
    }
    // 2 axes times 4 offsets times 5 given values is 40 solves per kind, so no loop was cut short.
    EXPECT_EQ(solved, 40);
  }
}

TEST(BasestationPlaneModel, ShortRecordOrForeignKindGivesNotANumber) {
  BaseStationInfo base = RecordOfKind(0, false);
  // Seven calibration values are too short a record, so both axes solve to not-a-number.
  base.baseCalibration.resize(7);
  const BasestationPlaneModel model(base);
  EXPECT_TRUE(std::isnan(model.InverseAxis0(kPi / 2, 0.1)));
  EXPECT_TRUE(std::isnan(model.InverseAxis1(kPi / 2, 0.1)));
  // A single-rotor plane that never reaches the given height.
  const BaseStationInfo single = RecordOfKind(7, false);
  EXPECT_TRUE(std::isnan(BasestationPlaneModel(single).InverseAxis0(2 * kPi / 3, 5.0)));
}

class CoveragePlotsTest : public testing::Test {
 protected:
  // Each test gets its own scratch folder; folder_ can read scratch_ because members initialize in
  // declaration order.
  ScratchWorkingFolder scratch_{"plots"};
  const std::string folder_ = scratch_.path();
};

// An uncalibrated two-rotor base sweeps axis 0 at the azimuth itself: every row is pi/4.
TEST_F(CoveragePlotsTest, FovCsvOfAnUncalibratedBase) {
  const BaseStationInfo base = RecordOfKind(0, true);
  const std::string path = folder_ + "/fov_0BA5E001.csv";
  ASSERT_TRUE(WriteFovCsv(BasestationPlaneModel(base), path, 0.7853981633974483));
  std::ostringstream expected;
  expected.imbue(std::locale::classic());
  expected << "Elevation,Position\n";
  // This is the writer's summed loop, so the elevations are the same doubles and print
  // identically.
  for (double e = -1.0471975511965976; e <= 1.0471975511965976; e += 0.017453292519943295) {
    expected << e << ",0.785398\n";
  }
  const std::string text = Path_ReadTextFile(path);
  EXPECT_EQ(text, expected.str());
  // 121 lines are the header plus 120 rows.
  EXPECT_EQ(LineCount(text), 121);
  // At six significant digits, -1.0471975511965976 prints as -1.0472 and the next row as -1.02974.
  EXPECT_EQ(text.rfind("Elevation,Position\n-1.0472,0.785398\n-1.02974,0.785398\n", 0), 0u);
}

// The whole SVG, laid out as the format says, from the model's own inverse solves (which
// InverseGivesTheAngleBack checks against the forward model).
std::string ExpectedSvg(const BasestationPlaneModel& model) {
  // w and r assume |planeZ| = 1: they are tan 35 degrees and tan half a degree.
  const double w = 0.7002075382097097;
  const double r = 0.00872686779075879;
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"612\" height=\"792\" viewBox=\"" << -w
      << " " << -w << " " << 2 * w << " " << 2 * w << "\" preserveAspectRatio=\"true\">\n";
  const std::string start =
      "<path fill=\"none\" style=\"stroke:#000000;stroke-opacity:1;stroke-width:0.003;\" d=\"\n";
  // Axis 1 comes first, as the writer draws it; c is summed, not multiplied, so it reproduces the
  // writer's doubles for all 14 contours.
  for (int axis = 1; axis >= 0; --axis) {
    for (int k = 0; k < 14; ++k) {
      double c = 1.0471975511965979;
      for (int i = 0; i < k; ++i) c += 0.08726646259971647;
      out << start;
      int points = 0;
      for (double t = -w; t < w; t += 0.01) {
        out << (points++ == 0 ? "M " : "L ");
        if (axis == 1) {
          out << t << " " << -model.InverseAxis1(c, t) << " ";
        } else {
          out << model.InverseAxis0(c, t) << " " << -t << " ";
        }
      }
      // -0.700208 plus 140 steps of 0.01 is 0.699792, still below w; the next step passes it, so
      // each path has 141 points.
      EXPECT_EQ(points, 141);
      out << "\" />\n";
    }
  }
  const double x0 = model.InverseAxis0(1.5707963267948966, 0.0);
  const double y0 = model.InverseAxis1(1.5707963267948966, 0.0);
  // The double space before z matches what the writer emits.
  out << start << "M " << x0 + r << " " << -y0 << " a " << r << " " << r << " 0 1 1 " << -2 * r
      << " 0 " << r << " " << r << " 0 1 1 " << 2 * r << " 0  z\" />\n</svg>\n";
  return out.str();
}

TEST_F(CoveragePlotsTest, ContourSvgByteForByte) {
  for (uint8_t modelId : {0, 11}) {
    SCOPED_TRACE(modelId);
    // Model id 0 is zeroed (uncalibrated); model id 11 keeps its calibration.
    const BaseStationInfo base = RecordOfKind(modelId, modelId == 0);
    const BasestationPlaneModel model(base);
    const std::string path = folder_ + "/contour.svg";
    ASSERT_TRUE(WriteContourSvg(model, path));
    const std::string text = Path_ReadTextFile(path);
    EXPECT_EQ(text, ExpectedSvg(model));
    // The svg line, 29 paths of two lines each, and the closing line.
    EXPECT_EQ(LineCount(text), 60);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"612\" height=\"792\" "
              "viewBox=\"-0.700208 -0.700208 1.40042 1.40042\" preserveAspectRatio=\"true\">");
    if (modelId == 0) {
      // Uncalibrated: both axes pass straight ahead at 90 degrees, the mark sits at the centre.
      EXPECT_NE(text.find("\nM 0.00872687 -0 a 0.00872687 0.00872687 0 1 1 -0.0174537 0 "
                          "0.00872687 0.00872687 0 1 1 0.0174537 0  z\" />\n</svg>\n"),
                std::string::npos);
    }
  }
}

// A record the model cannot use still gives both files, every solved value not-a-number.
TEST_F(CoveragePlotsTest, ShortRecordWritesNotANumber) {
  BaseStationInfo base = RecordOfKind(0, false);
  // A seven-value record makes every solve not-a-number, yet both writers must still succeed.
  base.baseCalibration.resize(7);
  const BasestationPlaneModel model(base);
  ASSERT_TRUE(WriteFovCsv(model, folder_ + "/fov.csv", 0.7853981633974483));
  ASSERT_TRUE(WriteContourSvg(model, folder_ + "/contour.svg"));
  const std::string csv = Path_ReadTextFile(folder_ + "/fov.csv");
  std::istringstream rows(csv);
  std::string row;
  // Skips the header, so count covers data rows only.
  std::getline(rows, row);
  int count = 0;
  while (std::getline(rows, row)) {
    EXPECT_NE(row.find(",nan"), std::string::npos) << row;
    ++count;
  }
  EXPECT_EQ(count, 120);
  const std::string svg = Path_ReadTextFile(folder_ + "/contour.svg");
  EXPECT_EQ(LineCount(svg), 60);
  // The second coordinate is negated, the not-a-number's sign with it.
  EXPECT_NE(svg.find("d=\"\nM -0.700208 -nan L -0.690208 -nan "), std::string::npos);
}

TEST_F(CoveragePlotsTest, UnwritablePathIsReported) {
  const BaseStationInfo base = RecordOfKind(0, true);
  const BasestationPlaneModel model(base);
  for (const std::string name : {"fov.csv", "contour.svg"}) {
    SCOPED_TRACE(name);
    // The subfolder "missing" does not exist, so the write fails; stdout is captured to compare
    // the printed message.
    const std::string path = folder_ + "/missing/" + name;
    testing::internal::CaptureStdout();
    const bool written = name == "fov.csv" ? WriteFovCsv(model, path, 0.7853981633974483)
                                           : WriteContourSvg(model, path);
    EXPECT_FALSE(written);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR:  Could not write plot file ( " + path + " ): No such file or directory.\n");
  }
}

}  // namespace coverage_plots_test
}  // namespace corvan
