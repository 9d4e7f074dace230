/*
 * Reads and writes the sensor block of a device configuration and derives its MD5 identity.
 * FromJson clears the block, picks its source object, reads the three required lists and the
 * optional channel order, and brings normals to unit length. It then computes the identity from
 * the channels and points alone. ToJson writes a valid block back and leaves out empty members.
 * The hashing helpers feed fixed little-endian bytes to the MD5 context, so the identity does not
 * depend on the host's byte order.
 */
#include "corvanlib/config/photonarch_config.h"

#include <cmath>
#include <cstring>

#include "corvanlib/config/pose_json.h"
#include "corvanlib/json/json_number.h"
#include "corvanlib/json/json_read.h"
#include "corvanlib/platform/md5.h"

namespace corvan {
namespace {

// 0.999² and 1.001², squared in single precision as the normals' lengths are: a normal of
// length 0.999 squares to the low bound itself, not just above it.
constexpr float kUnitSquaredLow = 0.999f * 0.999f;
constexpr float kUnitSquaredHigh = 1.001f * 1.001f;

void HashUInt32(Md5Context* md5, uint32_t value) {
  // The shifts take the low byte first, so 0x01020304 hashes as 04 03 02 01.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  Md5Update(md5, bytes, sizeof(bytes));
}

void HashFloat(Md5Context* md5, float value) {
  // -0 is written as "-0", which reads back as the integer 0: both zeros hash as +0, so that
  // the identity survives a save and load, and files holding "-0" keep the identity they had.
  if (value == 0.0f) value = 0.0f;
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  HashUInt32(md5, bits);
}

Vec3f NormalizedIfNeeded(const Vec3f& normal) {
  const float m = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
  // For example, (0, 0, 1.0005) squares to about 1.001, inside the bounds, and is kept. (0, 0, 2)
  // squares to 4, gets a scale of 0.5, and becomes (0, 0, 1).
  if (kUnitSquaredLow < m && m < kUnitSquaredHigh) return normal;
  if (m == 0.0f) return normal;  // nothing to scale; 1 / sqrt(0) would make it infinite
  const float scale = 1.0f / std::sqrt(m);
  return {normal[0] * scale, normal[1] * scale, normal[2] * scale};
}

Json::Value IntArray(const std::vector<int32_t>& values) {
  Json::Value array(Json::arrayValue);
  for (int32_t v : values) array.append(JsonNumber(v));
  return array;
}

Json::Value VecArray(const std::vector<Vec3f>& values) {
  Json::Value array(Json::arrayValue);
  for (const Vec3f& v : values) array.append(Vec3fToJson(v));
  return array;
}

}  // namespace

std::string PhotonarchConfigId(const std::vector<int32_t>& channel_map,
                               const std::vector<Vec3f>& model_points) {
  Md5Context md5;
  Md5Init(&md5);
  // Each list is prefixed by its count, so the bytes fix where the channels end and the points
  // begin. A channel of -1 hashes as its two's-complement bits, FF FF FF FF.
  HashUInt32(&md5, static_cast<uint32_t>(channel_map.size()));
  for (int32_t channel : channel_map) HashUInt32(&md5, static_cast<uint32_t>(channel));
  HashUInt32(&md5, static_cast<uint32_t>(model_points.size()));
  for (const Vec3f& point : model_points) {
    for (float c : point) HashFloat(&md5, c);
  }
  uint8_t digest[16];
  Md5Digest(digest, &md5);
  return Md5ToHex(digest);
}

void PhotonarchConfig::Clear() { *this = PhotonarchConfig(); }

bool PhotonarchConfig::FromJson(const Json::Value& value) {
  // Clearing first means no list or identity from an earlier read survives when this read returns
  // false or throws. valid stays false until the last step.
  Clear();
  const Json::Value& source =
      HasJsonMember(value, "photonarch_config") ? JsonMember(value, "photonarch_config") : value;
  // This is read before the required-list check, so modelCad is kept even when false is returned.
  modelCad = ReadJsonString(source, "modelCad", "");
  if (!HasJsonMember(source, "channelMap") || !HasJsonMember(source, "modelPoints") ||
      !HasJsonMember(source, "modelNormals")) {
    return false;
  }

  ForEachJsonElement(JsonMember(source, "channelMap"),
                     [&](const Json::Value& channel, Json::ArrayIndex) {
                       channelMap.push_back(JsonAsInt(channel, 0));
                     });
  ForEachJsonElement(JsonMember(source, "modelPoints"),
                     [&](const Json::Value& element, Json::ArrayIndex) {
                       Vec3f point;
                       Vec3fFromJson(&point, element);
                       modelPoints.push_back(point);
                     });
  ForEachJsonElement(JsonMember(source, "modelNormals"),
                     [&](const Json::Value& element, Json::ArrayIndex) {
                       Vec3f normal;
                       Vec3fFromJson(&normal, element);
                       modelNormals.push_back(NormalizedIfNeeded(normal));
                     });
  if (HasJsonMember(source, "channelOrder")) {
    ForEachJsonElement(JsonMember(source, "channelOrder"),
                       [&](const Json::Value& element, Json::ArrayIndex) {
                         // An entry that is not an integer takes -1 and is dropped along with the
                         // negative ones.
                         const int32_t channel = JsonAsInt(element, -1);
                         if (channel >= 0) channelOrder.push_back(channel);
                       });
  }
  // The normals, modelCad and channelOrder do not enter the identity.
  id = PhotonarchConfigId(channelMap, modelPoints);
  valid = true;
  return true;
}

Json::Value PhotonarchConfig::ToJson() const {
  if (!valid) return Json::Value();
  Json::Value json(Json::objectValue);
  if (!modelCad.empty()) json["modelCad"] = modelCad;
  // A valid block whose lists are all empty writes an empty object, which FromJson then rejects
  // because the required lists are missing.
  if (!channelMap.empty()) json["channelMap"] = IntArray(channelMap);
  if (!channelOrder.empty()) json["channelOrder"] = IntArray(channelOrder);
  if (!modelPoints.empty()) json["modelPoints"] = VecArray(modelPoints);
  if (!modelNormals.empty()) json["modelNormals"] = VecArray(modelNormals);
  return json;
}

}  // namespace corvan
