#include "corvanlib/config/pose_json.h"

#include <cmath>

#include <cstdint>

#include "corvanlib/json/json_number.h"
#include "corvanlib/json/json_read.h"

namespace corvan {
namespace {

// Index first + offset; one beyond the 32-bit range is missing (-1), as one past the end is.
int ElementIndex(int32_t first, int offset) {
  return first > INT32_MAX - offset ? -1 : first + offset;
}

template <typename Vec>
Json::Value VecToJson(const Vec& vec, Json::Value* target, Json::ArrayIndex first) {
  Json::Value fresh(Json::arrayValue);
  Json::Value& array = target != nullptr ? *target : fresh;
  for (Json::ArrayIndex i = 0; i < 3; ++i) array[first + i] = JsonNumber(vec[i]);
  return array;
}

// How far towards the next float (in gaps) the axis writer may move a component: short of
// the half gap, where rounding turns, by far more than the reader's double rounding.
constexpr double kAxisFormRoundingReach = 0.499;

// The first and third columns of the rotation matrix of a unit quaternion.
Vec3d PlusX(const Quatd& q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  return {1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y + w * z), 2.0 * (x * z - w * y)};
}

Vec3d PlusZ(const Quatd& q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  return {2.0 * (x * z + w * y), 2.0 * (y * z - w * x), 1.0 - 2.0 * (x * x + y * y)};
}

// Whether axes written from `unit` read back as the float quaternion q (or -q, the same
// rotation).
bool ReadsBackAs(const Quatd& unit, const std::array<float, 4>& q) {
  DoublePose back;
  if (!PoseFromAxes(&back, {0.0, 0.0, 0.0}, PlusX(unit), PlusZ(unit))) return false;
  bool same = true;
  bool opposite = true;
  for (int i = 0; i < 4; ++i) {
    const float c = NarrowToFloat(back.q[i]);
    same = same && c == q[i];
    opposite = opposite && c == -q[i];
  }
  return same || opposite;
}

Quatd ScaledToUnitLength(const Quatd& q) {
  const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  return {q[0] / length, q[1] / length, q[2] / length, q[3] / length};
}

// The unit quaternion whose axes the writer puts in the file. The stored floats are off unit
// length by their rounding; the reader makes a unit quaternion of the axes and rounds it, so
// axes of the floats as they stand may read back a float away, and flip back on the next save.
// Hence a unit quaternion that rounds to the stored floats: the normalised one, or else where
// the unit sphere crosses the path from the floats towards the far corner of their rounding
// box. A quaternion off unit length by more than rounding gives its normalised rotation.
Quatd AxisFormRotation(const std::array<float, 4>& stored) {
  const Quatd q = {stored[0], stored[1], stored[2], stored[3]};
  const double length_squared = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  if (!(length_squared > 0.0) || !std::isfinite(length_squared)) return q;
  const Quatd normalized = ScaledToUnitLength(q);
  if (ReadsBackAs(normalized, stored)) return normalized;
  // Too long: every component shrinks towards zero; too short: grows away from it.
  const bool shrink = length_squared > 1.0;
  Quatd step;
  for (int i = 0; i < 4; ++i) {
    const float magnitude = std::fabs(stored[i]);
    const float next = std::nextafter(magnitude, shrink ? 0.0f : HUGE_VALF);
    const double gap = static_cast<double>(next) - magnitude;
    const double move = magnitude == 0.0f ? 0.0 : kAxisFormRoundingReach * gap;
    step[i] = std::signbit(stored[i]) ? -move : move;
  }
  const auto norm_squared_at = [&](double t) {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) sum += (q[i] + t * step[i]) * (q[i] + t * step[i]);
    return sum;
  };
  // The length changes monotonically along the path; bisect for where it is 1.
  if ((norm_squared_at(1.0) > 1.0) == shrink) return normalized;
  double lo = 0.0;
  double hi = 1.0;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    ((norm_squared_at(mid) > 1.0) == shrink ? lo : hi) = mid;
  }
  const double t = 0.5 * (lo + hi);
  const Quatd crossing = ScaledToUnitLength(
      {q[0] + t * step[0], q[1] + t * step[1], q[2] + t * step[2], q[3] + t * step[3]});
  return ReadsBackAs(crossing, stored) ? crossing : normalized;
}

}  // namespace

void PoseFromJson(FloatPose* pose, const Json::Value& array) {
  for (int i = 0; i < 4; ++i) pose->q[i] = ReadJsonFloat(array, i, 0.0f);
  for (int i = 0; i < 3; ++i) pose->p[i] = ReadJsonFloat(array, 4 + i, 0.0f);
}

void QuatFromJson(std::array<float, 4>* quat, const Json::Value& array) {
  for (int i = 0; i < 4; ++i) (*quat)[i] = ReadJsonFloat(array, i, 0.0f);
}

void Vec3fFromJson(Vec3f* vec, const Json::Value& array, int32_t first) {
  for (int i = 0; i < 3; ++i) (*vec)[i] = ReadJsonFloat(array, ElementIndex(first, i), 0.0f);
}

void Vec3dFromJson(Vec3d* vec, const Json::Value& array, int32_t first) {
  for (int i = 0; i < 3; ++i) (*vec)[i] = ReadJsonDouble(array, ElementIndex(first, i), 0.0);
}

Json::Value PoseToJson(const FloatPose& pose) {
  Json::Value array(Json::arrayValue);
  for (float c : pose.q) array.append(JsonNumber(c));
  for (float c : pose.p) array.append(JsonNumber(c));
  return array;
}

Json::Value Vec3fToJson(const Vec3f& vec, Json::Value* target, Json::ArrayIndex first) {
  return VecToJson(vec, target, first);
}

Json::Value Vec3dToJson(const Vec3d& vec, Json::Value* target, Json::ArrayIndex first) {
  return VecToJson(vec, target, first);
}

FloatPose PoseFromJsonAxisObject(const Json::Value& object) {
  Vec3d position, plus_x, plus_z;
  Vec3dFromJson(&position, JsonMember(object, "position"));
  Vec3dFromJson(&plus_x, JsonMember(object, "plus_x"));
  Vec3dFromJson(&plus_z, JsonMember(object, "plus_z"));
  DoublePose pose;
  FloatPose result;
  if (!PoseFromAxes(&pose, position, plus_x, plus_z)) return result;
  for (int i = 0; i < 4; ++i) result.q[i] = NarrowToFloat(pose.q[i]);
  for (int i = 0; i < 3; ++i) result.p[i] = NarrowToFloat(pose.p[i]);
  return result;
}

Json::Value PoseToJsonAxes(const FloatPose& pose) {
  const Quatd q = AxisFormRotation(pose.q);
  Json::Value object;
  object["position"] = Vec3dToJson({pose.p[0], pose.p[1], pose.p[2]});
  object["plus_x"] = Vec3dToJson(PlusX(q));
  object["plus_z"] = Vec3dToJson(PlusZ(q));
  return object;
}

void PoseFromJsonAxes(FloatPose* pose, const Json::Value& value) {
  if (value.isArray()) {
    PoseFromJson(pose, value);
  } else if (value.isObject() &&
             (HasJsonMember(value, "position") || HasJsonMember(value, "plus_x") ||
              HasJsonMember(value, "plus_z"))) {
    *pose = PoseFromJsonAxisObject(value);
  }
}

}  // namespace corvan
