#pragma once

#include "pxcalib/command_dispatch.h"

namespace corvan {

// "/multicapture": every attached tracked device, which must be as many as expected, captured
// at once (on the fixture, or timed); one observations file per device. Returns the exit code.
int RunMultiCaptureCommand(const CommandContext& context);

}  // namespace corvan
