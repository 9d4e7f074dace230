#pragma once

// Test support: runs the library's sync-detect source on a device of an installed scene and
// keeps what it delivers, per base station, so that a test can solve poses from it.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/sensor_model.h"
#include "corvanlib/pose/photonarch_pose_solver.h"
#include "corvanlib/pose/sync_history.h"
#include "corvanlib/sources/data_source.h"
#include "testing/room/room_pose.h"

namespace corvan {
namespace scene {

class SourceCapture {
 public:
  // Opens `device` (a serial or a receiver link's name) with the given mode and starts it.
  // With `emit_unidentified`, frames come before their base's BDX record has been decoded.
  SourceCapture(const std::string& device, const std::string& mode, bool emit_unidentified = false);
  ~SourceCapture();

  // Pops everything until every base of `serials` has a decoded record and at least
  // `frames_per_base` identified frames after it, or `seconds` of wall time passed. True when
  // it got them.
  bool CaptureUntil(const std::vector<uint32_t>& serials, int frames_per_base, double seconds);
  // Pops for `seconds`, whatever comes.
  void CaptureFor(double seconds);
  // Pops until `done` holds (checked after each drain) or `seconds` passed; its last value.
  bool CaptureWhile(const std::function<bool()>& done, double seconds);

  IPhotonarchSource& source() { return *source_; }
  const std::map<uint32_t, BaseStationInfo>& records() const { return records_; }
  int frames(uint32_t serial) const;  // identified frames of the base
  int unidentified_frames() const { return unidentified_; }
  int all_frames() const;                                      // identified or not
  double last_frame_time() const { return last_frame_time_; }  // device seconds
  double longest_gap() const { return longest_gap_; }          // between frames, device seconds
  const std::vector<std::string>& messages() const { return messages_; }
  int imu_samples() const { return static_cast<int>(imu_.size()); }
  const std::vector<ImuSampleRecord>& imu() const { return imu_; }
  // Source events popped so far, by code.
  int events(int code) const;

  // The static pose of the device against base `serial` from its recent frames, at a moment
  // 1.25 rotor periods before one of its newest frames' syncs (the one giving the most
  // samples: on a loaded machine a sweep can be missing): false when the history is too short
  // or the solve failed. The solve converges once the residuals fit an angle noise of `sigma`
  // radians.
  bool SolvePose(uint32_t serial, const CSensorModel& model, double sigma,
                 room::RoomPose* pose) const;

 private:
  void Drain();

  std::unique_ptr<IPhotonarchSource> source_;
  std::map<uint32_t, BaseStationInfo> records_;
  std::map<uint32_t, SyncHistory> histories_;
  std::map<uint32_t, int> frame_counts_;
  std::map<uint32_t, std::deque<double>> newest_syncs_;  // left sync times of the newest frames
  std::map<int, int> event_counts_;
  std::vector<std::string> messages_;
  int unidentified_ = 0;
  std::vector<ImuSampleRecord> imu_;
  double last_frame_time_ = 0;
  double longest_gap_ = 0;
};

}  // namespace scene
}  // namespace corvan
