/*
 * Parses the "room" section of a simulator scene file into a SceneSetup and, once registered,
 * builds and installs an OpticalScene from it. ReadSceneSetup resets the setup, reads the optional
 * noise block, then the required bases and devices and the optional events through ReadList. It
 * finally runs CheckSetup, so a room that parses but cannot run is still rejected. Every reader
 * returns false with *error set at the first problem, and readers start their locals from the
 * struct's current values. LoadedScene gives access to the scene installed by the latest
 * successful load.
 */
#include "testing/scene/scene_file.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "testing/hidsim/scene.h"
#include "testing/hidsim/scene_values.h"
#include "testing/room/sweep_model.h"

namespace corvan {
namespace scene {
namespace {

using hidsim::SceneBool;
using hidsim::SceneDouble;
using hidsim::SceneInteger;
using hidsim::SceneIntegerAs;
using hidsim::SceneString;
using hidsim::SceneVector3;

// Guards only the pointer's swap and read; the scene it points to is used without this lock.
std::mutex loaded_mutex;
OpticalScene* loaded = nullptr;  // replaced by the next load; the last one lives to the end

// Always false, so callers can write `return Fail(...)` in one step.
bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// The forms take precedence in the order look_at, quaternion, then axis-angle "rotation", and the
// position defaults to the origin. A look_at target within 1e-9 of the position is rejected
// because it gives no direction.
bool ReadPose(const Json::Value& object, room::RoomPose* pose, std::string* error) {
  if (!object.isObject()) return Fail(error, "a pose must be an object");
  room::Vec3 position = {0, 0, 0};
  if (!SceneVector3(object, "position", &position, error)) return false;
  if (object.isMember("look_at")) {
    room::Vec3 target;
    if (!SceneVector3(object, "look_at", &target, error)) return false;
    if (room::Norm({target[0] - position[0], target[1] - position[1], target[2] - position[2]}) <
        1e-9) {
      return Fail(error, "\"look_at\" must differ from \"position\"");
    }
    *pose = BaseLookingAt(position, target);
    return true;
  }
  if (object.isMember("quaternion")) {
    const Json::Value& q = object["quaternion"];
    if (!q.isArray() || q.size() != 4) return Fail(error, "\"quaternion\" must hold x, y, z, w");
    // Sum of squares, used only to reject a zero quaternion; the values are stored as given. The
    // negated comparison also rejects NaN.
    double norm = 0;
    for (Json::ArrayIndex i = 0; i < 4; ++i) {
      if (!q[i].isNumeric()) return Fail(error, "\"quaternion\" must hold numbers");
      pose->quaternion[i] = q[i].asDouble();
      norm += pose->quaternion[i] * pose->quaternion[i];
    }
    if (!(norm > 1e-12)) return Fail(error, "\"quaternion\" must not be zero");
    pose->position = position;
    return true;
  }
  room::Vec3 rotation = {0, 0, 0};
  if (!SceneVector3(object, "rotation", &rotation, error)) return false;
  *pose = room::PoseFromAxisAngle(rotation, position);
  return true;
}

bool ReadSync(const Json::Value& base, SyncMode* sync, std::string* error) {
  // An absent "sync" leaves the mode the base already had.
  if (!base.isMember("sync")) return true;
  const std::string text = base["sync"].asString();
  if (text == "two_rotor") {
    *sync = SyncMode::kTwoRotor;
  } else if (text == "single_rotor") {
    *sync = SyncMode::kSingleRotor;
  } else if (text == "sync_on_beam") {
    *sync = SyncMode::kSyncOnBeam;
  } else {
    return Fail(error, "\"sync\" must be \"two_rotor\", \"single_rotor\" or \"sync_on_beam\"");
  }
  return true;
}

bool ReadBase(const Json::Value& object, SceneBase* base, std::string* error) {
  int64_t serial = base->serial;
  // Defaults to 1. Bases that are not two-rotor get 13 and BDX version 8 below, unless the file
  // gives these members.
  int64_t model_id = 1;
  if (!SceneInteger(object, "serial", 0, UINT32_MAX, &serial, error) ||
      !SceneInteger(object, "model_id", 0, 255, &model_id, error) ||
      !ReadSync(object, &base->sync, error) ||
      !SceneIntegerAs(object, "channel", 0, 15, &base->channel, error) ||
      !SceneIntegerAs(object, "bdx_version", 1, 8, &base->bdx_version, error) ||
      !SceneDouble(object, "sync_offset_seconds", &base->sync_offset_seconds, error)) {
    return false;
  }
  base->serial = static_cast<uint32_t>(serial);
  base->model_id = static_cast<uint8_t>(model_id);
  // This tests whether the member is present, not its value, so an explicit "model_id": 1 on a
  // single-rotor base stays 1.
  if (!object.isMember("model_id") && base->sync != SyncMode::kTwoRotor) base->model_id = 13;
  if (!object.isMember("bdx_version") && base->sync != SyncMode::kTwoRotor) base->bdx_version = 8;
  // Looked up after serial and model id are final, so the known calibration matches the defaults
  // chosen just above. An explicit list then replaces all 14 values.
  const room::RoomBaseCalibration known = room::KnownBaseCalibration(base->serial, base->model_id);
  for (size_t i = 0; i < base->calibration.size(); ++i)
    base->calibration[i] = known.baseCalibration[i];
  if (object.isMember("calibration")) {
    const Json::Value& values = object["calibration"];
    if (!values.isArray() || values.size() != 14) {
      return Fail(error, "\"calibration\" must hold 14 numbers");
    }
    for (Json::ArrayIndex i = 0; i < 14; ++i) {
      if (!values[i].isNumeric()) return Fail(error, "\"calibration\" must hold 14 numbers");
      base->calibration[i] = values[i].asDouble();
    }
  }
  // A pose is required; it is read last, after every other member has passed.
  if (!object.isMember("pose")) return Fail(error, "a base needs a \"pose\"");
  return ReadPose(object["pose"], &base->pose, error);
}

bool ReadSensors(const Json::Value& member, std::vector<room::RoomSensor>* sensors,
                 std::string* error) {
  // A sphere defaults to 32 sensors at radius 0.05. Its count must be 1–32 and its radius
  // positive, which also rejects NaN.
  if (member.isObject() && member.isMember("sphere")) {
    int64_t count = 32;
    double radius = 0.05;
    const Json::Value& sphere = member["sphere"];
    if (!SceneInteger(sphere, "count", 1, 32, &count, error) ||
        !SceneDouble(sphere, "radius", &radius, error)) {
      return false;
    }
    if (!(radius > 0)) return Fail(error, "a sphere's radius must be positive");
    *sensors = room::SensorsOnSphere(static_cast<int>(count), radius);
    return true;
  }
  if (!member.isArray()) return Fail(error, "\"sensors\" must be a list or a sphere");
  // An explicit list replaces the default sphere entirely. Ids must fall in 0–31, but duplicates
  // are not checked here.
  sensors->clear();
  for (const Json::Value& item : member) {
    room::RoomSensor sensor;
    int64_t id = 0;
    if (!item.isObject() || !SceneInteger(item, "id", 0, 31, &id, error) ||
        !SceneVector3(item, "position", &sensor.position, error) ||
        !SceneVector3(item, "normal", &sensor.normal, error)) {
      // A non-object item fails before any helper runs, so no message is set yet.
      if (error->empty()) *error = "a sensor must be an object";
      return false;
    }
    sensor.id = static_cast<uint32_t>(id);
    sensors->push_back(sensor);
  }
  return true;
}

// The forms "pose", "trajectory" and "six_positions" are applied in that order, each overwriting
// the last, so six_positions wins when several are given.
bool ReadMotion(const Json::Value& object, SceneDevice* device, std::string* error) {
  if (object.isMember("pose")) {
    room::RoomPose pose;
    if (!ReadPose(object["pose"], &pose, error)) return false;
    device->trajectory = Trajectory::Static(pose);
  }
  if (object.isMember("trajectory")) {
    const Json::Value& keys = object["trajectory"];
    if (!keys.isArray() || keys.empty()) return Fail(error, "\"trajectory\" must list key poses");
    std::vector<KeyPose> read;
    for (const Json::Value& item : keys) {
      KeyPose key;
      if (!item.isObject() || !SceneDouble(item, "time", &key.time, error) ||
          !SceneBool(item, "hold", &key.hold, error) || !item.isMember("pose") ||
          !ReadPose(item["pose"], &key.pose, error)) {
        if (error->empty()) *error = "a key pose needs \"time\" and \"pose\"";
        return false;
      }
      read.push_back(key);
    }
    // The Trajectory constructor signals bad key poses by throwing, and this turns that into an
    // error message.
    try {
      device->trajectory = Trajectory(std::move(read));
    } catch (const std::invalid_argument& e) {
      return Fail(error, e.what());
    }
  }
  if (object.isMember("six_positions")) {
    const Json::Value& six = object["six_positions"];
    room::Vec3 position = {0, 1, 0};
    // Defaults: start at 0.5 s, hold each position 2 s, and take 0.5 s per move, around the point
    // (0, 1, 0).
    double start = 0.5, hold = 2.0, move = 0.5;
    if (!SceneVector3(six, "position", &position, error) ||
        !SceneDouble(six, "start", &start, error) || !SceneDouble(six, "hold", &hold, error) ||
        !SceneDouble(six, "move", &move, error)) {
      return false;
    }
    if (!(hold > 0 && move > 0)) return Fail(error, "\"hold\" and \"move\" must be positive");
    device->trajectory = SixPositionSchedule(position, start, hold, move);
  }
  return true;
}

bool ReadImuErrors(const Json::Value& object, ImuErrors* imu, std::string* error) {
  if (!SceneVector3(object, "acc_bias", &imu->acc_bias, error) ||
      !SceneVector3(object, "acc_scale", &imu->acc_scale, error) ||
      !SceneVector3(object, "gyro_bias", &imu->gyro_bias, error) ||
      !SceneDouble(object, "accel_noise", &imu->accel_noise, error) ||
      !SceneDouble(object, "gyro_noise", &imu->gyro_noise, error)) {
    return false;
  }
  // Each scale axis is checked separately; one zero axis rejects the whole block.
  for (double scale : imu->acc_scale) {
    if (scale == 0) return Fail(error, "\"acc_scale\" must have no zero axis");
  }
  return true;
}

bool ReadDevice(const Json::Value& object, SceneDevice* device, std::string* error) {
  int64_t sensor_type = device->sensor_type;
  if (!hidsim::SceneUInt16(object, "product_id", &device->product_id, error) ||
      !SceneString(object, "serial", &device->serial, error) ||
      !SceneString(object, "product", &device->product, error) ||
      !SceneString(object, "device_class", &device->device_class, error) ||
      !SceneInteger(object, "sensor_type", 0, 11, &sensor_type, error) ||
      !SceneDouble(object, "start_seconds", &device->start_seconds, error) ||
      !SceneDouble(object, "imu_rate_hz", &device->imu_rate_hz, error) ||
      !SceneInteger(object, "hit_width_ticks", 1, 60000, &device->sweep_hit_width_ticks, error)) {
    return false;
  }
  device->sensor_type = static_cast<uint32_t>(sensor_type);
  // The sensors are reset to a 32-sensor sphere of radius 0.05 whatever the device held, and only
  // an explicit "sensors" member overrides that.
  device->sensors = room::SensorsOnSphere(32, 0.05);
  if (object.isMember("sensors") && !ReadSensors(object["sensors"], &device->sensors, error)) {
    return false;
  }
  if (object.isMember("config")) {
    if (!object["config"].isObject()) return Fail(error, "\"config\" must be an object");
    device->config_extra = object["config"];
  }
  // Motion is read after the sensors and config, so an error here names no sensor problem.
  if (!ReadMotion(object, device, error)) return false;
  if (object.isMember("imu") && !ReadImuErrors(object["imu"], &device->imu, error)) return false;
  if (object.isMember("receiver")) {
    const Json::Value& receiver = object["receiver"];
    int64_t linked = device->linked_serial;
    if (!receiver.isObject() || !SceneString(receiver, "serial", &device->receiver_serial, error) ||
        !hidsim::SceneUInt16(receiver, "product_id", &device->receiver_product_id, error) ||
        !SceneInteger(receiver, "linked_serial", 0, UINT32_MAX, &linked, error)) {
      if (error->empty()) *error = "\"receiver\" must be an object";
      return false;
    }
    // A "receiver" block alone switches the device to the receiver link; linked_serial starts from
    // the device's current value.
    device->link = Link::kReceiver;
    device->linked_serial = static_cast<uint32_t>(linked);
  }
  return true;
}

bool ReadEvent(const Json::Value& object, SceneEvent* event, std::string* error) {
  std::string action;
  // "call" defaults to read. "action" starts empty and matches no name, so an event without an
  // action fails.
  std::string call = "read";
  if (!object.isObject() || !SceneDouble(object, "time", &event->time, error) ||
      !SceneString(object, "action", &action, error) ||
      !SceneString(object, "target", &event->target, error) ||
      !SceneDouble(object, "seconds", &event->seconds, error) ||
      !SceneString(object, "call", &call, error) ||
      !SceneIntegerAs(object, "times", 1, 1000000, &event->times, error)) {
    if (error->empty()) *error = "an event must be an object";
    return false;
  }
  const std::pair<const char*, SceneEvent::Action> actions[] = {
      {"unplug", SceneEvent::Action::kUnplug},
      {"replug", SceneEvent::Action::kReplug},
      {"stall", SceneEvent::Action::kStall},
      {"fail", SceneEvent::Action::kFail}};
  bool known = false;
  for (const auto& [name, value] : actions) {
    if (action == name) {
      event->action = value;
      known = true;
    }
  }
  if (!known) return Fail(error, "\"action\" must be unplug, replug, stall or fail");
  const std::pair<const char*, hidsim::Fn> calls[] = {{"read", hidsim::Fn::kRead},
                                                      {"get_feature", hidsim::Fn::kGetFeature},
                                                      {"set_feature", hidsim::Fn::kSetFeature},
                                                      {"write", hidsim::Fn::kWrite},
                                                      {"open", hidsim::Fn::kOpen}};
  known = false;
  for (const auto& [name, value] : calls) {
    if (call == name) {
      event->call = value;
      known = true;
    }
  }
  if (!known) return Fail(error, "\"call\" must be read, get_feature, set_feature, write or open");
  return true;
}

template <typename T, typename Reader>
bool ReadList(const Json::Value& room, const char* key, bool required, Reader read,
              std::vector<T>* out, std::string* error) {
  // A missing key reads as null: fine for an optional list, but a required one fails with "must be
  // a list".
  const Json::Value& list = room[key];
  if (list.isNull() && !required) return true;
  if (!list.isArray()) return Fail(error, std::string("\"") + key + "\" must be a list");
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    T item;
    if (!read(list[i], &item, error)) {
      *error = std::string(key) + " " + std::to_string(i) + ": " + *error;
      return false;
    }
    out->push_back(item);
  }
  return true;
}

}  // namespace

bool ReadSceneSetup(const Json::Value& room, SceneSetup* setup, std::string* error) {
  // Cleared first because several readers decide whether to write a fallback message by checking
  // error->empty().
  error->clear();
  if (!room.isObject()) return Fail(error, "\"room\" must be an object");
  *setup = SceneSetup();
  if (room.isMember("noise")) {
    const Json::Value& noise = room["noise"];
    SceneNoise& out = setup->noise;
    if (!noise.isObject() || !SceneIntegerAs(noise, "seed", 0, UINT32_MAX, &out.seed, error) ||
        !SceneDouble(noise, "angle_sigma_rad", &out.angle_sigma_rad, error) ||
        !SceneDouble(noise, "miss_probability", &out.miss_probability, error) ||
        !SceneInteger(noise, "sync_width_jitter_ticks", 0, 1000, &out.sync_width_jitter_ticks,
                      error) ||
        !SceneInteger(noise, "sync_start_jitter_ticks", 0, 1000, &out.sync_start_jitter_ticks,
                      error) ||
        !SceneInteger(noise, "hit_jitter_ticks", 0, 1000, &out.hit_jitter_ticks, error)) {
      if (error->empty()) *error = "\"noise\" must be an object";
      return false;
    }
  }
  if (!ReadList<SceneBase>(room, "bases", true, ReadBase, &setup->bases, error) ||
      !ReadList<SceneDevice>(room, "devices", true, ReadDevice, &setup->devices, error) ||
      !ReadList<SceneEvent>(room, "events", false, ReadEvent, &setup->events, error)) {
    return false;
  }
  // CheckSetup may report several problems, one per line; all of them become the error.
  const std::string problems = CheckSetup(*setup);
  if (!problems.empty()) return Fail(error, problems);
  return true;
}

void RegisterRoomSection() {
  // call_once makes repeated registration harmless: the section handler is registered once per
  // process.
  static std::once_flag once;
  std::call_once(once, [] {
    // The handler adds the "room: " prefix to errors. On success it installs the new scene before
    // taking the lock, then deletes the previous scene and keeps the new one.
    hidsim::RegisterSceneSection("room", [](const Json::Value& room, std::string* error) {
      SceneSetup setup;
      if (!ReadSceneSetup(room, &setup, error)) {
        *error = "room: " + *error;
        return false;
      }
      auto scene = std::make_unique<OpticalScene>(std::move(setup));
      scene->Install();
      std::lock_guard<std::mutex> lock(loaded_mutex);
      delete loaded;
      loaded = scene.release();
      return true;
    });
  });
}

// The lock covers only the read, so the pointer stays valid until the next successful room load
// deletes the scene.
OpticalScene* LoadedScene() {
  std::lock_guard<std::mutex> lock(loaded_mutex);
  return loaded;
}

}  // namespace scene
}  // namespace corvan
