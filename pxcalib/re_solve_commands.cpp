/*
 * Runs the two commands that solve again from saved observation files. The arc fit loads one
 * capture, names its residuals file after the primary base's serial, moves any earlier file of
 * that name aside, then runs the circle test. The rebase loads a calibration capture and an arc
 * capture and hands both to RunRebaseCal. Any failed step returns 1.
 */
#include "pxcalib/re_solve_commands.h"

#include <cstdio>
#include <memory>

#include "corvanlib/platform/paths.h"
#include "pxcalib/driver/output_files.h"
#include "pxcalib/driver/rebase_cal.h"
#include "pxcalib/solvers/circle_tests.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "pxcalib/solvers/serial_text.h"

namespace corvan {

int RunArcFitCommand(const CommandContext& context) {
  const ProgramOptions& options = context.options;
  const std::unique_ptr<CPhotonarchObservations> arc =
      CPhotonarchObservations::LoadFromFile(options.arcFitFile);
  if (arc == nullptr) return 1;
  // Without a primary record the serial stays 0 and the test refuses the arc before any write.
  BaseStationInfo base;
  arc->GetPrimaryBaseConfig(&base);
  // For serial 0x2468ACE1 this is "circle_residuals_2468ACE1.json" in the output folder.
  const std::string path = Path_Join(
      options.outputDir, "circle_residuals_" + FormatSerialHex(base.serialNumber) + ".json");
  if (!MoveAsidePreviousFile(path)) return 1;
  if (!RunCircleTest(*arc, path, nullptr)) {
    std::printf("ERROR:  Pose origin fit circle test failed.\n");
    return 1;
  }
  return 0;
}

int RunRebaseCalCommand(const CommandContext& context) {
  const ProgramOptions& options = context.options;
  const std::unique_ptr<CPhotonarchObservations> calibration =
      CPhotonarchObservations::LoadFromFile(options.calibObservationsFile);
  if (calibration == nullptr) return 1;
  // The calibration file is read first, so it is the one reported when neither file reads.
  const std::unique_ptr<CPhotonarchObservations> arc =
      CPhotonarchObservations::LoadFromFile(options.arcObservationsFile);
  if (arc == nullptr) return 1;
  // The arc file's own path goes along because its updated copy is written beside it.
  return RunRebaseCal(*calibration, *arc, options.arcObservationsFile, options.outputDir) ? 0 : 1;
}

}  // namespace corvan
