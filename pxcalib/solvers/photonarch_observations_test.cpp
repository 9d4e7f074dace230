/*
 * Tests the observation store's frame-to-observation path against a simulated room. FrameStream
 * turns a known base calibration, the sensor dome and a pose function into noisy frames. Each test
 * feeds them through AddFrame and checks the result codes, the chosen primary, and the solved
 * poses, hits, hit counts and facing against the room's truth. Each test builds its own store and
 * shares no state.
 */
#include "pxcalib/solvers/photonarch_observations.h"

#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "pxcalib/solvers/observation_test_support.h"
#include "testing/room/room_pose.h"

namespace corvan {
namespace photonarch_observations_test {

using observation_test::ConfigOf;
using observation_test::DomeSensors;
using observation_test::FrameStream;
using observation_test::kPeriod;
using observation_test::RecordOf;

// About three ticks of a 60 Hz sweep.
constexpr double kNoise = 20e-6;
// The small serial; set against kHighSerial it shows that primaries follow unsigned order.
constexpr uint32_t kLowSerial = 0x00000005u;
constexpr uint32_t kHighSerial = 0x80000001u;  // top bit set: sorts after every other serial

room::RoomBaseCalibration TwoRotorBase(uint32_t serial) {
  return room::KnownBaseCalibration(serial, 0);
}

// Ignores time, so every frame shows the same pose and only the noise separates them.
room::RoomPose StillPose(double) {
  return room::PoseFromAxisAngle({0.1, -0.15, 0.3}, {0.1, 0.05, -2.0});
}

// Slow drift and turn, as a hand-held device moves between observations.
room::RoomPose MovingPose(double t) {
  // s is 0 at t = 1.0, the streams' start, so the pose starts at StillPose's values and drifts
  // linearly, e.g. by 0.15 m in x per second.
  const double s = t - 1.0;
  return room::PoseFromAxisAngle({0.1 + 0.2 * s, -0.15, 0.3 + 0.3 * s},
                                 {0.1 + 0.15 * s, 0.05 - 0.05 * s, -2.0 + 0.1 * s});
}

// Where the second base sees the device: primary-base coordinates into its own frame.
const room::RoomPose kRelation = room::PoseFromAxisAngle({0.0, 0.3, 0.0}, {0.5, 0.0, -0.1});

// Reads a stored pose block (translation, then angle-axis) as a room pose for the error measures.
room::RoomPose FromBlock(const std::array<double, 6>& pose) {
  return room::FromTranslationAngleAxis(pose);
}

// The pose solver's accuracy for 20 microradians of noise on a 6 cm dome at 2 m: about 1 mm and
// 2 mrad at worst, so these bounds leave a margin of two.
void ExpectNear(const room::RoomPose& truth, const std::array<double, 6>& solved, double mm,
                double mrad) {
  const room::RoomPose got = FromBlock(solved);
  EXPECT_LT(room::PositionErrorMm(truth, got), mm);
  EXPECT_LT(room::AngleErrorMrad(truth, got), mrad);
}

TEST(UpdateResultToString, NamesEveryResult) {
  const char* kNames[] = {
      "UpdateOkay",  "NotFromPrimaryBase", "NoBaseConfig",          "InsufficientHits",
      "SolveFailed", "NotDifferentEnough", "IncorrectNumberOfBases"};
  // Codes 0 to 6 map to their names by index; 7 and -1 probe both sides of the range.
  for (int32_t code = 0; code < 7; ++code) EXPECT_EQ(UpdateResultToString(code), kNames[code]);
  EXPECT_EQ(UpdateResultToString(7), "ERROR:UnknownResultCode");
  EXPECT_EQ(UpdateResultToString(-1), "ERROR:UnknownResultCode");
}

TEST(PhotonarchObservations, EmptyStoreQueries) {
  CPhotonarchObservations store(ConfigOf(DomeSensors()));
  EXPECT_EQ(store.sensorModel->positions.size(), 20u);
  // Without a primary, the store answers with its shared table of 32 zeros.
  EXPECT_EQ(store.GetSensorHitCounts(), std::vector<int32_t>(32, 0));
  EXPECT_EQ(store.GetObservationCount(), 0u);
  DoublePose pose;
  EXPECT_FALSE(store.GetObservationPose(&pose, 0));
  // Pre-filled so the test sees that a failed query still clears the vector.
  std::vector<SensorAngles> hits = {{1, {0, 0}}};
  EXPECT_FALSE(store.GetObservationHits(&hits, 0, false));
  EXPECT_TRUE(hits.empty());
  BaseStationInfo info;
  EXPECT_FALSE(store.GetPrimaryBaseConfig(&info));
  EXPECT_EQ(store.GetBaseConfig(kLowSerial), nullptr);
}

TEST(PhotonarchObservations, FramesWithoutAValidBaseAreStoredNowhere) {
  const auto sensors = DomeSensors();
  CPhotonarchObservations store(ConfigOf(sensors));
  FrameStream stream(TwoRotorBase(kLowSerial), sensors, StillPose, 1.0, 0.0, 1);
  OpticalFrame frame = stream.Next();
  const size_t samples = frame.samples.size();
  ASSERT_GT(samples, 10u);

  // The frame is filtered before the missing record is found, so rawSampleCount already holds the
  // frame's size.
  EXPECT_EQ(store.AddFrame(frame), NoBaseConfig);  // no record
  EXPECT_EQ(store.rawSampleCount, static_cast<int32_t>(samples));
  BaseStationInfo invalid = RecordOf(TwoRotorBase(kLowSerial));
  invalid.valid = false;
  // True because the record is created; marked invalid, it is hidden from GetBaseConfig and
  // receives no frames.
  EXPECT_TRUE(store.SetBaseConfig(invalid));
  EXPECT_EQ(store.GetBaseConfig(kLowSerial), nullptr);
  EXPECT_EQ(store.AddFrame(frame), NoBaseConfig);
  EXPECT_EQ(store.bases[kLowSerial].history.size(), 0u);

  // False because the record exists; it is only overwritten, now valid.
  EXPECT_FALSE(store.SetBaseConfig(RecordOf(TwoRotorBase(kLowSerial))));
  frame.serial_number = 0;
  EXPECT_EQ(store.AddFrame(frame), NoBaseConfig);
  // Serial 0 is rejected before counting and AddFrame zeroed the count, so it reads 0 despite the
  // samples.
  EXPECT_EQ(store.rawSampleCount, 0);
  EXPECT_EQ(store.bases[kLowSerial].history.size(), 0u);
}

// A still device seen by one base: too few frames first, then one observation at the room's
// pose, then nothing new while it does not move.
TEST(PhotonarchObservations, StillDeviceGivesOneObservationAtTheTruePose) {
  const auto sensors = DomeSensors();
  CPhotonarchObservations store(ConfigOf(sensors));
  const room::RoomBaseCalibration base = TwoRotorBase(kLowSerial);
  store.SetBaseConfig(RecordOf(base));
  FrameStream stream(base, sensors, StillPose, 1.0, kNoise, 2);
  std::vector<ObservationUpdateResult> results;
  for (int i = 0; i < 40; ++i) results.push_back(store.AddFrame(stream.Next()));
  // Three frames or fewer give no samples.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i], InsufficientHits) << i;
  int accepted = 0;
  // After the one acceptance, each frame is refused by the interval test or by Moved, since 20
  // µrad of noise stays far below the 873 µrad threshold.
  for (size_t i = 3; i < results.size(); ++i) {
    if (results[i] == UpdateOkay) {
      ++accepted;
    } else {
      EXPECT_EQ(results[i], NotDifferentEnough) << i;
    }
  }
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(store.primaryBaseSerial, kLowSerial);
  ASSERT_EQ(store.GetObservationCount(), 1u);
  // Once the primary is chosen, its frames set updateInterval from their nominal period.
  EXPECT_EQ(store.updateInterval, kPeriod);

  const PoseObservation& observation = store.bases[kLowSerial].observations[0];
  ExpectNear(StillPose(0), observation.pose, 2.5, 6.0);
  DoublePose pose;
  ASSERT_TRUE(store.GetObservationPose(&pose, 0));
  EXPECT_FALSE(store.GetObservationPose(&pose, 1));
  // A null output is refused even for a valid index.
  EXPECT_FALSE(store.GetObservationPose(nullptr, 0));
  EXPECT_NEAR(pose.p[2], -2.0, 0.003);

  const auto truth = room::VisibleSweeps(base, StillPose(0), sensors);
  std::vector<SensorAngles> hits;
  ASSERT_TRUE(store.GetObservationHits(&hits, 0, false));
  // Hits come out in the room's sweep order, one per visible sensor, each counted once by the
  // single observation.
  ASSERT_EQ(hits.size(), truth.size());
  for (size_t k = 0; k < hits.size(); ++k) {
    EXPECT_EQ(hits[k].sensorId, static_cast<int32_t>(truth[k].sensor));
    EXPECT_NEAR(hits[k].angle[0], truth[k].angle_rad[0], 1e-3);
    EXPECT_NEAR(hits[k].angle[1], truth[k].angle_rad[1], 1e-3);
    EXPECT_EQ(store.GetSensorHitCounts()[hits[k].sensorId], 1);
  }

  // Facing against the room's own cosines, at the solved pose.
  std::map<int32_t, double> facing;
  ASSERT_TRUE(store.ComputeSensorFacing(&facing, observation));
  ASSERT_EQ(facing.size(), truth.size());
  for (const room::SensorSweep& sweep : truth) {
    EXPECT_NEAR(facing[static_cast<int32_t>(sweep.sensor)], sweep.facing, 0.01);
  }
  std::vector<SensorAngles> facing_hits;
  ASSERT_TRUE(store.GetObservationHits(&facing_hits, 0, true));
  EXPECT_EQ(facing_hits.size(), hits.size());  // the room only lists sensors that face it
}

// Two bases watching a moving device: both get an observation per update, at the room's poses,
// and the primary is the smaller serial compared unsigned.
TEST(PhotonarchObservations, TwoBasesFollowAMovingDevice) {
  const auto sensors = DomeSensors();
  CPhotonarchObservations store(ConfigOf(sensors));
  store.expectedBaseCount = 2;
  const room::RoomBaseCalibration low = TwoRotorBase(kLowSerial);
  const room::RoomBaseCalibration high = TwoRotorBase(kHighSerial);
  // Registered high first, yet the primary must be kLowSerial: the map's serial order decides, not
  // the insertion order.
  store.SetBaseConfig(RecordOf(high));
  store.SetBaseConfig(RecordOf(low));
  // The second base sees each sensor point p as relation(p): give it the device pose whose
  // transform is relation ∘ pose by moving the sensors, not the pose.
  auto in_high = [](double t) {
    const room::RoomPose p = MovingPose(t);
    room::RoomPose out;
    // q = qr * qp, t = Rr tp + tr
    const auto& a = kRelation.quaternion;
    const auto& b = p.quaternion;
    out.quaternion = {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
                      a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
                      a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
                      a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
    out.position = room::TransformPoint(kRelation, p.position);
    return out;
  };
  FrameStream a(low, sensors, MovingPose, 1.0, kNoise, 3);
  // Stream b starts a fifth of a period later, so the common update time has to be estimated
  // across offset histories.
  FrameStream b(high, sensors, in_high, 1.0 + kPeriod / 5, kNoise, 4);
  int accepted = 0;
  for (int i = 0; i < 120; ++i) {
    for (FrameStream* stream : {&a, &b}) {
      const ObservationUpdateResult r = store.AddFrame(stream->Next());
      // IncorrectNumberOfBases appears while only one history has frames, and InsufficientHits
      // while histories are still too short.
      EXPECT_TRUE(r == UpdateOkay || r == NotDifferentEnough || r == InsufficientHits ||
                  r == IncorrectNumberOfBases)
          << UpdateResultToString(r);
      if (r == UpdateOkay) ++accepted;
    }
  }
  EXPECT_GT(accepted, 40);
  EXPECT_EQ(store.primaryBaseSerial, kLowSerial);
  const auto& first = store.bases[kLowSerial].observations;
  const auto& second = store.bases[kHighSerial].observations;
  // Each accepted update appends to both bases, so both lists hold exactly the accepted count.
  ASSERT_EQ(first.size(), static_cast<size_t>(accepted));
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(i);
    // Both bases are solved at one common time, so their observation times agree to 0.1 ms.
    EXPECT_LT(std::fabs(first[i].time - second[i].time), 1e-4);
    if (i > 0) {
      // The interval test keeps updates at least 0.9 of a period apart.
      EXPECT_GE(first[i].time - first[i - 1].time, 0.9 * kPeriod - 1e-4);
    }
    ExpectNear(MovingPose(first[i].time), first[i].pose, 2.5, 6.0);
    ExpectNear(in_high(second[i].time), second[i].pose, 2.5, 6.0);
  }
  // No sensor may be counted more often than there are primary observations.
  for (int32_t count : store.GetSensorHitCounts()) EXPECT_LE(count, accepted);
}

TEST(PhotonarchObservations, BaseCountsThatDoNotMatchAreRefused) {
  const auto sensors = DomeSensors();
  {
    SCOPED_TRACE("two expected, one seen");
    CPhotonarchObservations store(ConfigOf(sensors));
    store.expectedBaseCount = 2;
    store.SetBaseConfig(RecordOf(TwoRotorBase(kLowSerial)));
    FrameStream a(TwoRotorBase(kLowSerial), sensors, MovingPose, 1.0, kNoise, 5);
    // With two bases expected and one history, EstimateUpdateTime finds a single time and refuses
    // every frame before any solve.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(store.AddFrame(a.Next()), IncorrectNumberOfBases);
  }
  {
    SCOPED_TRACE("two expected, three with records");
    CPhotonarchObservations store(ConfigOf(sensors));
    store.expectedBaseCount = 2;
    std::vector<FrameStream> streams;
    int n = 0;
    for (uint32_t serial : {1u, 2u, 3u}) {
      store.SetBaseConfig(RecordOf(TwoRotorBase(serial)));
      // Start times 3 ms apart and seeds 10 to 12 make three distinct streams.
      streams.emplace_back(TwoRotorBase(serial), sensors, MovingPose, 1.0 + 0.003 * n, kNoise,
                           10 + n);
      ++n;
    }
    for (int i = 0; i < 30; ++i) {
      for (FrameStream& s : streams) {
        const ObservationUpdateResult r = store.AddFrame(s.Next());
        // Three taking-part bases never match the two expected; early frames fail first on too few
        // hits.
        EXPECT_TRUE(r == IncorrectNumberOfBases || r == InsufficientHits) << r;
      }
    }
    // No update is ever accepted, so no primary is chosen.
    EXPECT_EQ(store.primaryBaseSerial, 0u);
  }
}

TEST(PhotonarchObservations, SingleBaseStoreKeepsOtherBasesFramesWithoutUpdating) {
  const auto sensors = DomeSensors();
  CPhotonarchObservations store(ConfigOf(sensors));
  store.SetBaseConfig(RecordOf(TwoRotorBase(kLowSerial)));
  store.SetBaseConfig(RecordOf(TwoRotorBase(kHighSerial)));
  FrameStream a(TwoRotorBase(kLowSerial), sensors, MovingPose, 1.0, kNoise, 6);
  FrameStream b(TwoRotorBase(kHighSerial), sensors, MovingPose, 1.0, kNoise, 7);
  // Before a primary every base with a record takes part, frames or not.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(store.AddFrame(a.Next()), InsufficientHits);
  // Erasing the frameless base leaves low alone, so the next frame is accepted and low becomes
  // primary.
  store.bases.erase(kHighSerial);
  EXPECT_EQ(store.AddFrame(a.Next()), UpdateOkay);
  EXPECT_EQ(store.primaryBaseSerial, kLowSerial);
  store.SetBaseConfig(RecordOf(TwoRotorBase(kHighSerial)));
  // The re-added serial gets a fresh record whose history starts empty.
  const size_t before = store.bases[kHighSerial].history.size();
  // Once a primary exists, a single-base store keeps the other base's frame in its history but
  // refuses to update.
  EXPECT_EQ(store.AddFrame(b.Next()), NotFromPrimaryBase);
  EXPECT_EQ(store.bases[kHighSerial].history.size(), before + 1);
  EXPECT_TRUE(store.bases[kHighSerial].observations.empty());

  store.ClearBases();
  EXPECT_TRUE(store.bases.empty());
  EXPECT_EQ(store.primaryBaseSerial, 0u);
  // ClearBases leaves lastUpdateTime from the accepted update in place.
  EXPECT_GT(store.lastUpdateTime, 0.0);
}

}  // namespace photonarch_observations_test
}  // namespace corvan
