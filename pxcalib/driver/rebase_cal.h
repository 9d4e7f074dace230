#pragma once

#include <string>

#include "pxcalib/solvers/photonarch_observations.h"

namespace corvan {

// The updated arc observations file of a re-solve: beside the arc file, its name without the
// extension + "_updated.json", so that it never names the arc file itself.
std::string UpdatedArcObservationsPath(const std::string& arcFile);

// Solves the base calibration again from a calibration capture, writes it as "auto_" + serial
// + ".json" in the output folder, re-solves the arc capture's poses with it, checks it with the
// circle test (residuals in "circle_residuals_" + serial + ".json") and writes the arc capture
// with its new poses to UpdatedArcObservationsPath(arcFile). Both captures must be of one base.
// Every failure prints its line (or the solver's) and returns false; a base file already
// written stays.
bool RunRebaseCal(CPhotonarchObservations& calibration, CPhotonarchObservations& arc,
                  const std::string& arcFile, const std::string& outputDir);

}  // namespace corvan
