/*
 * Builds a simulated tracking scene from a checked setup and installs its devices into the HID
 * simulator. The constructor validates the setup, rounds sensor values to float, prepares the room
 * bases and creates one power state shared by every device's stream. Install, allowed once,
 * creates a wired device or a receiver per scene device with its motion and optical stream,
 * registers each model, and starts a thread that replays the timed events. The other methods find
 * devices by name, or also by receiver serial, and drive the simulator: moving devices, switching
 * bases, unplugging, stalling and failing calls. Several of them throw before Install.
 */
#include "testing/scene/optical_scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace corvan {
namespace scene {
namespace {

constexpr uint16_t kVendorId = 0xC0DE;
// Product 11, revision 1.2: the low byte of the hardware id is the sensor type.
constexpr uint32_t kHardwareIdBase = 0x0B010200;

int64_t StartTicks(const SceneDevice& device) {
  // llround rounds half a tick away from zero.
  return std::llround(device.start_seconds * static_cast<double>(room::kTicksPerSecond));
}

// Sensors as the configuration stores them: single-precision numbers.
SceneSetup RoundedToFloat(SceneSetup setup) {
  for (SceneDevice& device : setup.devices) {
    for (room::RoomSensor& sensor : device.sensors) {
      for (int i = 0; i < 3; ++i) {
        // Storing the float back into the double keeps only what a float holds, so Truth and the
        // served configuration carry the numbers a single-precision reader loads.
        sensor.position[i] = static_cast<float>(sensor.position[i]);
        sensor.normal[i] = static_cast<float>(sensor.normal[i]);
      }
    }
  }
  return setup;
}

const SceneSetup& Checked(const SceneSetup& setup) {
  // Any report from CheckSetup throws; an empty one passes the setup through unchanged.
  const std::string problems = CheckSetup(setup);
  if (!problems.empty()) throw std::invalid_argument("scene: " + problems);
  return setup;
}

Json::Value Triple(const room::Vec3& v) {
  Json::Value triple(Json::arrayValue);
  for (double x : v) triple.append(x);
  return triple;
}

// The configuration the device serves: identity and sensor block, then the setup's extras.
std::string ConfigText(const SceneDevice& device) {
  Json::Value root(Json::objectValue);
  root["device_class"] = device.device_class;
  root["device_serial_number"] = device.Name();
  root["device_vid"] = kVendorId;
  // Only a wired device serves its product id; a device behind a receiver reports 0.
  root["device_pid"] = device.link == Link::kWired ? device.product_id : 0;
  Json::Value block(Json::objectValue);
  block["channelMap"] = Json::arrayValue;
  block["modelPoints"] = Json::arrayValue;
  block["modelNormals"] = Json::arrayValue;
  for (const room::RoomSensor& sensor : device.sensors) {
    block["channelMap"].append(sensor.id);
    block["modelPoints"].append(Triple(sensor.position));
    block["modelNormals"].append(Triple(sensor.normal));
  }
  root["photonarch_config"] = block;
  // Extras are copied last, so a key they share with the identity fields or the sensor block
  // replaces it.
  if (device.config_extra.isObject()) {
    for (const std::string& key : device.config_extra.getMemberNames()) {
      root[key] = device.config_extra[key];
    }
  }
  Json::StreamWriterBuilder writer;
  // Empty indentation writes the JSON compactly.
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}

}  // namespace

// setup_ must be initialized before bases_ and power_, since both are built from it; Checked
// throws before anything is built.
OpticalScene::OpticalScene(SceneSetup setup)
    : setup_(RoundedToFloat(Checked(setup))),
      bases_(PrepareRoomBases(setup_)),
      power_(std::make_shared<BasePower>(setup_.bases)) {}

OpticalScene::~OpticalScene() {
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    // stopping_ is set under the lock before notifying, so RunEvents' predicate wait cannot miss
    // it; without an events thread there is nothing to join.
    stopping_ = true;
  }
  events_changed_.notify_all();
  if (events_.joinable()) events_.join();
}

