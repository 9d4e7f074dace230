#include "corvanlib/pose/sensor_coverage.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace corvan {
namespace {

Vec3d Minus(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3d Cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

bool SensorsSpanSpace(const std::vector<int32_t>& ids, const CSensorModel& model,
                      double threshold) {
  std::vector<Vec3d> p;
  p.reserve(ids.size());
  for (int32_t id : ids) {
    const auto known = model.idToIndex.find(id);
    if (known == model.idToIndex.end() || known->second < 0 ||
        static_cast<size_t>(known->second) >= model.positions.size()) {
      return false;
    }
    p.push_back(model.positions[known->second]);
  }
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
        const double height = area2 / std::sqrt(longest_squared);
        if (area2 != 0) {
          for (double& v : normal) v /= area2;
        }
        if (!(height >= threshold)) continue;
        for (size_t m = 0; m < n; ++m) {
          if (m == i || m == j || m == k) continue;
          if (std::fabs(Dot(normal, Minus(p[m], p[i]))) > threshold) return true;
        }
      }
    }
  }
  return false;
}

bool SensorCoverageCheck(const std::vector<OpticalSample>& samples, const CSensorModel& model,
                         double threshold) {
  std::map<int32_t, int> axis_mask;  // by sensor id, so the lists come out in ascending order
  int per_axis[2] = {0, 0};
  int both_axes = 0;
  for (const OpticalSample& s : samples) {
    if (s.axis != 0 && s.axis != 1) continue;
    ++per_axis[s.axis];
    int& mask = axis_mask[s.id];
    const int before = mask;
    mask |= 1 << s.axis;
    if (before != 3 && mask == 3) ++both_axes;
  }
  if (per_axis[0] < 4 || per_axis[1] < 4) return false;

  std::vector<int32_t> both, seen[2];
  for (const auto& [id, mask] : axis_mask) {
    if (mask == 3) both.push_back(id);
    for (int axis = 0; axis < 2; ++axis) {
      if (mask & (1 << axis)) seen[axis].push_back(id);
    }
  }
  if (both_axes >= 4 && SensorsSpanSpace(both, model, threshold)) return true;
  if (both_axes == per_axis[0] || both_axes == per_axis[1]) return false;
  return SensorsSpanSpace(seen[0], model, threshold) && SensorsSpanSpace(seen[1], model, threshold);
}

}  // namespace corvan
