/*
 * Converts a DoublePose to and from a flat JSON array of seven numbers, with the quaternion in
 * elements 0 to 3 and the translation in elements 4 to 6.
 */
#include "pxcalib/solvers/pose_double_json.h"

#include "corvanlib/json/json.h"

namespace corvan {

void Json_ReadPoseDouble(const Json::Value& value, DoublePose* out) {
  for (int i = 0; i < 4; ++i) out->q[i] = ReadJsonDouble(value, i, 0.0);
  for (int i = 0; i < 3; ++i) out->p[i] = ReadJsonDouble(value, 4 + i, 0.0);
}

const Json::Value& Json_WritePoseDouble(const DoublePose& pose, Json::Value* value) {
  *value = Json::Value(Json::arrayValue);
  for (double q : pose.q) value->append(JsonNumber(q));
  for (double p : pose.p) value->append(JsonNumber(p));
  return *value;
}

}  // namespace corvan
