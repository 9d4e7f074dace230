#pragma once

// The six orientations of an IMU calibration, as a simulated device's motion schedule: lying
// still with each axis up, then down, in turn, and turned over between them. The device reports
// what a sensor with the given errors reads (raw = truth / scale + bias), so a solve of its
// recording should give the errors back.

#include <json/json.h>

#include <array>
#include <vector>

#include "testing/hidsim/imu_stream.h"
#include "testing/imu/synthetic_imu_stream.h"

namespace corvan {

// Still 0.5 s in each of the first five orientations and 0.35 s in the sixth, so that the
// sixth is the shortest and a recording holds all six only once the device has left it; turned
// for 0.15 s after each. The last turn goes on for ever.
inline std::vector<hidsim::ImuMotionStep> SixOrientationSchedule(const ImuErrors& errors) {
  const std::array<double, 3> kUp[] = {{0, 0, 1},  {0, 0, -1}, {1, 0, 0},
                                       {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}};
  std::vector<hidsim::ImuMotionStep> steps;
  for (int i = 0; i < 6; ++i) {
    hidsim::ImuMotionStep still;
    still.seconds = i < 5 ? 0.5 : 0.35;
    for (int k = 0; k < 3; ++k) {
      still.accel[k] =
          SyntheticImuStream::kGravity * kUp[i][k] / errors.acc_scale[k] + errors.acc_bias[k];
      still.gyro[k] = errors.gyro_bias[k];
    }
    steps.push_back(still);
    hidsim::ImuMotionStep turning = still;
    turning.seconds = 0.15;
    turning.jitter = 2.0;
    steps.push_back(turning);
  }
  return steps;
}

// The schedule as a scene's "imu_schedule" member.
inline Json::Value ImuScheduleJson(const std::vector<hidsim::ImuMotionStep>& steps) {
  Json::Value list(Json::arrayValue);
  for (const hidsim::ImuMotionStep& step : steps) {
    Json::Value entry(Json::objectValue);
    entry["seconds"] = step.seconds;
    entry["jitter"] = step.jitter;
    for (int k = 0; k < 3; ++k) {
      entry["accel"].append(step.accel[k]);
      entry["gyro"].append(step.gyro[k]);
    }
    list.append(entry);
  }
  return list;
}

}  // namespace corvan
