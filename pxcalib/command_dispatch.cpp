#include "pxcalib/command_dispatch.h"

#include <cstdio>

#include "pxcalib/driver/imu/imu_commands.h"
#include "pxcalib/multi_solve.h"
#include "pxcalib/re_solve_commands.h"
#include "pxcalib/solvers/base_cal_compare.h"
#include "pxcalib/solvers/base_config_file.h"

namespace corvan {
namespace {

using CommandFunction = int (*)(const CommandContext& context);

// A command whose flow is not part of this program yet.
int NotBuilt(const CommandContext& context) {
  std::printf("ERROR:  %s is not built yet.\n", context.option());
  return 1;
}

// The plots and the polynomial and point calibrations work on the command line's base.
int BaseCommand(const CommandContext& context) {
  if (context.base == nullptr) {
    std::printf("ERROR:  %s Requires base station calibration\n", context.option());
    return 1;
  }
  return NotBuilt(context);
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
};

// One row per command, in the order of precedence.
const CommandRow kCommands[] = {
    {Command::kRobotBaseCal, NotBuilt},
    {Command::kRobotTestArc, NotBuilt},
    {Command::kArcFit, RunArcFitCommand},
    {Command::kRebaseCal, RunRebaseCalCommand},
    {Command::kBodyCal, NotBuilt},
    {Command::kBaseCal, NotBuilt},
    {Command::kTimedCapture, NotBuilt},
    {Command::kRebodyCal, NotBuilt},
    {Command::kContourPlot, BaseCommand},
    {Command::kFovPlot, BaseCommand},
    {Command::kPolyFit, BaseCommand},
    {Command::kPolyCal, BaseCommand},
    {Command::kPointCal, BaseCommand},
    {Command::kPolyTest, BaseCommand},
    {Command::kBaseCalCompare, BaseCalCompare},
    {Command::kMultiCapture, NotBuilt},
    {Command::kMultiSolve, RunMultiSolveCommand},
    {Command::kImuCal, ImuCal},
    {Command::kReimuCal, ReimuCal},
};
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == kCommandCount,
              "every command has its row");

bool Selected(const ProgramOptions& options, Command command) {
  // A timed multi-device capture is the multi-device capture's.
  if (command == Command::kTimedCapture && options.Has(Command::kMultiCapture)) return false;
  return options.Has(command);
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
    if (Selected(options, row.command)) return row.run({options, base, input, row.command});
  }
  return 1;
}

}  // namespace corvan
