#pragma once

#include <string>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "pxcalib/solvers/photonarch_observations.h"

namespace corvan {

// Checks the calibration of the dataset's primary base with one arc the device was turned
// through: the circle estimated from the poses seeds the direct fit of the sweep angles, with
// the calibration held. Prints the estimate, the per-sensor table and the fit's RMS, and writes
// the single residual file to residualsPath (nothing for an empty path). *rmsOutMrad is the
// fit's RMS in milliradians. False after a message when the dataset has no valid primary
// record, the record does not hold 14 calibration values, a fit fails or the file is not
// written.
bool RunCircleTest(const CPhotonarchObservations& dataset, const std::string& residualsPath,
                   double* rmsOutMrad);

// Fits one circle per dataset at once, all seen by `base`, and with solveCalibration the
// base's 14 calibration values with them (Cauchy loss of 0.15 mrad). Prints the estimates, the
// per-dataset RMS, the calibration (the input values, marked so, without solveCalibration) and
// the RMS, and writes the multi residual file. On success *baseOut is the base record with the
// solved (normalised, phase-wrapped) calibration and *rmsOutMrad the RMS of the hits that face
// the base on the circles; on failure both stay untouched. Without solveCalibration the base
// must hold 14 values.
bool RunMultiCircleCalibration(BaseStationInfo* baseOut, double* rmsOutMrad,
                               const BaseStationInfo& base,
                               const std::vector<CPhotonarchObservations>& datasets,
                               const std::string& residualsPath, bool solveCalibration);

}  // namespace corvan