void OpticalScene::Install() {
  // epoch_ is set by Install, so a non-zero epoch marks an earlier Install even for a setup with
  // no devices.
  if (!installed_.empty() || epoch_ != 0) throw std::logic_error("scene: installed twice");
  // Device motions and event times are both measured from this simulator time.
  epoch_ = hidsim::Now();
  for (size_t i = 0; i < setup_.devices.size(); ++i) {
    const SceneDevice& device = setup_.devices[i];
    Installed entry;
    entry.motion = std::make_shared<DeviceMotion>(device.trajectory, epoch_);
    const uint32_t hardware_id = kHardwareIdBase | device.sensor_type;
    if (device.link == Link::kWired) {
      hidsim::TrackedDeviceOptions options;
      options.product_id = device.product_id;
      options.serial = device.serial;
      options.product = device.product;
      options.start_ticks = StartTicks(device);
      options.imu_rate_hz = device.imu_rate_hz;
      options.config_json = ConfigText(device);
      options.version.hardware_id = hardware_id;
      entry.wired = std::make_shared<hidsim::TrackedDevice>(options);
    } else {
      hidsim::ReceiverOptions options;
      options.product_id = device.receiver_product_id;
      options.serial = device.receiver_serial;
      options.linked_serial = device.linked_serial;
      // The linked device keeps its configuration; the receiver hands it over on request.
      options.linked_config_json = ConfigText(device);
      options.start_ticks = StartTicks(device);
      options.imu_rate_hz = device.imu_rate_hz;
      options.version.hardware_id = hardware_id;
      entry.receiver = std::make_shared<hidsim::ReceiverDevice>(options);
    }
    // Each device gets a seed from the setup's seed and its index, and its model a second one by
    // XOR, so the devices draw different noise that repeats for the same setup seed; the product
    // wraps modulo 2^32.
    const uint32_t seed = setup_.noise.seed * 2654435761u + static_cast<uint32_t>(i);
    entry.model = std::make_shared<SceneDeviceModel>(
        entry.wired, entry.receiver, entry.motion,
        OpticalStream(bases_, device, setup_.noise, StartTicks(device), seed, power_), device.imu,
        seed ^ 0x5EED5EEDu);
    entry.id = hidsim::AddDevice(entry.model);
    installed_.push_back(entry);
  }
  // The events thread starts only when there are events; the destructor handles both cases.
  if (!setup_.events.empty()) events_ = std::thread([this] { RunEvents(); });
}

double OpticalScene::SceneTime() const { return hidsim::Now() - epoch_; }

// Bases are reported as prepared, with calibration and pose; devices with their name, sensors as
// rounded, IMU errors and sensor type.
SceneTruth OpticalScene::Truth() const {
  SceneTruth truth;
  for (const RoomBaseOfScene& base : bases_) {
    BaseTruth out;
    out.serial = base.calibration.serialNumber;
    out.model_id = base.calibration.modelId;
    out.kind = base.calibration.kind();
    std::copy(base.calibration.baseCalibration.begin(), base.calibration.baseCalibration.end(),
              out.calibration.begin());
    out.pose = base.pose;
    truth.bases.push_back(out);
  }
  for (const SceneDevice& device : setup_.devices) {
    truth.devices.push_back({device.Name(), device.sensors, device.imu, device.sensor_type});
  }
  return truth;
}

// Matches the device name only and gives -1 when nothing matches, unlike TargetIndex, which
// throws.
int OpticalScene::DeviceIndex(const std::string& name) const {
  for (size_t i = 0; i < setup_.devices.size(); ++i) {
    if (setup_.devices[i].Name() == name) return static_cast<int>(i);
  }
  return -1;
}

const OpticalScene::Installed& OpticalScene::InstalledDevice(const std::string& device) const {
  // The name is checked first, so an unknown device is reported as such even before Install.
  const int index = DeviceIndex(device);
  if (index < 0) throw std::invalid_argument("scene: no device \"" + device + "\"");
  if (installed_.empty()) throw std::logic_error("scene: not installed yet");
  return installed_[index];
}

room::RoomPose OpticalScene::DevicePoseInRoom(const std::string& device, double time) const {
  const int index = DeviceIndex(device);
  if (index < 0) throw std::invalid_argument("scene: no device \"" + device + "\"");
  // After Install the live motion is read, so trajectories set since then show; before it, the
  // setup's own trajectory.
  if (!installed_.empty()) return installed_[index].motion->trajectory()->PoseAt(time);
  return setup_.devices[index].trajectory.PoseAt(time);
}

room::RoomPose OpticalScene::DevicePoseInBase(const std::string& device, int base,
                                              double time) const {
  if (base < 0 || base >= static_cast<int>(bases_.size())) {
    throw std::invalid_argument("scene: no base " + std::to_string(base));
  }
  // Base-from-room composed with room-from-device gives the device's pose in the base frame.
  return room::ComposePoses(room::InversePose(bases_[base].pose), DevicePoseInRoom(device, time));
}

void OpticalScene::SetTrajectory(const std::string& device, Trajectory trajectory) {
  InstalledDevice(device).motion->SetTrajectory(std::move(trajectory));
}

void OpticalScene::MoveDevice(const std::string& device, const room::RoomPose& pose) {
  SetTrajectory(device, Trajectory::Static(pose));
}

