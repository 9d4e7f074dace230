/*
 * Fills the device record's image-processor list and tracked cameras from JSON, and writes them
 * back. Reading accepts three camera shapes in priority order: a single "tracked_camera1" or
 * "tracked_camera"; a pair completed by "second_tracked_camera" with an optional
 * "dual_extrinsics"; and the "tracked_cameras" list. The pair and list shapes set json_layout to
 * kLayoutCameraAxes. Writing picks its shape from the camera count alone.
 */
#include "corvanlib/config/device_config.h"
#include "corvanlib/config/pose_json.h"
#include "corvanlib/json/json_read.h"

namespace corvan {
namespace {

// The pose of "dual_extrinsics": the second camera relative to the first, translation in
// millimetres.
FloatPose DualExtrinsics(const Json::Value& object) {
  FloatPose pose;
  QuatFromJson(&pose.q, JsonMember(object, "rotation"));
  Vec3fFromJson(&pose.p, JsonMember(object, "translation"));
  // Scales the millimetre translation to metres, so a translation of 64 adds 0.064 to the composed
  // pose.
  for (float& c : pose.p) c *= DeviceConfig::kMetresPerMillimetre;
  return pose;
}

}  // namespace

// Old files name one camera, or a pair placed by "dual_extrinsics"; newer ones list them all.
// The list is read only when no older key gave a camera.
void DeviceConfig::ReadTrackedCameras(const Json::Value& root) {
  ForEachJsonElement(JsonMember(root, "isps"), [&](const Json::Value& element, Json::ArrayIndex) {
    CameraDriverConfig isp;
    isp.FromJson(element);
    isps.push_back(std::move(isp));
  });

  // Copied rather than referenced because its intrinsics may be overwritten below; when both keys
  // exist, the first camera takes "tracked_camera"'s intrinsics.
  Json::Value camera1 = JsonMember(root, "tracked_camera1");
  const Json::Value& camera = JsonMember(root, "tracked_camera");
  if (!camera1.isNull() && !camera.isNull()) {
    if (!camera1.isObject()) throw JsonShapeError("\"tracked_camera1\" is not an object");
    camera1["intrinsics"] = JsonMember(camera, "intrinsics");
  }
  // Tests for the key rather than for null, so "tracked_camera": null still yields one camera
  // named "center", and a null "tracked_camera1" falls back to it.
  if (!camera1.isNull() || HasJsonMember(root, "tracked_camera")) {
    TrackedCameraConfig first;
    first.FromJson(!camera1.isNull() ? camera1 : camera);
    if (first.name.empty()) first.name = "center";
    tracked_cameras.push_back(std::move(first));
  }

  if (HasJsonMember(root, "second_tracked_camera")) {
    json_layout = kLayoutCameraAxes;
    TrackedCameraConfig second;
    second.FromJson(JsonMember(root, "second_tracked_camera"));
    if (second.name.empty()) second.name = "right";
    if (!tracked_cameras.empty()) {
      TrackedCameraConfig& first = tracked_cameras.front();
      // A default "center" becomes "left" once a second camera exists; an explicitly given name is
      // kept.
      if (first.name.empty() || first.name == "center") first.name = "left";
      // The second camera's own extrinsics are replaced by the first camera's composed with the
      // dual pose: a first camera at x 0.1 plus 64 mm gives x 0.164.
      if (HasJsonMember(root, "dual_extrinsics")) {
        second.extrinsics = first.extrinsics;
        PoseCompose(&second.extrinsics, DualExtrinsics(JsonMember(root, "dual_extrinsics")));
      }
    }
    tracked_cameras.push_back(std::move(second));
  }

  const Json::Value& list = JsonMember(root, "tracked_cameras");
  if (tracked_cameras.empty() && !list.isNull()) {
    ForEachJsonElement(list, [&](const Json::Value& element, Json::ArrayIndex i) {
      // Set per element, so an empty list leaves json_layout unchanged.
      json_layout = kLayoutCameraAxes;
      TrackedCameraConfig entry;
      entry.FromJson(element);
      // The index counts every element, named or not: [{}, {"name": "middle"}, null] gives
      // Camera0, middle, Camera2.
      if (entry.name.empty()) entry.name = "Camera" + std::to_string(i);
      tracked_cameras.push_back(std::move(entry));
    });
  }
}

void DeviceConfig::WriteTrackedCameras(Json::Value* root) const {
  // A single camera is written alone with kLayoutObjects whatever json_layout holds, and image
  // processors are not written.
  if (tracked_cameras.size() == 1) {
    (*root)["tracked_camera"] = tracked_cameras.front().ToJson(kLayoutObjects);
    return;
  }
  // With no cameras nothing is written, image processors included.
  if (tracked_cameras.size() < 2) return;
  if (!isps.empty()) {
    Json::Value& list = (*root)["isps"];
    for (const CameraDriverConfig& isp : isps) list.append(isp.ToJson());
  }
  Json::Value& list = (*root)["tracked_cameras"];
  for (const TrackedCameraConfig& camera : tracked_cameras) {
    list.append(camera.ToJson(static_cast<int32_t>(json_layout)));
  }
}

}  // namespace corvan
