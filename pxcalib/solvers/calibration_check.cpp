/*
 * Checks that a record holds the 14 calibration values, printing its serial and the count found
 * when it does not.
 */
#include "pxcalib/solvers/calibration_check.h"

#include <cstdio>

namespace corvan {

bool CheckCalibrationValues(const BaseStationInfo& base) {
  if (base.baseCalibration.size() == BaseStationInfo::kValueCount) return true;
  std::printf("ERROR:  Basestation %08X holds %zu calibration values; %d are needed.\n",
              base.serialNumber, base.baseCalibration.size(), BaseStationInfo::kValueCount);
  return false;
}

}  // namespace corvan
