/*
 * Builds CSensorModel's per-sensor lists from a sensor block. Each entry with a non-negative id is
 * placed and turned by the transform in float, then widened to double. One scan over every pair
 * then finds the largest distance between sensors and the largest distance from the origin.
 */
#include "corvanlib/config/sensor_model.h"

#include <algorithm>
#include <cmath>

namespace corvan {
namespace {

// R·v (+ t when given), in single precision as the stored model is float.
Vec3d Transformed(const CSensorModel::Transform& m, const Vec3f& v, bool translate) {
  Vec3d out;
  for (int row = 0; row < 3; ++row) {
    // Row-major: row r uses m[3r..3r+2] and translation m[9+r]. Float accumulation can differ from
    // a double computation in the last bits.
    float sum = m[row * 3] * v[0] + m[row * 3 + 1] * v[1] + m[row * 3 + 2] * v[2];
    if (translate) sum += m[9 + row];
    out[row] = sum;
  }
  return out;
}

double SquaredDistance(const Vec3d& a, const Vec3d& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

CSensorModel::CSensorModel(const PhotonarchConfig& config, const Transform& transform) {
  const size_t count = config.channelMap.size();
  // A length mismatch returns before any entry is added, so maxSpread and maxRadius keep their
  // defaults of 0.
  if (config.modelPoints.size() != count || config.modelNormals.size() != count) return;
  for (size_t i = 0; i < count; ++i) {
    const int32_t id = config.channelMap[i];
    if (id < 0) continue;
    idToIndex[id] = static_cast<int32_t>(ids.size());
    ids.push_back(id);
    positions.push_back(Transformed(transform, config.modelPoints[i], /*translate=*/true));
    normals.push_back(Transformed(transform, config.modelNormals[i], /*translate=*/false));
  }
  double spread_squared = 0.0;
  double radius_squared = 0.0;
  const Vec3d origin = {0.0, 0.0, 0.0};
  for (size_t a = 0; a < positions.size(); ++a) {
    radius_squared = std::max(radius_squared, SquaredDistance(positions[a], origin));
    // b starts after a, so each pair is measured once: n sensors take n(n-1)/2 distances.
    for (size_t b = a + 1; b < positions.size(); ++b) {
      spread_squared = std::max(spread_squared, SquaredDistance(positions[a], positions[b]));
    }
  }
  maxSpread = std::sqrt(spread_squared);
  maxRadius = std::sqrt(radius_squared);
}

}  // namespace corvan