void OpticalScene::SwitchBase(uint32_t serial, bool on) {
  for (size_t b = 0; b < setup_.bases.size(); ++b) {
    // Only the first base with this serial switches; power_ is indexed by position in
    // setup_.bases.
    if (setup_.bases[b].serial != serial) continue;
    power_->Set(b, on);
    return;
  }
  throw std::invalid_argument("scene: no base " + std::to_string(serial));
}

hidsim::DeviceId OpticalScene::SimulatorId(const std::string& target) const {
  const int index = TargetIndex(target);
  // An unknown target throws even before Install; a known one gives 0 until then.
  return installed_.empty() ? 0 : installed_[index].id;
}

int OpticalScene::TargetIndex(const std::string& target) const {
  for (size_t i = 0; i < setup_.devices.size(); ++i) {
    const SceneDevice& device = setup_.devices[i];
    if (device.Name() == target ||
        (device.link == Link::kReceiver && device.receiver_serial == target)) {
      return static_cast<int>(i);
    }
  }
  throw std::invalid_argument("scene: no device or receiver \"" + target + "\"");
}

void OpticalScene::Unplug(const std::string& target) { SetPresent(target, false); }

void OpticalScene::Replug(const std::string& target) { SetPresent(target, true); }

void OpticalScene::SetPresent(const std::string& target, bool present) {
  // Only a device's own name finds a receiver-linked device here, which then just drops or
  // restores its link while the receiver stays. Any other target, including a receiver serial,
  // unplugs or replugs the whole simulated device.
  const int index = DeviceIndex(target);
  if (index >= 0 && setup_.devices[index].link == Link::kReceiver) {
    hidsim::ReceiverDevice& receiver = *InstalledDevice(target).receiver;
    if (present) {
      receiver.ReconnectLink();
    } else {
      receiver.DisconnectLink();
    }
  } else if (present) {
    hidsim::Replug(SimulatorId(target));
  } else {
    hidsim::Unplug(SimulatorId(target));
  }
}

void OpticalScene::Stall(const std::string& target, double seconds) {
  if (installed_.empty()) throw std::logic_error("scene: not installed yet");
  // The stall deadline is absolute simulator time.
  installed_[TargetIndex(target)].model->StallUntil(hidsim::Now() + seconds);
}

void OpticalScene::FailCalls(const std::string& target, hidsim::Fn call, int times) {
  // One fault per path the device exposes, each with the same call and count.
  for (const std::string& path : hidsim::PathsOf(SimulatorId(target))) {
    hidsim::Fault fault;
    fault.fn = call;
    fault.action = hidsim::Fault::Action::kFail;
    fault.path = path;
    fault.times = times;
    hidsim::InjectFault(fault);
  }
}

std::shared_ptr<hidsim::TrackedDevice> OpticalScene::WiredModel(const std::string& device) const {
  return InstalledDevice(device).wired;
}

std::shared_ptr<hidsim::ReceiverDevice> OpticalScene::ReceiverModel(
    const std::string& device) const {
  return InstalledDevice(device).receiver;
}

std::shared_ptr<hidsim::SimDevice> OpticalScene::SimulatorModel(const std::string& target) const {
  if (installed_.empty()) throw std::logic_error("scene: not installed yet");
  return installed_[TargetIndex(target)].model;
}

void OpticalScene::RunEvents() {
  // Works on a copy sorted by time; the stable sort keeps same-time events in setup order.
  std::vector<SceneEvent> events = setup_.events;
  std::stable_sort(events.begin(), events.end(),
                   [](const SceneEvent& a, const SceneEvent& b) { return a.time < b.time; });
  for (const SceneEvent& event : events) {
    std::unique_lock<std::mutex> lock(events_mutex_);
    // Measured from the epoch, so an event whose time has passed runs at once.
    const double wait = epoch_ + event.time - hidsim::Now();
    // With its predicate, wait_for returns true only when stopping_ was set, which ends the
    // thread; a timeout returns false and the event is applied.
    if (wait > 0 && events_changed_.wait_for(lock, std::chrono::duration<double>(wait),
                                             [this] { return stopping_; })) {
      return;
    }
    // Checked again for an event with no wait, where wait_for is skipped.
    if (stopping_) return;
    // The lock is released before Apply, so the destructor can set stopping_ while an event runs.
    lock.unlock();
    Apply(event);
  }
}

void OpticalScene::Apply(const SceneEvent& event) {
  switch (event.action) {
    case SceneEvent::Action::kUnplug: Unplug(event.target); break;
    case SceneEvent::Action::kReplug: Replug(event.target); break;
    case SceneEvent::Action::kStall: Stall(event.target, event.seconds); break;
    case SceneEvent::Action::kFail: FailCalls(event.target, event.call, event.times); break;
  }
}

}  // namespace scene
}  // namespace corvan
