#include "pxcalib/command_dispatch.h"

#include <cstdio>
#include <memory>
#include <string>

#include "corvanlib/platform/math_constants.h"
#include "corvanlib/platform/paths.h"
#include "pxcalib/driver/body_calibration.h"
#include "pxcalib/driver/capture_settings.h"
#include "pxcalib/driver/command_handlers.h"
#include "pxcalib/driver/continuous_mode.h"
#include "pxcalib/driver/imu/imu_commands.h"
#include "pxcalib/driver/output_files.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/multi_capture_command.h"
#include "pxcalib/multi_solve.h"
#include "pxcalib/re_solve_commands.h"
#include "pxcalib/solvers/base_cal_compare.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/basestation_plane_model.h"
#include "pxcalib/solvers/coverage_plots.h"
#include "pxcalib/solvers/fixed_point_calibration.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "pxcalib/solvers/polynomial_fits.h"
#include "pxcalib/solvers/serial_text.h"

namespace corvan {
namespace {

using CommandFunction = int (*)(const CommandContext& context);

// A command whose flow is not part of this program yet.
int NotBuilt(const CommandContext& context) {
  std::printf("ERROR:  %s is not built yet.\n", context.option());
  return 1;
}

// The plots and the polynomial and point calibrations work on the command line's base. The
// plots go to the working folder, named by the base's serial. A writer or calibration that
// fails has said why; the exit code says it too, so a script does not take it for a result.
int BaseCommand(const CommandContext& context) {
  if (context.base == nullptr) {
    std::printf("ERROR:  %s Requires base station calibration\n", context.option());
    return 1;
  }
  const ProgramOptions& o = context.options;
  const BasestationPlaneModel model(*context.base);
  const std::string serial = FormatSerialHex(context.base->serialNumber);
  // The calibrations write the solved base beside earlier results of it, never over them.
  if ((context.command == Command::kPolyCal || context.command == Command::kPointCal) &&
      !MoveAsidePreviousFile(Path_Join(o.outputDir, "auto_" + serial) + ".json")) {
    return 1;
  }
  bool done = true;
  switch (context.command) {
    case Command::kContourPlot:
      done = WriteContourSvg(model, "contour_" + serial + ".svg");
      break;
    case Command::kFovPlot:
      done = WriteFovCsv(model, "fov_" + serial + ".csv", kPi / 4);
      break;
    case Command::kPolyFit:
      WritePolynomialFits(model);
      break;
    case Command::kPolyCal:
      done = RunPolynomialCalibration(model, o.secondFile, o.outputDir);
      break;
    case Command::kPointCal:
      done = RunPointCalibration(model, o.secondFile, o.outputDir);
      break;
    case Command::kPolyTest:
      done = RunPolynomialTest(model, o.secondFile, o.outputDir);
      break;
    default:
      return NotBuilt(context);
  }
  return done ? 0 : 1;
}

int BaseCalCompare(const CommandContext& context) {
  const ProgramOptions& options = context.options;
  BaseStationInfo bases[2];
  const std::string* files[2] = {&options.compareFileA, &options.compareFileB};
  for (int i = 0; i < 2; ++i) {
    if (!ReadBaseConfigFile(*files[i], &bases[i])) {
      std::printf("ERROR:  Could not read basestation calibration file:  %s.\n", files[i]->c_str());
      return 1;
    }
  }
  double rms = 0.0;
  if (!RunBaseCalCompare(bases[0], bases[1], &rms)) {
    std::printf("ERROR:  Basestation calibration compare failed.\n");
    return 1;
  }
  std::printf("\n");
  std::printf("Basestation calibration difference:  %lf milliradians RMS\n", rms * 1000.0);
  return 0;
}

int BodyCal(const CommandContext& context) {
  const ProgramOptions& o = context.options;
  CaptureSettings settings;
  settings.zeroCalibration = false;
  settings.checkErrors = CheckErrorsEnabled;
  settings.checkObservations = CheckObservationsEnabled;
  settings.disableNormalShift = o.disableNormalShift;
  settings.deleteMissingSensors = o.deleteMissingSensors;
  settings.numBases = o.bodyCalBases;
  settings.disambiguation = o.disambiguation;
  // The mode's normal ends exit 0; only a CAD file it cannot read is a failure.
  if (o.continuousMode) return RunContinuousCapture(o.cadFile, settings, o.bodySerial) ? 0 : 1;
  return RunBodyCal(o.cadFile, o.bodyCalMinObservations, o.minHitsPerSensor, o.outputDir,
                    settings, o.bodySerial, context.input)
             ? 0
             : 1;
}

int BaseCal(const CommandContext& context) {
  const ProgramOptions& o = context.options;
  return RunBaseCal(o.baseCalMinObservations, o.basePositionCount, o.useExistingCal, o.outputDir,
                    o.disambiguation, o.bodySerial, context.input)
             ? 0
             : 1;
}

int TimedCapture(const CommandContext& context) {
  const ProgramOptions& o = context.options;
  return RunTimedCapture(o.captureSeconds, o.outputDir, o.dumpPoses, o.disambiguation,
                         o.bodySerial, context.input)
             ? 0
             : 1;
}

// A failed solve exits 1 too: its messages alone would leave a script believing it worked.
int RebodyCal(const CommandContext& context) {
  const ProgramOptions& o = context.options;
  std::unique_ptr<CPhotonarchObservations> store =
      CPhotonarchObservations::LoadFromFile(o.calibObservationsFile);
  if (!store) return 1;
  store->disableNormalShift = o.disableNormalShift;
  return RunRebodyCal(store.get(), o.outputDir) ? 0 : 1;
}

int RobotBaseCal(const CommandContext& context) {
  const ProgramOptions& o = context.options;
  return RunRobotBaseCal(o.robotCalPathFile, o.robotArcPathFile, o.robotBasePoses, o.outputDir,
                         o.disambiguation, o.bodySerial, context.input)
             ? 0
             : 1;
}

int RobotTestArc(const CommandContext& context) {
  const ProgramOptions& o = context.options;
  return RunRobotTestArc(o.robotArcPathFile, o.outputDir, o.disambiguation, o.bodySerial,
                         context.input)
             ? 0
             : 1;
}

int ImuCal(const CommandContext& context) {
  const ProgramOptions& o = context.options;
  return RunImuCal(o.imuSeconds, o.outputDir, o.imuAutoExit, o.imuOmitSolve, o.bodySerial);
}

int ReimuCal(const CommandContext& context) {
  return RunReimuCal(context.options.reimuFile, context.options.outputDir);
}

struct CommandRow {
  Command command;
  CommandFunction run;
  bool writesOutput;  // writes into the output folder ("/outputdir", else the working folder)
};

// One row per command, in the order of precedence. The plots write into the working folder
// whatever "/outputdir" says; the comparison and the polynomial fits and test write nothing.
const CommandRow kCommands[] = {
    {Command::kRobotBaseCal, RobotBaseCal, true},
    {Command::kRobotTestArc, RobotTestArc, true},
    {Command::kArcFit, RunArcFitCommand, true},
    {Command::kRebaseCal, RunRebaseCalCommand, true},
    {Command::kBodyCal, BodyCal, true},
    {Command::kBaseCal, BaseCal, true},
    {Command::kTimedCapture, TimedCapture, true},
    {Command::kRebodyCal, RebodyCal, true},
    {Command::kContourPlot, BaseCommand, false},
    {Command::kFovPlot, BaseCommand, false},
    {Command::kPolyFit, BaseCommand, false},
    {Command::kPolyCal, BaseCommand, true},
    {Command::kPointCal, BaseCommand, true},
    {Command::kPolyTest, BaseCommand, false},
    {Command::kBaseCalCompare, BaseCalCompare, false},
    {Command::kMultiCapture, RunMultiCaptureCommand, true},
    {Command::kMultiSolve, RunMultiSolveCommand, true},
    {Command::kImuCal, ImuCal, true},
    {Command::kReimuCal, ReimuCal, true},
};
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == kCommandCount,
              "every command has its row");

bool Selected(const ProgramOptions& options, Command command) {
  // A timed multi-device capture is the multi-device capture's.
  if (command == Command::kTimedCapture && options.Has(Command::kMultiCapture)) return false;
  return options.Has(command);
}

// Whether the command will write into the output folder. In continuous mode the controller
// names a folder per test, checked when the test comes; a pose dump writes nothing.
bool WritesIntoOutputFolder(const ProgramOptions& options, const CommandRow& row) {
  if (!row.writesOutput) return false;
  if (options.continuousMode &&
      (row.command == Command::kBodyCal || row.command == Command::kMultiCapture)) {
    return false;
  }
  return !(row.command == Command::kTimedCapture && options.dumpPoses);
}

// A capture whose file could not be written is named in the run's last lines, and the run
// fails even where the rest of its work succeeded: a script must not take it for saved. A
// failure's own exit code stands.
int EndWithUnsavedCaptures(int code) {
  if (UnsavedCaptureFiles.empty()) return code;
  for (const std::string& path : UnsavedCaptureFiles) {
    std::printf("ERROR:  The captured observations were not saved: %s could not be written.\n",
                path.c_str());
  }
  return code != 0 ? code : 1;
}

}  // namespace

bool HasCommand(const ProgramOptions& options) {
  for (const CommandRow& row : kCommands) {
    if (options.Has(row.command)) return true;
  }
  return false;
}

int RunCommand(const ProgramOptions& options, const BaseStationInfo* base, std::istream& input) {
  for (const CommandRow& row : kCommands) {
    if (!Selected(options, row.command)) continue;
    // Before any device is opened or the operator asked for anything: a capture must not be
    // lost to a folder that cannot take its files.
    if (WritesIntoOutputFolder(options, row) && !PrepareOutputFolder(options.outputDir)) return 1;
    const int code = row.run({options, base, input, row.command});
    // Continuous mode tells its controller of each test's lost file, and the test may be run
    // again.
    if (options.continuousMode) return code;
    return EndWithUnsavedCaptures(code);
  }
  return 1;
}

}  // namespace corvan
