#pragma once

#include <cstdint>

#include "corvanlib/pose/photonarch_pose_solver.h"

namespace corvan {

// Activity of one sync-on-beam channel since its line of the channel table was last printed.
struct ChannelActivity {
  uint32_t sensorMask = 0;  // bit n: sensor n was hit on the channel
  int32_t hitCount = 0;
  uint32_t syncMask = 0;  // bit n: a sync with flag value n was seen
  int32_t syncCount = 0;
};

// One static pose solve, kept for the worker's once-per-second pose summary.
struct PoseSummaryEntry {
  PoseResult pose;
  double error = 0.0;
  int32_t status = kPoseNotConverged;  // kPoseSolved, kPoseTooFewSamples (not counted), or failed
};

}  // namespace corvan
