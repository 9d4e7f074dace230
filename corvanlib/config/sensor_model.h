#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "corvanlib/config/photonarch_config.h"
#include "corvanlib/config/pose.h"

namespace corvan {

// The geometry of a tracked device's optical sensors in one chosen frame, built once from the
// sensor block of its configuration and not changed afterwards, so any number of threads may
// read it. Entry k of ids, positions and normals describes the same sensor.
class CSensorModel {
 public:
  // The rotation R row by row, then the translation t.
  using Transform = std::array<float, 12>;
  static constexpr Transform kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

  // Takes every sensor of the block whose id is not negative, placed by R·p + t and turned by
  // R·n (computed in float, kept as double). A block whose channel map, points and normals
  // differ in length gives an empty model.
  CSensorModel(const PhotonarchConfig& config, const Transform& transform);

  // Id to place in the lists; a repeated id maps to its last place. Looking up an id the map
  // lacks is the caller's error: check first.
  std::map<int32_t, int32_t> idToIndex;
  std::vector<int32_t> ids;      // in channel-map order
  std::vector<Vec3d> positions;  // metres, in the target frame
  std::vector<Vec3d> normals;    // not renormalised after the rotation
  // A sensor faces a base station when the cosine between its normal and the direction to the
  // base exceeds this.
  double facingCosine = 0.5;
  double maxSpread = 0.0;  // largest distance between two positions; 0 below two sensors
  double maxRadius = 0.0;  // largest distance of a position from the origin
};

}  // namespace corvan
