/*
 * Builds ready-made scene parts: bases of the two- or single-rotor kind carrying the room's known
 * calibration, names for receiver-linked devices, and base poses aimed at a point. BaseLookingAt
 * forms an orthonormal frame from the view direction and the room's up, then turns that frame into
 * a quaternion.
 */
#include "testing/scene/scene_setup.h"

#include <cmath>
#include <cstdio>

#include "testing/room/sweep_model.h"

namespace corvan {
namespace scene {
namespace {

room::Vec3 Cross(const room::Vec3& a, const room::Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

room::Vec3 Unit(const room::Vec3& v) {
  const double n = room::Norm(v);
  return {v[0] / n, v[1] / n, v[2] / n};
}

SceneBase KnownBase(uint32_t serial, uint8_t model_id, SyncMode sync, const room::RoomPose& pose) {
  SceneBase base;
  base.serial = serial;
  base.model_id = model_id;
  const room::RoomBaseCalibration known = room::KnownBaseCalibration(serial, model_id);
  // Copies as many values as SceneBase holds, fourteen, from the known calibration for this serial
  // and model.
  for (size_t i = 0; i < base.calibration.size(); ++i)
    base.calibration[i] = known.baseCalibration[i];
  base.pose = pose;
  base.sync = sync;
  return base;
}

}  // namespace

std::string SceneDevice::Name() const {
  if (link == Link::kWired) return serial;
  char name[16];
  // Sixteen bytes hold "PXR-", eight hex digits and the terminator. For example, 0x2B0C0009 gives
  // PXR-2B0C0009.
  std::snprintf(name, sizeof(name), "PXR-%08X", linked_serial);
  return name;
}

SceneBase TwoRotorSceneBase(uint32_t serial, const room::RoomPose& pose) {
  return KnownBase(serial, 1, SyncMode::kTwoRotor, pose);
}

SceneBase SingleRotorSceneBase(uint32_t serial, const room::RoomPose& pose) {
  SceneBase base = KnownBase(serial, 13, SyncMode::kSingleRotor, pose);
  base.bdx_version = 8;  // carries the curvature modulation the single rotor's model uses
  return base;
}

room::RoomPose BaseLookingAt(const room::Vec3& position, const room::Vec3& target) {
  // z points from the target back to the base, so the base's -z looks at the target.
  const room::Vec3 z =
      Unit({position[0] - target[0], position[1] - target[1], position[2] - target[2]});
  // x is perpendicular to both the room's up and z, so y = z × x lies in the vertical plane
  // through z.
  room::Vec3 x = Cross(kRoomUp, z);
  if (room::Norm(x) < 1e-9) x = {1, 0, 0};  // looking straight up or down
  x = Unit(x);
  const room::Vec3 y = Cross(z, x);
  // The rotation whose columns are x, y, z, as a quaternion (x, y, z, w).
  const double m[3][3] = {{x[0], y[0], z[0]}, {x[1], y[1], z[1]}, {x[2], y[2], z[2]}};
  room::RoomPose pose;
  const double trace = m[0][0] + m[1][1] + m[2][2];
  // With a positive trace, w is the largest component, so dividing by s is well conditioned.
  if (trace > 0) {
    const double s = 0.5 / std::sqrt(trace + 1.0);
    pose.quaternion = {(m[2][1] - m[1][2]) * s, (m[0][2] - m[2][0]) * s, (m[1][0] - m[0][1]) * s,
                       0.25 / s};
  } else {
    // Otherwise the quaternion is built from the largest diagonal entry, which keeps s away from
    // zero.
    int i = 0;
    if (m[1][1] > m[i][i]) i = 1;
    if (m[2][2] > m[i][i]) i = 2;
    const int j = (i + 1) % 3;
    const int k = (i + 2) % 3;
    const double s = 2.0 * std::sqrt(1.0 + m[i][i] - m[j][j] - m[k][k]);
    pose.quaternion[i] = 0.25 * s;
    pose.quaternion[j] = (m[j][i] + m[i][j]) / s;
    pose.quaternion[k] = (m[k][i] + m[i][k]) / s;
    pose.quaternion[3] = (m[k][j] - m[j][k]) / s;
  }
  pose.position = position;
  return pose;
}

}  // namespace scene
}  // namespace corvan
