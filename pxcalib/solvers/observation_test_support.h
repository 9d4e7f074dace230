#pragma once

// Test-only: a tracked device and two-rotor bases of the room, turned into the configuration,
// base records and optical frames that a capture would hand an observation store.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/device_config.h"
#include "corvanlib/records/optical_frame.h"
#include "pxcalib/solvers/observations_file.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "testing/config/room_records.h"
#include "testing/room/sensor_sweeps.h"

namespace corvan {
namespace observation_test {

constexpr double kPi = 3.141592653589793;
constexpr double kPeriod = 1.0 / 60.0;
constexpr double kPulseWidth = 1e-5;

using room_records::DomeSensors;
using room_records::RecordOf;

inline DeviceConfig ConfigOf(const std::vector<room::RoomSensor>& sensors) {
  DeviceConfig config;
  config.photonarch_config = room_records::SensorBlockOf(sensors);
  return config;
}

// Observations of the device at random places and turns in front of the base `truth` (across
// its field of view, 1.5 to 3.5 m away), appended to the store's record of that base until it
// holds `count`: the room's angles of the sensors that face the base (at most maxHits of them,
// with Gaussian noise when noise > 0), and the pose the store solves from them with its own
// record of the base. Places with fewer than minHits such sensors, or whose solve fails, are
// passed over. The true pose of each observation is appended to *poses when given. Makes the
// base the store's primary.
inline void CaptureInFrontOfBase(CPhotonarchObservations* store,
                                 const room::RoomBaseCalibration& truth,
                                 const std::vector<room::RoomSensor>& sensors, int count,
                                 double noise, size_t minHits, size_t maxHits,
                                 std::vector<room::RoomPose>* poses = nullptr) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> across(-1.0, 1.0);  // of the field of view
  std::uniform_real_distribution<double> depth(-3.5, -1.5);
  std::uniform_real_distribution<double> turn(-0.35, 0.35);
  std::vector<PoseObservation>& observations = store->bases[truth.serialNumber].observations;
  while (static_cast<int>(observations.size()) < count) {
    const double z = depth(rng);
    const room::RoomPose pose = room::PoseFromAxisAngle(
        {turn(rng), turn(rng), 3 * turn(rng)}, {across(rng) * 1.1 * -z, across(rng) * 0.9 * -z, z});
    auto sweeps = room::VisibleSweeps(truth, pose, sensors);
    if (sweeps.size() < minHits) continue;
    if (sweeps.size() > maxHits) sweeps.resize(maxHits);
    if (noise > 0) room::AddAngleNoise(noise, &rng, &sweeps);
    std::vector<OpticalSample> samples;
    for (const room::SensorSweep& sweep : sweeps) {
      for (int axis = 0; axis < 2; ++axis) {
        OpticalSample s;
        s.id = static_cast<int32_t>(sweep.sensor);
        s.axis = axis;
        s.time = 1.0 + 0.1 * static_cast<double>(observations.size());
        s.angle = sweep.angle_rad[axis];
        samples.push_back(s);
      }
    }
    PoseObservation observation;
    if (store->SolveObservation(truth.serialNumber, samples, &observation) != UpdateOkay) continue;
    store->bases[truth.serialNumber].AddObservation(observation);
    if (poses != nullptr) poses->push_back(pose);
  }
  store->primaryBaseSerial = truth.serialNumber;
}

// The store written to an observations file and read back, as the program's re-solves do;
// null when either step failed (its message is on standard output).
inline std::unique_ptr<CPhotonarchObservations> ThroughFile(const CPhotonarchObservations& store) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("observations_round_trip_" + std::to_string(getpid()) + ".json"))
                               .string();
  std::unique_ptr<CPhotonarchObservations> back;
  if (WriteObservationsToFile(path, store, Json::Value(Json::objectValue))) {
    back = CPhotonarchObservations::LoadFromFile(path);
  }
  std::filesystem::remove(path);
  return back;
}

// The frames of one two-rotor base watching the device: axis 0 then axis 1, half a period
// each, every hit at its crossing time with the pose of that moment and Gaussian angle noise.
class FrameStream {
 public:
  using PoseAt = std::function<room::RoomPose(double time)>;

  FrameStream(room::RoomBaseCalibration base, std::vector<room::RoomSensor> sensors, PoseAt pose_at,
              double first_sync, double noise_rad, uint32_t seed)
      : base_(base),
        sensors_(std::move(sensors)),
        pose_at_(std::move(pose_at)),
        next_left_(first_sync),
        noise_(noise_rad),
        rng_(seed) {}

  OpticalFrame Next() {
    OpticalFrame frame;
    frame.serial_number = base_.serialNumber;
    frame.axis = axis_;
    frame.left_sync_time = next_left_;
    frame.right_sync_time = next_left_ + kPeriod / 2;
    frame.ideal_period = kPeriod;
    frame.average_period = kPeriod;
    frame.previous_period = kPeriod;
    frame.left_sync_is_real = true;
    const auto first = room::VisibleSweeps(base_, pose_at_(next_left_ + kPeriod / 4), sensors_);
    for (const room::SensorSweep& sweep : first) {
      // Once more with the pose at the crossing itself.
      const double at = next_left_ + sweep.angle_rad[axis_] / (2 * kPi) * kPeriod;
      std::array<double, 2> angles;
      if (!room::ModelSweepAngles(
              base_.kind(), room::TransformPoint(pose_at_(at), sensors_[sweep.sensor].position),
              base_.baseCalibration, &angles)) {
        continue;
      }
      OpticalSample s;
      s.id = static_cast<int32_t>(sweep.sensor);
      s.axis = axis_;
      s.angle = angles[axis_] + std::normal_distribution<double>(0.0, noise_)(rng_);
      s.time = next_left_ + s.angle / (2 * kPi) * kPeriod - kPulseWidth / 2;
      s.width = kPulseWidth;
      frame.samples.push_back(s);
    }
    next_left_ += kPeriod / 2;
    axis_ = 1 - axis_;
    return frame;
  }

 private:
  room::RoomBaseCalibration base_;
  std::vector<room::RoomSensor> sensors_;
  PoseAt pose_at_;
  double next_left_;
  double noise_;
  std::mt19937 rng_;
  int axis_ = 0;
};

}  // namespace observation_test
}  // namespace corvan
