#include "pxcalib/solvers/sweep_angle_model.h"

namespace corvan {

// The plain form, compiled once for the callers that need no derivatives.
template bool ProjectToSweepAngles<double>(int, const double*, const double*, const double*,
                                           double*);
template double WrapAngle<double>(const double&);

}  // namespace corvan
