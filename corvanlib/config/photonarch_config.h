#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "corvanlib/config/pose.h"

namespace corvan {

// The sensor block of a tracked device's configuration ("photonarch_config"): where the
// photodiode sensors sit and which way they face, with an identity text over the channel map
// and the positions. The three lists channelMap, modelPoints and modelNormals hold one entry
// per sensor in a well-formed block; the block itself does not check that their lengths agree.
struct PhotonarchConfig {
  bool valid = false;                 // read with its three required lists
  std::string modelCad;               // name of the device's CAD model
  std::vector<int32_t> channelMap;    // sensor id of each model point; negative ids are unused
  std::vector<int32_t> channelOrder;  // further sensor ids, all >= 0; kept for writing back
  std::vector<Vec3f> modelPoints;     // sensor positions in the device frame, metres
  std::vector<Vec3f> modelNormals;    // sensor normals, unit length after reading
  std::string id;                     // 32 lower-case hex digits: the MD5 identity

  // valid false, every list and text empty.
  void Clear();

  // Reads the block from `value`'s "photonarch_config" member when it has one, else from
  // `value` itself. Returns the new `valid`: false, with only modelCad set, when "channelMap",
  // "modelPoints" or "modelNormals" is missing. Elements of the wrong kind take their default
  // (0 for a channel or a coordinate; -1, which drops it, for a channel-order entry). Normals
  // are brought to unit length unless their squared length, in single precision, lies strictly
  // between 0.999² and 1.001² (so 0.999 itself is scaled); a zero normal stays (0, 0, 0). The
  // identity is recomputed.
  // Raises JsonShapeError when a point or normal is neither an array nor null, or a lookup
  // meets a value of the wrong kind; the block may then be partly filled.
  bool FromJson(const Json::Value& value);

  // Null when not valid; otherwise the members that are not empty, numbers as floats.
  Json::Value ToJson() const;
};

// MD5 over, little-endian: the channel count (uint32), the channels (int32 each), the point
// count (uint32) and the points (x, y, z as IEEE floats, -0 as 0). As 32 lower-case hex digits.
std::string PhotonarchConfigId(const std::vector<int32_t>& channel_map,
                               const std::vector<Vec3f>& model_points);

}  // namespace corvan
