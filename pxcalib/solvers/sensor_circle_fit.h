#pragma once

// For the circle tests (this header pulls in Ceres).

#include <cstdint>
#include <string>
#include <vector>

#include <ceres/iteration_callback.h>
#include <ceres/loss_function.h>
#include <ceres/problem.h>
#include <ceres/rotation.h>
#include <ceres/solver.h>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/pose.h"
#include "corvanlib/config/sensor_model.h"
#include "pxcalib/solvers/circle3d.h"
#include "pxcalib/solvers/photonarch_observations.h"

namespace corvan {

// The device on a circle, in the base frame: the circle frame sits at `centre` turned by the
// angle-axis `baseFromCircle`; the device is at (radius, 0, 0) of that frame turned by arcAngle
// about its z axis, with its own rotation `circleFromTrackRef` (angle-axis) inside it.
// Writes the rotation as Ceres' quaternion (w, x, y, z) and the translation.
template <typename T>
void CircleArcPose(const T* centre, const T* baseFromCircle, const T* radius,
                   const T* circleFromTrackRef, const T* arcAngle, T* rotationWxyz,
                   T* translation) {
  using std::cos;
  using std::sin;
  T q1[4], q2[4];
  ceres::AngleAxisToQuaternion(baseFromCircle, q1);
  ceres::AngleAxisToQuaternion(circleFromTrackRef, q2);
  const T half = arcAngle[0] * 0.5;
  const T q_arc[4] = {cos(half), T(0.0), T(0.0), sin(half)};
  T q_arc_device[4];
  ceres::QuaternionProduct(q_arc, q2, q_arc_device);
  ceres::QuaternionProduct(q1, q_arc_device, rotationWxyz);
  const T on_arc[3] = {radius[0] * cos(arcAngle[0]), radius[0] * sin(arcAngle[0]), T(0.0)};
  ceres::UnitQuaternionRotatePoint(q1, on_arc, translation);
  for (int i = 0; i < 3; ++i) translation[i] += centre[i];
}

// The same pose as a DoublePose (quaternion x, y, z, w; translation), for reports.
DoublePose CircleArcPose(const double* centre, const double* baseFromCircle, double radius,
                         const double* circleFromTrackRef, double arcAngle);

// One sensor hit of a device on a circle: blocks calibration (14), centre (3), baseFromCircle
// (3), radius (1), circleFromTrackRef (3), arc angle (1); 2 residuals, radians.
struct CircularArcFitCost {
  template <typename T>
  bool operator()(const T* calibration, const T* centre, const T* baseFromCircle, const T* radius,
                  const T* circleFromTrackRef, const T* arcAngle, T* residuals) const;

  const CSensorModel* sensorModel = nullptr;  // sensorIndex is valid in it
  int sensorIndex = 0;
  int kind = 0;  // BasestationModelKind of the base under test
  std::array<double, 2> observedAngles = {0.0, 0.0};
};

struct CircleState {
  DoublePose baseFromCircle;      // translation: the centre; z axis: the normal
  DoublePose circleFromTrackRef;  // after a solve, translation (radius, 0, 0)
  std::vector<double> arcAngles;  // one per observation; entry 0 held constant
  double centreBlock[3] = {0.0, 0.0, 0.0};
  double baseFromCircleAngleAxis[3] = {0.0, 0.0, 0.0};
  double radiusBlock[1] = {0.0};
  double circleFromTrackRefAngleAxis[3] = {0.0, 0.0, 0.0};
};

// Fits one circle per dataset to the sweep angles of every hit, and optionally the base's 14
// calibration values shared by all of them. Not copyable: the problem keeps pointers into the
// states and the cost functions into the dataset copies.
class CSensorCircleFitProblem : public ceres::IterationCallback {
 public:
  // Takes ownership of lossFunction (may be null).
  CSensorCircleFitProblem(const BaseStationInfo& base, bool solveCalibration, bool facingOnly,
                          uint32_t maxDatasets, ceres::LossFunction* lossFunction);
  ~CSensorCircleFitProblem() override;
  CSensorCircleFitProblem(const CSensorCircleFitProblem&) = delete;
  CSensorCircleFitProblem& operator=(const CSensorCircleFitProblem&) = delete;

  void AddDataset(const CPhotonarchObservations& dataset, const Circle3d& circle);
  // False unless the solver converges (or the progress rule stops it) with finite values; the
  // states and *rmsOut (radians) are written back whenever the solver ran to a finite result.
  bool Solve(double* rmsOut);
  Circle3d GetCircle(uint32_t index) const;

  // Reports on the solved circles, judged by the `base` record's calibration (the solved one
  // after a calibration solve). A hit counts when the model predicts its angles at the pose on
  // the circle and, with recheckFacing, its sensor faces the base there.
  //
  // Prints the RMS residuals per dataset: with perSensorTable a table per sensor id and rotor
  // and then every circle, otherwise one line per dataset. *rmsOut (radians) is the RMS length
  // of the counted hits' residual pairs. False, *rmsOut untouched, when no hit counted; a
  // dataset without a counted hit says so in place of its RMS.
  bool PrintReport(bool facingOnly, bool recheckFacing, double* rmsOut, bool perSensorTable) const;
  // The residual files, in the styled layout; an empty path writes nothing and succeeds. A
  // failed write prints
  //   ERROR:  Could not write JSON of circle solve results to file ( <path> ).
  // and returns false.
  //   single: "CircleSolution" (poses and arc angles) and "ObservationResiduals" ([id, r0, r1]
  //           rows per observation, null without a row) of the first dataset, facing hits only.
  //   multi:  "BaseConfig" and per dataset "CaptureResults": its device configuration, circle
  //           (with "Center", "Radius", "Normal"), [id, r0, r1, x, y, z] rows of the hits that
  //           face the base on the circle, and the store's own poses ("ObservationSolvedPoses").
  bool WriteResidualsJson(const std::string& path) const;
  bool WriteMultiResidualsJson(const std::string& path) const;

  ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override;

  BaseStationInfo base;
  uint32_t maxDatasets = 0;
  bool solveCalibration = false;
  bool facingOnly = false;
  ceres::Solver::Options solverOptions;
  ceres::Solver::Summary solverSummary;
  std::vector<double> previousCalibration;
  std::vector<CPhotonarchObservations> datasets;
  std::vector<CircleState> states;
  double calibrationBlock[BaseStationInfo::kValueCount] = {};

 private:
  ceres::Problem problem_;
  ceres::LossFunction* lossFunction_ = nullptr;
  bool lossUsed_ = false;
};

void InitCircleState(CircleState* state, const CPhotonarchObservations& dataset,
                     const Circle3d& circle);

// Each calibration phase of a harmonic or curve modulation wrapped into [0, pi], its magnitude's
// sign turned with it where needed (the same sinusoid).
void WrapCalibrationPhases(std::vector<double>* calibration);

}  // namespace corvan
