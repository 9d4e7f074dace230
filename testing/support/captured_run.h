#pragma once

// Runs a program's body in-process with its standard output captured. The output is made
// unbuffered first, as the programs' mains make it.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace corvan {

struct CapturedRun {
  int code = 0;         // what the body returned
  std::string printed;  // everything written to standard output meanwhile
};

inline CapturedRun RunCapturingStdout(const std::function<int()>& body) {
  std::fflush(stdout);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  testing::internal::CaptureStdout();
  CapturedRun run;
  run.code = body();
  run.printed = testing::internal::GetCapturedStdout();
  return run;
}

}  // namespace corvan
