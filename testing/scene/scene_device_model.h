#pragma once

// A tracked device of an optical scene as the simulator sees it: a wired device model or a
// receiver model (testing/hidsim/) that the scene feeds. On each read it generates the optical
// input of the next windows of its counter from the room (OpticalStream), at the poses of the
// device's trajectory, and its IMU stream reads the trajectory too.

#include <memory>
#include <mutex>
#include <random>

#include "testing/hidsim/imu_tick_device.h"
#include "testing/hidsim/receiver_device.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/scene/optical_stream.h"
#include "testing/scene/trajectory.h"

namespace corvan {
namespace scene {

// Where a device is, shared by the scene (which may change it from a test's thread) and the
// device model (which reads it under the simulator's lock).
class DeviceMotion {
 public:
  DeviceMotion(Trajectory trajectory, double scene_epoch);
  std::shared_ptr<const Trajectory> trajectory() const;
  void SetTrajectory(Trajectory trajectory);
  double scene_epoch() const { return scene_epoch_; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Trajectory> trajectory_;
  const double scene_epoch_;  // hidsim::Now() at scene time 0
};

class SceneDeviceModel : public hidsim::SimDevice {
 public:
  // `wired` or `receiver`: exactly one is set. The IMU stream of the model is taken over.
  SceneDeviceModel(std::shared_ptr<hidsim::TrackedDevice> wired,
                   std::shared_ptr<hidsim::ReceiverDevice> receiver,
                   std::shared_ptr<DeviceMotion> motion, OpticalStream stream, const ImuErrors& imu,
                   uint32_t imu_seed);

  // Until `until` (hidsim::Now() seconds) the device sends nothing (its data is lost) and
  // stalls every request.
  void StallUntil(double until);

  std::vector<hidsim::InterfaceSpec> Interfaces() const override;
  bool GetFeature(int iface, uint8_t report_id, hidsim::Bytes* data) override;
  bool SetFeature(int iface, const hidsim::Bytes& report) override;
  bool Write(int iface, const hidsim::Bytes& report) override;
  double PollInput(int iface, double now, std::vector<hidsim::Bytes>* reports) override;
  void OnOpen(int iface) override;
  void OnClose(int iface) override;

 private:
  bool Stalled(double now) const;
  // Generates and feeds the windows that start before `tick` + one window.
  void GenerateAhead(int64_t tick);
  void FeedWired(const OpticalStream::Window& window);
  void FeedReceiver(const OpticalStream::Window& window);

  hidsim::SimDevice* model() const;

  std::shared_ptr<hidsim::TrackedDevice> wired_;
  std::shared_ptr<hidsim::ReceiverDevice> receiver_;
  hidsim::ImuTickDevice* counter_;
  std::shared_ptr<DeviceMotion> motion_;
  int optical_iface_;

  mutable std::mutex mutex_;  // guards what follows
  OpticalStream stream_;
  int64_t generated_to_ = -1;  // device ticks; -1: nothing yet
  double stall_until_ = 0;
};

}  // namespace scene
}  // namespace corvan
