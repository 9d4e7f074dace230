/*
 * Runs the circle tests end to end. A circle estimated from the stored device poses seeds a
 * CSensorCircleFitProblem, which then fits the sweep angles directly, prints its report and writes
 * a residual file. RunCircleTest does this for one dataset with the calibration held.
 * RunMultiCircleCalibration adds one circle per dataset to a single problem and can solve the
 * base's calibration along with them. Every step prints its progress, and a failure returns false
 * before any later step runs.
 */
#include "pxcalib/solvers/circle_tests.h"

#include <cstdio>

#include "pxcalib/solvers/calibration_check.h"
#include "pxcalib/solvers/circle3d.h"
#include "pxcalib/solvers/sensor_circle_fit.h"
#include "pxcalib/solvers/solve_report.h"

namespace corvan {

namespace {

// Residuals well beyond this scale weigh less in the multi-circle fit, which limits the pull of
// outlying hits.
constexpr double kMultiCircleLossScale = 0.00015;  // radians
constexpr double kNoResult = 1234.0;               // survives a failed estimate or fit

}  // namespace

bool RunCircleTest(const CPhotonarchObservations& dataset, const std::string& residualsPath,
                   double* rmsOutMrad) {
  // Only the primary base's record is used; the tests rely on a record marked invalid also coming
  // back null here.
  const BaseStationInfo* base = dataset.GetBaseConfig(dataset.primaryBaseSerial);
  if (base == nullptr) {
    std::printf(
        "ERROR:  The circle test's observations hold no valid basestation "
        "configuration.\n");
    return false;
  }
  if (!CheckCalibrationValues(*base)) return false;
  // Room for one dataset and no robust loss; the multi fit passes a Cauchy loss in the same place.
  CSensorCircleFitProblem problem(*base, false, true, 1, nullptr);

  std::printf("\nRunning pose origin fit circle solver to generate initial estimate...\n");
  double error = kNoResult;
  std::string report;
  Circle3d circle;
  if (!EstimateCircleFromPoses(&circle, &error, &report, dataset)) {
    std::printf("%s\n", report.c_str());
    std::printf("ERROR:  Basestation circle solve did not converge.\n");
    return false;
  }
  std::printf("%s\n", report.c_str());
  std::printf("Initial estimate converged with error %.3g mm.\n", error * 1000.0);
  std::printf("\nRunning direct sensor fit circle solver:\n");
  // Reset before the direct fit, so the estimate's error is never reported as the fit's.
  error = kNoResult;
  problem.AddDataset(dataset, circle);
  if (!problem.Solve(&error)) {
    std::printf("ERROR:  Circular arc fit did not converge.\n");
    return false;
  }
  // Uses the store's facing filter and the per-sensor table; the report's own RMS is discarded,
  // and the fit's error is what gets printed and returned.
  problem.PrintReport(true, false, nullptr, true);
  std::printf("\nDirect sensor fit RMS:  %f milliradians\n", error * 1000.0);
  // The file is written before *rmsOutMrad is set, so a write failure leaves it untouched.
  if (!problem.WriteResidualsJson(residualsPath)) return false;
  if (rmsOutMrad != nullptr) *rmsOutMrad = error * 1000.0;
  return true;
}

bool RunMultiCircleCalibration(BaseStationInfo* baseOut, double* rmsOutMrad,
                               const BaseStationInfo& base,
                               const std::vector<CPhotonarchObservations>& datasets,
                               const std::string& residualsPath, bool solveCalibration) {
  // A solve starts a short record from zeros and leaves 14 values; a report would read it.
  if (!solveCalibration && !CheckCalibrationValues(base)) return false;
  CSensorCircleFitProblem problem(base, solveCalibration, false,
                                  static_cast<uint32_t>(datasets.size()),
                                  new ceres::CauchyLoss(kMultiCircleLossScale));

  std::printf("\nRunning pose origin fit circle solver to generate initial estimates:\n");
  bool failed = false;
  // Every dataset is estimated even after a failure, so each failing one is reported, but any
  // failure stops the run before the joint solve.
  for (const CPhotonarchObservations& dataset : datasets) {
    const char* name = dataset.deviceConfig.device_serial_number.c_str();
    double error = kNoResult;
    std::string report;
    Circle3d circle;
    if (!EstimateCircleFromPoses(&circle, &error, &report, dataset)) {
      std::printf("%s: ERROR:  Circle solve did not converge.\n", name);
      std::printf("  %s\n", report.c_str());
      failed = true;
      continue;
    }
    std::printf("%s: Initial estimate converged with error %.3g mm.\n", name, error * 1000.0);
    problem.AddDataset(dataset, circle);
  }
  if (failed) return false;

  std::printf("\nSolving with %u circles simultaneously:\n",
              static_cast<unsigned>(datasets.size()));
  double rms = kNoResult;
  if (!problem.Solve(&rms)) {
    std::printf("ERROR:  Circular arc fit did not converge.\n");
    return false;
  }
  // The file is written before the report, and its failure returns before *baseOut or *rmsOutMrad
  // is touched.
  if (!problem.WriteMultiResidualsJson(residualsPath)) {
    std::printf("ERROR:  Could not write multicapture residuals file.\n");
    return false;
  }
  rms = kNoResult;
  // The RMS is recomputed over hits that face the base on the solved circles rather than taken
  // from Solve; the result is false only when no hit counts.
  const bool counted = problem.PrintReport(false, true, &rms, false);

  std::printf("\nBasestation calibration %08X:\n", problem.base.serialNumber);
  // problem.base holds the solved calibration when solving, and the input values otherwise.
  PrintCalibrationListing(problem.base.baseCalibration);
  if (!solveCalibration) {
    std::printf("SOLVED FOR CIRCLE FIT ONLY, NOT CALIBRATION.\n");
    std::printf("\n");
  }
  // Checked after the listing, so the calibration is still printed when nothing counts.
  if (!counted) {
    std::printf("\nERROR:  No sensor hit faces the basestation on the solved circles.\n");
    return false;
  }
  std::printf("\nDirect sensor fit RMS:  %.3f milliradians\n", rms * 1000.0);
  if (baseOut != nullptr) *baseOut = problem.base;
  if (rmsOutMrad != nullptr) *rmsOutMrad = rms * 1000.0;
  return true;
}

}  // namespace corvan
