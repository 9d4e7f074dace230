#pragma once

#include "corvanlib/config/base_station_info.h"

namespace corvan {

// A base station's model seen on a plane in front of it, z = planeZ of its frame: the record
// that the point, polynomial, plot and fit commands work on. Holds the record by reference;
// the caller keeps it alive and unchanged for the object's life.
struct BasestationPlaneModel {
  explicit BasestationPlaneModel(const BaseStationInfo& base) : base(base) {}

  // Where on the plane the sweep of axis 0 (1) passes at `angle`, given one coordinate: Newton
  // steps on the other, started at 0 and walked out to the given coordinate in five steps.
  // Axis 0 solves x for a given y. Axis 1 solves y for a given x on a two-rotor base (kind 1),
  // x for a given y on a single-rotor one. Not-a-number where the model cannot be evaluated
  // (also for a record without 14 calibration values).
  double InverseAxis0(double angle, double given) const;
  double InverseAxis1(double angle, double given) const;

  // The line that the sweep of axis 0 (1) draws at `angle` on the plane, sampled with the
  // inverse solve within about 35 degrees of elevation and fitted as y = P(x) of the given
  // degree, written as one text line (PolynomialLine::ToText) to standard error. False, after a
  // message on standard output and with nothing written, when the line has no sample.
  bool FitAxis0Line(double angle, int degree) const;
  bool FitAxis1Line(double angle, int degree) const;

  const BaseStationInfo& base;
  double planeZ = -1.0;  // metres
};

}  // namespace corvan
