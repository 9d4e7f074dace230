/*
 * Tests RunBaseCalCompare against an independent sweep-angle model from the room test support.
 * Identical records must give a zero report, and perturbed records a residual that the room model
 * confirms. A failing model and wrong-sized records must return false and leave *rms untouched.
 * The room model re-evaluates the comparison on its own copy of the sampler's cloud, so agreement
 * to 1e-9 needs the same points and the same motion convention. Standard output is captured, and
 * ReportOf keeps the lines from the report's first line on.
 */
#include "pxcalib/solvers/base_cal_compare.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "testing/config/room_records.h"
#include "testing/room/sweep_model.h"

namespace corvan {
namespace base_cal_compare_test {

// The comparison's point cloud, drawn here from its description.
std::vector<room::Vec3> SampleCloud() {
  // Must stay in step with the solver's sampler: engine seed 1, two outputs per variate, draws in
  // x, y, z order and the same acceptance tests. Any drift changes the cloud and breaks the 1e-9
  // agreement.
  std::mt19937 engine(1);
  auto uniform = [&engine] {
    const double g1 = engine();
    const double g2 = engine();
    return (g1 + g2 * 4294967296.0) / 18446744073709551616.0;
  };
  const double pi = 3.141592653589793;
  std::vector<room::Vec3> cloud;
  while (cloud.size() < 10000) {
    const double x = 10 * uniform() - 5, y = 10 * uniform() - 5, z = 5 * uniform() - 5;
    const double ax = std::atan2(-z, x), ay = std::atan2(-z, y);
    if (x * x + y * y + z * z > 25 || ax < pi / 6 || ax > 5 * pi / 6 || ay < pi / 6 ||
        ay > 5 * pi / 6) {
      continue;
    }
    cloud.push_back({x, y, z});
  }
  return cloud;
}

// Brings a difference into [-pi, pi) with a single step, which is enough while |d| < 3pi; for
// example, 3.5 becomes 3.5 − 2pi ≈ -2.783, and exactly -pi stays as it is.
double Wrap(double d) {
  const double pi = 3.141592653589793;
  if (d >= pi) d -= 2 * pi;
  if (d < -pi) d += 2 * pi;
  return d;
}

// RMS angle difference by the room's own model, B seen through the alignment.
double RoomRms(const room::RoomBaseCalibration& a, const room::RoomBaseCalibration& b,
               const BaseCalAlignment& alignment) {
  const double* r = alignment.rotation;
  // theta is the rotation angle; at zero the axis is undefined, so the point is left unrotated
  // instead of dividing by zero.
  const double theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  double sum = 0;
  int count = 0;
  for (const room::Vec3& p : SampleCloud()) {
    room::Vec3 q = p;
    if (theta > 0) {
      const double k[3] = {r[0] / theta, r[1] / theta, r[2] / theta};
      const double c = std::cos(theta), s = std::sin(theta);
      const double kp = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
      const double cross[3] = {k[1] * p[2] - k[2] * p[1], k[2] * p[0] - k[0] * p[2],
                               k[0] * p[1] - k[1] * p[0]};
      // Rodrigues' rotation p cos θ + (k × p) sin θ + k (k·p)(1 − cos θ), applied before the
      // translation as the solver's cost does.
      for (int i = 0; i < 3; ++i) q[i] = p[i] * c + cross[i] * s + k[i] * kp * (1 - c);
    }
    for (int i = 0; i < 3; ++i) q[i] += alignment.translation[i];
    std::array<double, 2> angles_a, angles_b;
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void,
    // and this one returns the RMS.
    EXPECT_TRUE(room::ModelSweepAngles(a.kind(), p, a.baseCalibration, &angles_a));
    EXPECT_TRUE(room::ModelSweepAngles(b.kind(), q, b.baseCalibration, &angles_b));
    for (int axis = 0; axis < 2; ++axis) {
      const double d = Wrap(angles_b[axis] - angles_a[axis]);
      sum += d * d;
      ++count;
    }
  }
  // count is two per point, 20000, matching the solver's residual count, so the two RMS values are
  // on the same footing.
  return std::sqrt(sum / count);
}

// The report after the solver's progress lines.
std::string ReportOf(const std::string& out) {
  const size_t at = out.find("solved, final cost (RMSE) = ");
  return at == std::string::npos ? out : out.substr(at);
}

TEST(BaseCalCompare, SameCalibrationReportsZero) {
  const BaseStationInfo base = room_records::RecordOf(room::KnownBaseCalibration(0x1234ABCD, 1));
  double rms = -1;
  BaseCalAlignment alignment;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(RunBaseCalCompare(base, base, &rms, &alignment));
  const std::string report = ReportOf(::testing::internal::GetCapturedStdout());
  // Identical records give zero residuals at the zero start, so the solve stops after one
  // iteration with a cost of exactly 0.
  EXPECT_EQ(rms, 0.0);
  // 0/0 prints as "nan" or "-nan" depending on the sign the division leaves.
  std::string normalised = report;
  // Erases only the '-' at each match, turning every "-nan" into "nan".
  for (size_t at; (at = normalised.find("-nan")) != std::string::npos;) normalised.erase(at, 1);
  EXPECT_EQ(normalised,
            "solved, final cost (RMSE) = 0.000000\n"
            "Ceres Solver Report: Iterations: 1, Initial cost: 0.000000e+00, Final cost: "
            "0.000000e+00, Termination: CONVERGENCE\n"
            "\n"
            "Aligning Translation (meters):  0.000000  0.000000  0.000000\n"
            "\n"
            "Aligning Rotation:  0.000000 degrees around (  nan  nan  nan  )\n");
}

TEST(BaseCalCompare, DifferentCalibrationsMatchTheRoomModel) {
  struct Case {
    const char* name;
    uint8_t model_a, model_b;
  };
  const Case cases[] = {{"two-rotor", 1, 1}, {"single-rotor", 8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const room::RoomBaseCalibration a = room::KnownBaseCalibration(0x100, c.model_a);
    room::RoomBaseCalibration b = room::KnownBaseCalibration(0x200, c.model_b);
    // Small changes to phase, tilt and curve that the rigid motion does not fully absorb, so rms
    // must stay above zero yet fall below the unaligned value.
    b.value(0, room::kPhase) += 0.004;
    b.value(1, room::kTilt) -= 0.002;
    b.value(0, room::kCurve) += 0.001;
    double rms = -1;
    BaseCalAlignment alignment;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(RunBaseCalCompare(room_records::RecordOf(a), room_records::RecordOf(b), &rms, &alignment));
    const std::string first = ReportOf(::testing::internal::GetCapturedStdout());
    // The independent model agrees on what is left after the alignment, and the alignment
    // leaves less than doing nothing would.
    EXPECT_NEAR(rms, RoomRms(a, b, alignment), 1e-9);
    EXPECT_LT(rms, RoomRms(a, b, BaseCalAlignment()));
    EXPECT_GT(rms, 0.0);
    EXPECT_NE(first.find(", Termination: CONVERGENCE\n\nAligning Translation (meters):  "),
              std::string::npos)
        << first;
    char expected_head[64];
    snprintf(expected_head, sizeof expected_head, "solved, final cost (RMSE) = %f\n", rms);
    // rfind from position 0 is a starts-with test: the head printed with %f must show the returned
    // rms.
    EXPECT_EQ(first.rfind(expected_head, 0), 0u) << first;

    // The same cloud every run: identical report.
    double again = -1;
    ::testing::internal::CaptureStdout();
    // A second run with a null alignment must print the same report and return a bit-identical
    // rms, which holds only because the cloud and the solve repeat.
    ASSERT_TRUE(RunBaseCalCompare(room_records::RecordOf(a), room_records::RecordOf(b), &again, nullptr));
    EXPECT_EQ(ReportOf(::testing::internal::GetCapturedStdout()), first);
    EXPECT_EQ(again, rms);
  }
}

TEST(BaseCalCompare, FailingModelDoesNotConverge) {
  room::RoomBaseCalibration a = room::KnownBaseCalibration(0x300, 8);
  // A light plane tilted this far misses points at the edge of the cloud.
  a.value(0, room::kTilt) = 1.2;
  double rms = 42;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(RunBaseCalCompare(room_records::RecordOf(a), room_records::RecordOf(a), &rms));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR:  Did not converge.\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("solved"), std::string::npos);
  // *rms still holds 42, showing that a failed solve leaves it untouched.
  EXPECT_EQ(rms, 42);
}

TEST(BaseCalCompare, RefusesRecordsWithoutFourteenValues) {
  const BaseStationInfo good = room_records::RecordOf(room::KnownBaseCalibration(0xAB, 1));
  // A default record holds no values and prints serial 0 as 00000000 through %08X; longer holds
  // 15.
  BaseStationInfo empty;
  BaseStationInfo longer = good;
  longer.baseCalibration.push_back(0.0);
  struct Case {
    const char* name;
    const BaseStationInfo* a;
    const BaseStationInfo* b;
    const char* message;
  };
  const Case cases[] = {
      {"A empty", &empty, &good,
       "ERROR:  Basestation 00000000 holds 0 calibration values, 14 are needed.\n"},
      {"B long", &good, &longer,
       "ERROR:  Basestation 000000AB holds 15 calibration values, 14 are needed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double rms = 7;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(RunBaseCalCompare(*c.a, *c.b, &rms));
    // The whole output is the single error line, which shows that the size check comes before any
    // sampling or solving.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(rms, 7);
  }
}

}  // namespace base_cal_compare_test
}  // namespace corvan
