/*
 * Decides whether the sensors seen in a sorted sample set are spread through space enough to fix a
 * pose. Check groups the samples by sensor and collects the model positions of sensors seen on
 * both axes, and on each axis, into member buffers that it clears but reuses. It then passes those
 * sets to PositionsSpanSpace, which looks for a triangle that is not thin plus a further point off
 * its plane, both by more than the threshold. SensorCoverageCheck runs Check on a fresh object.
 */
#include "corvanlib/pose/sensor_coverage.h"

#include <algorithm>
#include <cmath>

namespace corvan {
namespace {

Vec3d Minus(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3d Cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

// False for an id the model does not map, or maps outside its positions; *position is then left
// untouched.
bool SensorPosition(const CSensorModel& model, int32_t id, Vec3d* position) {
  const auto known = model.idToIndex.find(id);
  if (known == model.idToIndex.end() || known->second < 0 ||
      static_cast<size_t>(known->second) >= model.positions.size()) {
    return false;
  }
  *position = model.positions[known->second];
  return true;
}

bool PositionsSpanSpace(const std::vector<Vec3d>& p, double threshold) {
  const size_t n = p.size();
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      for (size_t k = j + 1; k < n; ++k) {
        const Vec3d a = Minus(p[j], p[i]);
        const Vec3d b = Minus(p[k], p[i]);
        const Vec3d c = Minus(p[k], p[j]);
        Vec3d normal = Cross(a, b);
        const double longest_squared = std::max({Dot(a, a), Dot(b, b), Dot(c, c)});
        const double area2 = std::sqrt(Dot(normal, normal));  // twice the triangle's area
        // The triangle's smallest height, the one over its longest side: for (0,0,0), (1,0,0),
        // (0,1,0), area2 is 1, the longest side is √2, and the height is about 0.707.
        const double height = area2 / std::sqrt(longest_squared);
        if (area2 != 0) {
          for (double& v : normal) v /= area2;
        }
        // Coincident points give 0/0 above; the negated comparison makes that NaN skip the triple.
        if (!(height >= threshold)) continue;
        for (size_t m = 0; m < n; ++m) {
          if (m == i || m == j || m == k) continue;
          // The distance of p[m] from the triangle's plane, since the normal is unit length by
          // now.
          if (std::fabs(Dot(normal, Minus(p[m], p[i]))) > threshold) return true;
        }
      }
    }
  }
  // Also reached with fewer than four points, where no triple has a fourth point to test.
  return false;
}

bool SensorsSpanSpace(const std::vector<int32_t>& ids, const CSensorModel& model,
                      double threshold) {
  std::vector<Vec3d> positions(ids.size());
  for (size_t k = 0; k < ids.size(); ++k) {
    if (!SensorPosition(model, ids[k], &positions[k])) return false;
  }
  return PositionsSpanSpace(positions, threshold);
}

bool SensorCoverage::Check(const std::vector<OpticalSample>& sorted, const CSensorModel& model,
                           double threshold) {
  both_.clear();
  seen_[0].clear();
  seen_[1].clear();
  int per_axis[2] = {0, 0};
  bool all_placed[3] = {true, true, true};  // both_, seen_[0], seen_[1]
  for (size_t first = 0; first < sorted.size();) {
    // The samples of one sensor are adjacent.
    const int32_t id = sorted[first].id;
    int mask = 0;
    size_t end = first;
    for (; end < sorted.size() && sorted[end].id == id; ++end) {
      const int32_t axis = sorted[end].axis;
      if (axis != 0 && axis != 1) continue;
      ++per_axis[axis];
      mask |= 1 << axis;
    }
    first = end;
    if (mask == 0) continue;
    Vec3d position{};
    // An unplaced sensor still adds a zero position, but it marks every set it joins as unusable.
    const bool placed = SensorPosition(model, id, &position);
    if (mask == 3) {
      both_.push_back(position);
      all_placed[0] &= placed;
    }
    for (int axis = 0; axis < 2; ++axis) {
      if (!(mask & (1 << axis))) continue;
      seen_[axis].push_back(position);
      all_placed[1 + axis] &= placed;
    }
  }
  // Counts samples, not sensors: repeated samples on one axis each count.
  if (per_axis[0] < 4 || per_axis[1] < 4) return false;

  const size_t both_axes = both_.size();
  if (both_axes >= 4 && all_placed[0] && PositionsSpanSpace(both_, threshold)) return true;
  // With one sample per sensor and axis, equal counts mean that axis saw only both-axis sensors,
  // so its test would repeat the one that just failed.
  if (both_axes == static_cast<size_t>(per_axis[0]) ||
      both_axes == static_cast<size_t>(per_axis[1])) {
    return false;
  }
  return all_placed[1] && all_placed[2] && PositionsSpanSpace(seen_[0], threshold) &&
         PositionsSpanSpace(seen_[1], threshold);
}

bool SensorCoverageCheck(const std::vector<OpticalSample>& samples, const CSensorModel& model,
                         double threshold) {
  SensorCoverage coverage;
  return coverage.Check(samples, model, threshold);
}

}  // namespace corvan
