#pragma once

#include <istream>

#include "corvanlib/devices/device_event_source.h"

namespace corvan {

// The calibration program: prints the version banner, reads the command line, and runs the one
// command it asks for. Operator prompts read their answers, a line each, from `input`. Returns
// the process exit code. Every call starts from the program's initial process-wide state, so
// that tests may run it many times in one process. Standard output should be unbuffered, as
// the program's main makes it.
int PxcalibMain(int argc, char** argv, std::istream& input);

// What a test may put in place of the program's own surroundings.
struct PxcalibOptions {
  // Where device arrivals come from while the command runs; empty: udev's hidraw monitor.
  DeviceEventSourceFactory deviceEvents;
};

// PxcalibMain with `setup`.
int RunPxcalibProgram(int argc, char** argv, std::istream& input, const PxcalibOptions& setup);

}  // namespace corvan
