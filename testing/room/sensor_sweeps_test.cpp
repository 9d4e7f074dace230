/*
 * Follows the ground-truth path from pose to pulses. It checks the sphere layout, the three
 * reasons VisibleSweeps leaves a sensor out, the turn into the base frame, the spread and
 * repeatability of AddAngleNoise, and the rounding in CrossingOffsetTicks. It ends by feeding the
 * views to GeneratePulses and checking that every hit lands where its angle puts it.
 */
#include "testing/room/sensor_sweeps.h"

#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "testing/room/pulse_generator.h"

namespace corvan {
namespace room {
namespace sensor_sweeps_test {

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = kPi / 180;

// Every sensor gets id 3, a value that is not 0, so the tests can see the id carried into the
// sweep.
RoomSensor SensorAt(const Vec3& position, const Vec3& normal) {
  RoomSensor sensor;
  sensor.id = 3;
  sensor.position = position;
  sensor.normal = normal;
  return sensor;
}

TEST(SensorSweeps, SpreadsSensorsEvenlyOverASphere) {
  const std::vector<RoomSensor> sensors = SensorsOnSphere(24, 0.05);
  ASSERT_EQ(sensors.size(), 24u);
  Vec3 sum = {0, 0, 0};
  for (size_t i = 0; i < sensors.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sensors[i].id, i);
    EXPECT_NEAR(Norm(sensors[i].normal), 1.0, 1e-12);
    EXPECT_NEAR(Norm(sensors[i].position), 0.05, 1e-12);
    // On a sphere the position is the radius times the normal, so their dot product equals the
    // radius exactly when the normal points outwards.
    EXPECT_NEAR(Dot(sensors[i].position, sensors[i].normal), 0.05, 1e-12);  // facing outwards
    for (int k = 0; k < 3; ++k) sum[k] += sensors[i].normal[k];
  }
  EXPECT_LT(Norm(sum), 0.5);  // balanced: no side of the device favoured
}

// The device 2 m straight ahead of the base; one sensor at its origin, the normal leaning away
// from the base by the given angle about x.
TEST(SensorSweeps, SeesASensorWhoseNormalFacesTheBaseWithinTheCone) {
  struct Case {
    const char* name;
    double lean_deg;
    bool seen;
  };
  // The cone is cos > 0.5, strictly. At 59 degrees the cosine is about 0.515 and the sensor is
  // seen; at 61 degrees it is about 0.485 and it is not.
  const Case kCases[] = {
      {"facing the base", 0, true}, {"59 degrees off", 59, true}, {"61 degrees off", 61, false},
      {"side on", 90, false},       {"facing away", 180, false},
  };
  const RoomBaseCalibration base = KnownBaseCalibration(0x1234, 1);
  // With no rotation the sensor sits at (0, 0, -2) in the base frame, and the direction back to
  // the base is +z. So the facing equals the normal's z component, cos(lean).
  const RoomPose pose = PoseFromAxisAngle({0, 0, 0}, {0, 0, -2});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const double lean = c.lean_deg * kDegree;
    const RoomSensor sensor = SensorAt({0, 0, 0}, {0, std::sin(lean), std::cos(lean)});
    const std::vector<SensorSweep> sweeps = VisibleSweeps(base, pose, {sensor});
    ASSERT_EQ(sweeps.size(), c.seen ? 1u : 0u);
    if (c.seen) {
      EXPECT_NEAR(sweeps[0].facing, std::cos(lean), 1e-12);
    }
  }
}

TEST(SensorSweeps, TurnsTheSensorIntoTheBaseFrameBeforeProjecting) {
  const RoomBaseCalibration base = KnownBaseCalibration(0x1234, 11);
  // Half a turn about x: the device's -z normal comes to face the base at the origin.
  const RoomPose pose = PoseFromAxisAngle({kPi, 0, 0}, {0.2, 0.1, -1.8});
  const std::vector<SensorSweep> sweeps =
      VisibleSweeps(base, pose, {SensorAt({0.01, 0.02, 0.03}, {0, 0, -1})});
  ASSERT_EQ(sweeps.size(), 1u);
  EXPECT_EQ(sweeps[0].sensor, 3u);
  // Half a turn about x maps (0.01, 0.02, 0.03) to (0.01, -0.02, -0.03). Adding the translation
  // gives (0.21, 0.08, -1.83), and the -z normal turns to +z, towards the base.
  const Vec3 expected_point = {0.21, 0.08, -1.83};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(sweeps[0].base_point[i], expected_point[i], 1e-12);
  std::array<double, 2> expected = {0, 0};
  // Model 11 maps to kind 4. Comparing against the model at the turned point shows the angles come
  // from the base-frame position.
  ASSERT_TRUE(ModelSweepAngles(4, expected_point, base.baseCalibration, &expected));
  EXPECT_NEAR(sweeps[0].angle_rad[0], expected[0], 1e-12);
  EXPECT_NEAR(sweeps[0].angle_rad[1], expected[1], 1e-12);
}

TEST(SensorSweeps, LeavesOutSensorsTheSweepsCannotReport) {
  struct Case {
    const char* name;
    uint8_t model_id;
    double axis0_phase;
    Vec3 device_position;
  };
  const Case kCases[] = {
      {"behind the base", 1, 0, {0, 0, 2}},
      {"above the single rotor's planes", 7, 0, {0, 3, -1}},
      // Two rotors: axis 0 crossed at pi + 0.04, when the other rotor sweeps; then at -0.04.
      {"past the two rotors' half period", 1, -0.05, {-1, 0, -0.01}},
      {"before the sync", 1, 0.05, {1, 0, -0.01}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Only the model id and the axis-0 phase are set, so each case isolates one reason for
    // rejection. Model 1 is the two-rotor kind and 7 a single rotor.
    RoomBaseCalibration base;
    base.modelId = c.model_id;
    base.value(0, kPhase) = c.axis0_phase;
    const Vec3& p = c.device_position;
    // The normal points straight at the base, so the facing test always passes and only the
    // position decides.
    const Vec3 towards_base = {-p[0] / Norm(p), -p[1] / Norm(p), -p[2] / Norm(p)};
    const std::vector<RoomSensor> sensor = {SensorAt({0, 0, 0}, towards_base)};
    EXPECT_TRUE(VisibleSweeps(base, PoseFromAxisAngle({0, 0, 0}, p), sensor).empty());
    // The same sensor straight ahead is seen: only where it is keeps it out.
    EXPECT_EQ(VisibleSweeps(base, PoseFromAxisAngle({0, 0, 0}, {0, 0, -2}),
                            {SensorAt({0, 0, 0}, {0, 0, 1})})
                  .size(),
              1u);
  }
}

TEST(SensorSweeps, NoiseIsGaussianOfTheGivenSpreadAndRepeatsForASeed) {
  const RoomBaseCalibration base = KnownBaseCalibration(0x1234, 13);
  const std::vector<SensorSweep> clean = VisibleSweeps(
      base, PoseFromAxisAngle({0.2, 0.1, 0}, {0.1, 0.05, -2}), SensorsOnSphere(48, 0.06));
  // Of 48 sensors, at least 8 must be visible. Over 500 rounds that gives at least 8000 draws for
  // the statistics below.
  ASSERT_GE(clean.size(), 8u);

  std::vector<SensorSweep> unchanged = clean;
  std::mt19937 rng(1);
  AddAngleNoise(0.0, &rng, &unchanged);
  EXPECT_EQ(unchanged[0].angle_rad, clean[0].angle_rad);

  const double sigma = 20e-6;
  double sum = 0, sum_squares = 0;
  int n = 0;
  // Two generators with the same seed, given the same calls, must produce identical angles.
  // Because each generator keeps its state across rounds, every round draws fresh values.
  std::mt19937 first(42), second(42);
  for (int round = 0; round < 500; ++round) {
    std::vector<SensorSweep> noisy = clean, again = clean;
    AddAngleNoise(sigma, &first, &noisy);
    AddAngleNoise(sigma, &second, &again);
    for (size_t i = 0; i < clean.size(); ++i) {
      EXPECT_EQ(noisy[i].angle_rad, again[i].angle_rad);
      for (int axis = 0; axis < 2; ++axis) {
        const double d = noisy[i].angle_rad[axis] - clean[i].angle_rad[axis];
        sum += d;
        sum_squares += d * d;
        ++n;
      }
    }
  }
  // At least 8000 draws: the mean lies within 4 standard errors, the spread within 5 %.
  EXPECT_LT(std::fabs(sum / n), 4 * sigma / std::sqrt(n));
  EXPECT_NEAR(std::sqrt(sum_squares / n), sigma, 0.05 * sigma);
}

TEST(SensorSweeps, CrossingOffsetIsTheAngleAsAShareOfThePeriod) {
  EXPECT_EQ(CrossingOffsetTicks(0, kRotorPeriodTicks), 0);
  // A quarter turn of 800000 is 200000. Two thirds of pi gives 266666.67, which rounds up, and pi
  // on a 1000-tick period is half of it.
  EXPECT_EQ(CrossingOffsetTicks(kPi / 2, kRotorPeriodTicks), 200000);
  EXPECT_EQ(CrossingOffsetTicks(2 * kPi / 3, kRotorPeriodTicks), 266667);
  EXPECT_EQ(CrossingOffsetTicks(kPi, 1000), 500);
}

// From a pose to pulses: every hit of the generated stream lies where its angle says.
TEST(SensorSweeps, ViewsDriveThePulseGeneratorAtTheModelsAngles) {
  struct Case {
    uint8_t model_id;
    RoomBaseStation station;
  };
  // Model 1 maps to the two-rotor kind and 14 to kind 5, a single rotor, each paired with a
  // station of the matching kind.
  const Case kCases[] = {{1, TwoRotorBase()}, {14, SingleRotorBase()}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.model_id));
    const RoomBaseCalibration base = KnownBaseCalibration(0x5eed, c.model_id);
    const std::vector<SensorSweep> sweeps = VisibleSweeps(
        base, PoseFromAxisAngle({0.1, -0.3, 0.2}, {-0.2, 0.3, -2.5}), SensorsOnSphere(20, 0.07));
    ASSERT_GE(sweeps.size(), 4u);
    std::map<uint32_t, std::array<double, 2>> angle_of;
    for (const SensorSweep& s : sweeps) angle_of[s.sensor] = s.angle_rad;

    RoomScene scene;
    scene.bases.push_back(c.station);
    scene.views = ViewsFromSweeps(0, sweeps);
    ASSERT_EQ(CheckScene(scene), "");
    const PulseStream stream =
        GeneratePulses(scene, kEarliestStreamTicks, kEarliestStreamTicks + kRotorPeriodTicks);
    int hits = 0;
    for (size_t i = 0; i < stream.pulses.size(); ++i) {
      const PulseTruth& truth = stream.truth[i];
      if (truth.kind != PulseKind::kSweepHit) continue;
      SCOPED_TRACE(truth.sensor);
      ++hits;
      const double angle = angle_of.at(truth.sensor)[truth.axis];
      EXPECT_EQ(truth.angle_rad, angle);
      // The pulse start plus half the nominal hit width recovers the crossing, since the latency
      // only lengthens the pulse's end. The hit jitter defaults to 0, which leaves only tick
      // rounding inside the 1-tick tolerance.
      const int64_t crossing =
          stream.pulses[i].start_ticks + scene.device.sweep_hit_width_ticks / 2;
      EXPECT_NEAR(static_cast<double>(crossing - stream.syncs[truth.sync].start_ticks),
                  static_cast<double>(CrossingOffsetTicks(angle, kRotorPeriodTicks)), 1.0);
    }
    EXPECT_EQ(hits, static_cast<int>(2 * sweeps.size()));
  }
}

}  // namespace sensor_sweeps_test
}  // namespace room
}  // namespace corvan
