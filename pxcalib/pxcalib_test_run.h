#pragma once

// Test-only: the calibration program run in-process, as its tests run it.

#include <sstream>
#include <string>
#include <vector>

#include "pxcalib/pxcalib_main.h"
#include "testing/support/captured_run.h"

namespace corvan {

// Runs the program on the arguments (after the program name), with standard output unbuffered
// as the program's main makes it, and captured. Prompts read their answers from `answers`.
inline CapturedRun RunPxcalib(std::vector<std::string> args, const std::string& answers = "") {
  args.insert(args.begin(), "pxcalib");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  std::istringstream input(answers);
  return RunCapturingStdout(
      [&] { return PxcalibMain(static_cast<int>(argv.size()), argv.data(), input); });
}

}  // namespace corvan
