#pragma once

#include <string>

#include "pxcalib/solvers/basestation_plane_model.h"

namespace corvan {

// Coverage plots of a base station's model, written whole or not at all. Numbers in the
// stream's default form (six significant digits); a point the model cannot solve is written
// as not-a-number. A file that cannot be written prints
//   ERROR:  Could not write plot file ( <path> ).
// and gives false.

// "Elevation,Position" and one row per degree of elevation from -60 to about +59: the azimuth
// (radians, about the y axis from x towards -z) at which axis 0 sweeps at `target`, one metre
// from the base (|planeZ|).
bool WriteFovCsv(const BasestationPlaneModel& model, const std::string& path, double target);

// An SVG of the plane z = planeZ, 0.7 m (tan 35 degrees times |planeZ|) each way: the lines of
// both axes' sweep angles from 60 to 125 degrees in steps of 5, and a small circle where both
// are 90 degrees. The second coordinate of every point is negated.
bool WriteContourSvg(const BasestationPlaneModel& model, const std::string& path);

}  // namespace corvan
