#pragma once

#include <cstdint>

namespace corvan {

// Bounds a retry loop by a number of tries and a deadline; lives on the caller's stack:
//   RetryDeadline retry;
//   retry.Init(timeout_ms, tries, sleep_ms);
//   while (!Attempt()) { if (!retry.Next()) break; }
struct RetryDeadline {
  // The deadline is now + timeout_ms, in host seconds.
  void Init(uint32_t timeout_ms, int32_t tries, uint32_t sleep_ms);
  // Counts a failed try. False when no try is left or the deadline has been reached; otherwise
  // sleeps `sleepMs` and returns true.
  bool Next();

  double deadline = 0.0;  // host seconds
  int32_t triesLeft = 0;
  uint32_t sleepMs = 0;
};

}  // namespace corvan
