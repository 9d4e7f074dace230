#pragma once

#include "pxcalib/command_dispatch.h"

namespace corvan {

// The commands that solve again from observation files a capture wrote. Each returns the
// program's exit code: 0 when its work succeeded, else 1.

// "/arcfit": the circle test on an arc capture, residuals in the output folder.
int RunArcFitCommand(const CommandContext& context);
// "/rebasecal": RunRebaseCal on a calibration capture and an arc capture.
int RunRebaseCalCommand(const CommandContext& context);

}  // namespace corvan
