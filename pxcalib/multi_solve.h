#pragma once

#include "pxcalib/command_dispatch.h"

namespace corvan {

// "/multisolve": every multi-device capture file of the input folder, all of one base, fitted
// together by RunMultiCircleCalibration; the residuals and the base configuration go to the
// output folder, named by "/baseserial" or the base's serial. "/multitestonly" holds the
// calibration: the captured one, or the values of the file it names. Returns the exit code.
int RunMultiSolveCommand(const CommandContext& context);

}  // namespace corvan
