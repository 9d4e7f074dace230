/*
 * Re-solves a base calibration from saved captures and checks it on a saved arc. RunRebaseCal
 * moves its three output files aside first, solves and writes the base file, then gives the new
 * base to the arc store. It then re-solves the arc's poses, runs the circle test and writes the
 * arc store beside the arc file. The arc store is changed in place.
 */
#include "pxcalib/driver/rebase_cal.h"

#include <cstdio>

#include "corvanlib/platform/paths.h"
#include "pxcalib/driver/output_files.h"
#include "pxcalib/driver/path_names.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/circle_tests.h"
#include "pxcalib/solvers/observations_file.h"
#include "pxcalib/solvers/serial_text.h"

namespace corvan {
namespace {

// The poses of an arc are solved again with a looser tolerance than a live capture uses.
constexpr float kArcPoseSolverTolerance = 0.005f;

}  // namespace

std::string UpdatedArcObservationsPath(const std::string& arcFile) {
  // Example: "run/arc.json" gives "run/arc_updated.json", and "arc" gives "arc_updated.json".
  return Path_StripExtension(arcFile) + "_updated.json";
}

bool RunRebaseCal(CPhotonarchObservations& calibration, CPhotonarchObservations& arc,
                  const std::string& arcFile, const std::string& outputDir) {
  BaseStationInfo base;
  BaseStationInfo arcBase;
  calibration.GetPrimaryBaseConfig(&base);
  arc.GetPrimaryBaseConfig(&arcBase);
  // Only the serial numbers of the two primary bases are compared.
  if (base.serialNumber != arcBase.serialNumber) {
    std::printf("ERROR:  Calibration and circle-test observations from different basestations.\n");
    return false;
  }
  const std::string hex = FormatSerialHex(base.serialNumber);
  const std::string baseFile = Path_Join(outputDir, "auto_" + hex) + ".json";
  const std::string residualsFile = Path_Join(outputDir, "circle_residuals_" + hex + ".json");
  const std::string updated = UpdatedArcObservationsPath(arcFile);
  // Done before solving, so an older file that cannot be kept stops the run with nothing written.
  if (!MoveAsidePreviousFiles({baseFile, residualsFile, updated})) return false;
  if (!calibration.CalibrateBasestation(&base)) return false;
  if (!WriteBaseConfigToFile(baseFile, base)) {
    std::printf("ERROR:  Could not write basestation configuration.\n");
    return false;
  }

  arc.poseSolverTolerance = kArcPoseSolverTolerance;
  arc.SetBaseConfig(base);
  const uint32_t before = arc.GetObservationCount();
  arc.ResolveObservationPoses();
  const uint32_t after = arc.GetObservationCount();
  // Example: 1200 before and 1150 after prints "dropped 50 (of 1200)".
  if (after != before) {
    std::printf(
        "WARNING:  Re-solving of test arc observation poses dropped %d (of %d) poses that don't "
        "solve with the new calibration.\n",
        static_cast<int>(before - after), static_cast<int>(before));
  }
  // No RMS is asked for here, so only RunCircleTest's own result decides and no threshold is
  // applied.
  if (!RunCircleTest(arc, residualsFile, nullptr)) {
    std::printf("ERROR:  Circle fit test failed.\n");
    return false;
  }
  if (!WriteObservationsToFile(updated, arc)) {
    std::printf("ERROR:  Could not write updated arc observations file (%s).\n", updated.c_str());
    return false;
  }
  return true;
}

}  // namespace corvan
