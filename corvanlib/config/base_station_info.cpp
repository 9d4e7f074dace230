/*
 * Resets a base station record and brings its calibration to kValuesPerAxis values per axis, with
 * axis 0's values first.
 */
#include "corvanlib/config/base_station_info.h"

#include <cstddef>

namespace corvan {

void BaseStationInfo::Reset() { *this = BaseStationInfo(); }

bool BaseStationInfo::NormalizeCalibration() {
  std::vector<double>& values = baseCalibration;
  const size_t n = values.size();
  if (n % 2 != 0) return false;
  const size_t per_axis = n / 2;
  const size_t wanted = kValuesPerAxis;
  if (per_axis == wanted) return true;

  if (per_axis < wanted) {
    // Axis 0's padding goes in before axis 1's values begin: {1,2,3,4} gets five zeros after the
    // 2, then five more at the end.
    values.insert(values.begin() + per_axis, wanted - per_axis, 0.0);
    values.insert(values.end(), wanted - per_axis, 0.0);
    return true;
  }
  for (size_t axis = 0; axis < 2; ++axis) {
    for (size_t i = wanted; i < per_axis; ++i) {
      if (values[axis * per_axis + i] != 0.0) return false;  // -0.0 passes
    }
  }
  // Axis 1's extras are erased first so that axis 0's indices still hold for the second erase.
  values.erase(values.begin() + per_axis + wanted, values.end());
  values.erase(values.begin() + wanted, values.begin() + per_axis);
  return true;
}

}  // namespace corvan
