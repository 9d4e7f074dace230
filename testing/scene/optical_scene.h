#pragma once

// An optical scene running in the simulator: base stations sweep a room, tracked devices
// (wired, or linked through a receiver) stream in real time the IMU and optical reports a real
// device would send, and timed events unplug, stall or fail them. A test builds a SceneSetup
// (or reads one, scene_file.h), installs it, then drives the library or a program against it,
// changes it mid-run through the control calls below, and compares results with Truth().
//
//   corvan::scene::SceneSetup setup;
//   setup.bases.push_back(TwoRotorSceneBase(0x1234ABCD, BaseLookingAt({0, 2, 2}, {0, 1, 0})));
//   SceneDevice device;
//   device.sensors = room_records::DomeSensors();
//   device.trajectory = Trajectory::Static(...);
//   setup.devices.push_back(device);
//   OpticalScene scene(setup);
//   scene.Install();   // scene time 0; the devices appear in the simulator
//
// Everything is thread-safe. The devices live in the simulator until hidsim::Reset(); the
// scene object must outlive their use (declare it after the hidsim::ScopedSimulator).

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/receiver_device.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/scene/optical_stream.h"
#include "testing/scene/room_bases.h"
#include "testing/scene/scene_device_model.h"
#include "testing/scene/scene_setup.h"

namespace corvan {
namespace scene {

// What a scene knows for certain, for tests to compare results with.
struct BaseTruth {
  uint32_t serial = 0;
  uint8_t model_id = 0;
  int kind = 0;                          // sweep model kind, 1 to 5
  std::array<double, 14> calibration{};  // as its BDX frame carries them: what a decoder gets
  room::RoomPose pose;                   // in the room
};

struct DeviceTruth {
  std::string name;  // what a program opens
  std::vector<room::RoomSensor> sensors;
  ImuErrors imu;
  uint32_t sensor_type = 0;
};

struct SceneTruth {
  std::vector<BaseTruth> bases;
  std::vector<DeviceTruth> devices;
};

class OpticalScene {
 public:
  // Throws std::invalid_argument, naming every problem, for a setup that cannot run.
  explicit OpticalScene(SceneSetup setup);
  // Stops the timed events. Devices already installed stay in the simulator.
  ~OpticalScene();
  OpticalScene(const OpticalScene&) = delete;
  OpticalScene& operator=(const OpticalScene&) = delete;

  // Adds the devices (and receivers) to the simulator, plugged in, and starts the clock of
  // scene time and of the timed events. Once only.
  void Install();
  double SceneTime() const;  // seconds since Install

  // Truth.
  const SceneSetup& setup() const { return setup_; }
  SceneTruth Truth() const;
  // The device's pose in the frame of base `base` (an index into the setup's bases) at scene
  // time `time`, as a pose solver reports it: device coordinates into the base frame.
  room::RoomPose DevicePoseInBase(const std::string& device, int base, double time) const;
  room::RoomPose DevicePoseInRoom(const std::string& device, double time) const;

  // Control. `device` is a device's Name(); `target` also a receiver's serial. Unknown names
  // throw std::invalid_argument.
  void SetTrajectory(const std::string& device, Trajectory trajectory);    // scene times
  void MoveDevice(const std::string& device, const room::RoomPose& pose);  // held from now on
  // The base of that serial sends from now on, or stops (a base set off in the setup waits for
  // this). Unknown serials throw std::invalid_argument.
  void SwitchBase(uint32_t serial, bool on);
  // A wired device or a receiver leaves the bus (handles on it fail for good) or comes back;
  // a device linked through a receiver loses its radio link or gets it back.
  void Unplug(const std::string& target);
  void Replug(const std::string& target);
  // The device (or the receiver, with its linked device) answers and sends nothing for a while.
  void Stall(const std::string& target, double seconds);
  // The next `times` calls of `call` on any interface of the device (or receiver) fail.
  void FailCalls(const std::string& target, hidsim::Fn call, int times);

  // The simulated models, for what the host did to them.
  hidsim::DeviceId SimulatorId(const std::string& target) const;  // 0 before Install
  std::shared_ptr<hidsim::TrackedDevice> WiredModel(const std::string& device) const;
  std::shared_ptr<hidsim::ReceiverDevice> ReceiverModel(const std::string& device) const;
  // The model the simulator holds for the device (or receiver): a benchmark can poll it with
  // times of its own choosing, faster than real time.
  std::shared_ptr<hidsim::SimDevice> SimulatorModel(const std::string& target) const;

 private:
  struct Installed {
    std::shared_ptr<DeviceMotion> motion;
    std::shared_ptr<SceneDeviceModel> model;
    std::shared_ptr<hidsim::TrackedDevice> wired;
    std::shared_ptr<hidsim::ReceiverDevice> receiver;
    hidsim::DeviceId id = 0;
  };

  int DeviceIndex(const std::string& name) const;    // -1: none
  int TargetIndex(const std::string& target) const;  // a device or receiver; throws for none
  void SetPresent(const std::string& target, bool present);  // Replug or Unplug
  const Installed& InstalledDevice(const std::string& device) const;
  void RunEvents();
  void Apply(const SceneEvent& event);

  const SceneSetup setup_;
  const std::vector<RoomBaseOfScene> bases_;
  const std::shared_ptr<BasePower> power_;
  std::vector<Installed> installed_;  // by device index, once installed
  double epoch_ = 0;

  std::mutex events_mutex_;
  std::condition_variable events_changed_;
  bool stopping_ = false;
  std::thread events_;
};

}  // namespace scene
}  // namespace corvan
