#pragma once

// Test-only: a device turned about a known axis in front of a base, as a robot arm or a
// motorised fixture turns it for the circle tests.

#include <cstdint>
#include <random>
#include <vector>

#include <Eigen/Geometry>

#include "pxcalib/solvers/observation_test_support.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "testing/room/room_pose.h"
#include "testing/room/sensor_sweeps.h"
#include "testing/room/sweep_model.h"

namespace corvan {
namespace circle_test {

inline Eigen::Vector3d E(const Vec3d& v) { return {v[0], v[1], v[2]}; }

// The circle the device's origin travels, and the device's own turn on the arm.
struct CircleTruth {
  Vec3d centre;
  double radius;
  Vec3d normal;
  Vec3d mount;  // angle-axis
};

// `count` observations evenly over 2.4 rad of the arc: the room's sweep angles of the sensors
// that face `base` with Gaussian noise, at most maxHits each, and in place of solved poses the
// true poses with noise of their own (4 mm, 2 mrad), so that an estimate from them is
// millimetres off.
inline CPhotonarchObservations CaptureArc(const room::RoomBaseCalibration& base,
                                          const std::vector<room::RoomSensor>& sensors,
                                          const CircleTruth& circle, int count, uint32_t seed,
                                          double noise, int maxHits = 100) {
  CPhotonarchObservations store(observation_test::ConfigOf(sensors));
  store.SetBaseConfig(observation_test::RecordOf(base));
  store.primaryBaseSerial = base.serialNumber;
  std::mt19937 rng(seed);
  std::normal_distribution<double> position_noise(0.0, 0.004);
  std::normal_distribution<double> angle_noise(0.0, 0.002);
  const Eigen::Quaterniond frame =
      Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), E(circle.normal));
  const Eigen::Vector3d mount_axis = E(circle.mount);
  const Eigen::Quaterniond mount(Eigen::AngleAxisd(mount_axis.norm(), mount_axis.normalized()));
  for (int i = 0; i < count; ++i) {
    const double theta = -1.2 + 2.4 * i / (count - 1);
    const Eigen::Quaterniond arc(Eigen::AngleAxisd(theta, Eigen::Vector3d::UnitZ()));
    const Eigen::Quaterniond q = frame * arc * mount;
    const Eigen::Vector3d t =
        E(circle.centre) + frame * (arc * Eigen::Vector3d(circle.radius, 0, 0));
    const room::RoomPose pose = {{q.x(), q.y(), q.z(), q.w()}, {t[0], t[1], t[2]}};
    auto sweeps = room::VisibleSweeps(base, pose, sensors);
    room::AddAngleNoise(noise, &rng, &sweeps);
    PoseObservation observation;
    observation.time = 1.0 + 0.1 * i;
    for (const room::SensorSweep& sweep : sweeps) {
      if (static_cast<int>(observation.hits.size()) >= maxHits) break;
      observation.hits.push_back({static_cast<int32_t>(sweep.sensor), sweep.angle_rad});
    }
    const Eigen::Quaterniond jitter(Eigen::AngleAxisd(
        angle_noise(rng), Eigen::Vector3d(angle_noise(rng), 1.0, angle_noise(rng)).normalized()));
    const Eigen::Quaterniond solved = jitter * q;
    observation.SetPose(
        {{solved.x(), solved.y(), solved.z(), solved.w()},
         {t[0] + position_noise(rng), t[1] + position_noise(rng), t[2] + position_noise(rng)}});
    store.bases[base.serialNumber].AddObservation(observation);
  }
  return store;
}

}  // namespace circle_test
}  // namespace corvan
