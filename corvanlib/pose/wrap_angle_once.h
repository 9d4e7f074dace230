#pragma once

namespace corvan {

// Brings an angle difference into [-pi, pi) with at most one correction of 2 pi each way:
// exactly pi stays pi, and a difference beyond 3 pi in size stays outside the range.
double WrapAngleOnce(double angle);

}  // namespace corvan
