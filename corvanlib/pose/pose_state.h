#pragma once

namespace corvan {

// Layout of the static pose solver's state: the device origin in the base frame (metres),
// then the rotation as a quaternion, scalar first. The pose maps device coordinates into the
// base frame: p = R(q)·s + t.
struct PoseStateTraits {
  static constexpr int kSize = 7;
  static constexpr int kTx = 0;
  static constexpr int kTy = 1;
  static constexpr int kTz = 2;
  static constexpr int kQw = 3;  // qw, qx, qy, qz follow in Ceres' quaternion order
  static constexpr int kQx = 4;
  static constexpr int kQy = 5;
  static constexpr int kQz = 6;
};

}  // namespace corvan
