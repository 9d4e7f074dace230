/*
 * Fits a circle in space to points, as swept by a device origin. FitPlane takes the plane through
 * exactly three points, or the least-squares plane through four or more. EstimateCircleFromPoses
 * gathers the primary base's pose origins and seeds centre, radius and normal from their centroid,
 * mean spread and plane. It then hands these to FitCircle3d. That fit optimises a centre and a
 * normal scaled by the radius, one Circle3dResidual per point: the radius is the block's length
 * and the normal its direction.
 */
#include "pxcalib/solvers/circle3d.h"

#include <ceres/autodiff_cost_function.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

#include <Eigen/Dense>

#include "pxcalib/solvers/photonarch_observations.h"
#include "pxcalib/solvers/solve_report.h"

namespace corvan {

namespace {

// Three points on a circle fix it: their plane, and the circle through them in it.
constexpr size_t kFewestPoints = 3;

Plane3d PlaneThroughThree(const std::vector<Vec3d>& points) {
  const Eigen::Vector3d a(points[0][0], points[0][1], points[0][2]);
  const Eigen::Vector3d b(points[1][0], points[1][1], points[1][2]);
  const Eigen::Vector3d c(points[2][0], points[2][1], points[2][2]);
  // Collinear or repeated points give a zero cross product; !(s > 0) also rejects NaN, and both
  // return the degenerate all-zero plane.
  const Eigen::Vector3d n = (b - a).cross(c - a);
  const double s = n.norm();
  if (!(s > 0.0)) return {0.0, 0.0, 0.0, 0.0};
  const Eigen::Vector3d u = n / s;
  // d = −u·a puts point a on the plane.
  return {u[0], u[1], u[2], -u.dot(a)};
}

bool AllFinite(const double* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

}  // namespace

Plane3d FitPlane(const std::vector<Vec3d>& points) {
  if (points.size() == 3) return PlaneThroughThree(points);
  if (points.size() < 4) return {0.0, 0.0, 0.0, 0.0};
  Eigen::MatrixXd rows(static_cast<Eigen::Index>(points.size()), 4);
  for (size_t i = 0; i < points.size(); ++i) {
    const auto r = static_cast<Eigen::Index>(i);
    rows(r, 0) = points[i][0];
    rows(r, 1) = points[i][1];
    rows(r, 2) = points[i][2];
    rows(r, 3) = 1.0;
  }
  // The rows are homogeneous points (x, y, z, 1). The right singular vector of the smallest
  // singular value, the last column as Eigen sorts them decreasing, minimises Σ(ax + by + cz +
  // d)². Dividing by the length of its first three values makes the normal unit.
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(rows, Eigen::ComputeThinV);
  const Eigen::Vector4d v = svd.matrixV().col(3);
  const double s = v.head<3>().norm();
  if (!(s > 0.0) || !v.allFinite()) return {0.0, 0.0, 0.0, 0.0};
  return {v[0] / s, v[1] / s, v[2] / s, v[3] / s};
}

bool FitCircle3d(Circle3d* circle, double* rmsOut, std::string* report,
                 const std::vector<Vec3d>& points) {
  if (points.size() < kFewestPoints) {
    if (report != nullptr) *report = "ERROR:  Insufficient datapoints for circle fit.\n";
    return false;
  }
  // The normal block carries radius·normal. A zero radius or zero normal makes every residual fail
  // at the starting point, so the solve cannot begin.
  double centre[3] = {circle->centre[0], circle->centre[1], circle->centre[2]};
  double scaled_normal[3];
  for (int i = 0; i < 3; ++i) scaled_normal[i] = circle->radius * circle->normal[i];

  ceres::Problem problem;
  for (const Vec3d& point : points) {
    // Each cost function owns its residual, and the problem owns each cost function by Ceres'
    // default.
    auto* residual = new Circle3dResidual;
    residual->point = point;
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<Circle3dResidual, 1, 3, 3>(residual),
                             nullptr, centre, scaled_normal);
  }
  ceres::Solver::Options options;
  options.minimizer_type = ceres::LINE_SEARCH;
  options.linear_solver_type = ceres::DENSE_QR;
  options.max_num_iterations = 1000;
  options.function_tolerance = 1e-8;
  options.num_threads = SolverThreads(6);
  options.minimizer_progress_to_stdout = false;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  if (report != nullptr) *report = summary.BriefReport();

  // A solve that wandered into NaN keeps nothing of it.
  if (AllFinite(centre, 3)) circle->centre = {centre[0], centre[1], centre[2]};
  if (summary.termination_type != ceres::CONVERGENCE) return false;
  const double radius = Circle3dResidual::SafeNorm(scaled_normal);
  if (!AllFinite(centre, 3) || !std::isfinite(summary.final_cost) || !(radius > 0.0) ||
      !std::isfinite(radius)) {
    return false;
  }
  if (rmsOut != nullptr) {
    *rmsOut = std::sqrt(2.0 * summary.final_cost / problem.NumResidualBlocks());
  }
  circle->radius = radius;
  // The scaled normal divided by its length gives the unit normal.
  for (int i = 0; i < 3; ++i) circle->normal[i] = scaled_normal[i] / radius;
  return true;
}

bool EstimateCircleFromPoses(Circle3d* circle, double* rmsOut, std::string* report,
                             const CPhotonarchObservations& dataset) {
  std::vector<Vec3d> points;
  // Only the primary base's observations are used; with no such base the point list stays empty
  // and the fit fails for too few points.
  const auto primary = dataset.bases.find(dataset.primaryBaseSerial);
  if (primary != dataset.bases.end()) {
    for (const PoseObservation& observation : primary->second.observations) {
      // A failed pose solve would put a point at the base's origin, metres off the arc.
      if (observation.HasPose()) {
        points.push_back({observation.pose[0], observation.pose[1], observation.pose[2]});
      }
    }
  }
  const Plane3d plane = FitPlane(points);
  Vec3d centroid = {0.0, 0.0, 0.0};
  for (const Vec3d& p : points) {
    // With no points neither loop runs, so there is no division by zero; the centroid stays at the
    // origin.
    for (int i = 0; i < 3; ++i) centroid[i] += p[i] / static_cast<double>(points.size());
  }
  double radius = 0.0;
  for (const Vec3d& p : points) {
    const double dx = p[0] - centroid[0], dy = p[1] - centroid[1], dz = p[2] - centroid[2];
    // For points spread evenly round a whole circle this is the radius; on a partial arc it is
    // only a starting value.
    radius += std::sqrt(dx * dx + dy * dy + dz * dz) / static_cast<double>(points.size());
  }
  circle->centre = centroid;
  circle->radius = radius;
  // A degenerate plane gives a zero normal, and the fit then fails at its starting point.
  circle->normal = {plane[0], plane[1], plane[2]};
  *rmsOut = 1234.0;
  report->clear();
  return FitCircle3d(circle, rmsOut, report, points);
}

}  // namespace corvan
