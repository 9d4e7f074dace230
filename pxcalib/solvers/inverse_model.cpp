#include "pxcalib/solvers/inverse_model.h"

#include <limits>

#include "corvanlib/records/model_kind.h"
#include "pxcalib/solvers/basestation_plane_model.h"

namespace corvan {

namespace {

// One Newton step at each of the given coordinate's fifths (0, g/5, g/4, g/3, g/2) walks the
// solution out from the plane's centre, where the start u = 0 is close, before solving at g.
double InverseOnPlane(const BasestationPlaneModel& model, int axis, double angle, double given) {
  PlaneLineResidual residual;
  residual.kind = ModelKindFromModelId(model.base.modelId);
  residual.axis = axis;
  residual.base = &model.base;
  residual.target = angle;
  residual.given = 0.0;
  residual.planeZ = model.planeZ;
  double u = 0.0;
  for (int n = 5; n >= 1; --n) {
    double f, slope;
    if (!EvaluateWithSlope(residual, u, &f, &slope)) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    u -= f / slope;
    residual.given = given / n;
  }
  residual.given = given;
  return SolveByNewton(residual, u, kNewtonSteps);
}

}  // namespace

double BasestationPlaneModel::InverseAxis0(double angle, double given) const {
  return InverseOnPlane(*this, 0, angle, given);
}

double BasestationPlaneModel::InverseAxis1(double angle, double given) const {
  return InverseOnPlane(*this, 1, angle, given);
}

}  // namespace corvan
