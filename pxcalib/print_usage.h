#pragma once

namespace corvan {

// Prints the calibration program's usage text to standard output.
void PrintUsage();

}  // namespace corvan
