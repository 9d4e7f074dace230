#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "corvanlib/config/pose.h"

namespace corvan {

class CPhotonarchObservations;

// A circle in the primary base station's frame, metres; `normal` has unit length.
struct Circle3d {
  Vec3d centre = {0.0, 0.0, 0.0};
  double radius = 0.0;
  Vec3d normal = {0.0, 0.0, 1.0};
};

// a x + b y + c z + d = 0 with (a, b, c) of unit length, or all four zero (degenerate).
using Plane3d = std::array<double, 4>;

// The least-squares plane of at least 4 points; through exactly 3 points, their plane.
// Degenerate (all zero) for fewer points or points on one line.
Plane3d FitPlane(const std::vector<Vec3d>& points);

// Fits a 3D circle to `points`, starting from *circle. Fails, leaving *circle's radius and
// normal and *rmsOut untouched, with fewer than 3 points or when the solver does not converge.
// *rmsOut is the RMS distance of the points from the circle, metres.
bool FitCircle3d(Circle3d* circle, double* rmsOut, std::string* report,
                 const std::vector<Vec3d>& points);

// The circle that the device's origin travels over the store's observations (primary base),
// those of failed pose solves (all-zero pose) left out. *rmsOut is 1234 when the fit fails.
bool EstimateCircleFromPoses(Circle3d* circle, double* rmsOut, std::string* report,
                             const CPhotonarchObservations& dataset);

// Distance (metres) of one point from the circle given by its centre and scaledNormal (the
// normal times the radius). Generic over the scalar for automatic differentiation.
struct Circle3dResidual {
  // The square root only of a non-zero squared norm: no infinite derivative at the origin.
  template <typename T>
  static T SafeNorm(const T* v) {
    using std::sqrt;
    const T squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    return squared > 0.0 ? T(sqrt(squared)) : squared;
  }

  template <typename T>
  bool operator()(const T* centre, const T* scaledNormal, T* residual) const {
    using std::sqrt;
    const T m = SafeNorm(scaledNormal);
    if (!(m > 0.0)) return false;  // no plane, no circle
    T v[3], w[3];
    for (int i = 0; i < 3; ++i) v[i] = T(point[i]) - centre[i];
    T o = T(0.0);
    for (int i = 0; i < 3; ++i) o += scaledNormal[i] / m * v[i];
    for (int i = 0; i < 3; ++i) w[i] = v[i] - scaledNormal[i] / m * o;
    const T in_plane = SafeNorm(w);
    // A point on the axis is the radius' length off every point of the circle.
    if (!(in_plane > 0.0)) {
      residual[0] = sqrt(m * m + o * o);
      return true;
    }
    const T k = m / in_plane;
    T d[3];
    for (int i = 0; i < 3; ++i) d[i] = k * w[i] - v[i];
    residual[0] = SafeNorm(d);
    return true;
  }

  Vec3d point = {0.0, 0.0, 0.0};
};

}  // namespace corvan
