/*
 * Implements the bounded retry helper: Init fixes a deadline on the host clock, and Next spends
 * one try and sleeps only while tries and time remain.
 */
#include "corvanlib/devices/retry_deadline.h"

#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/thread_utils.h"

namespace corvan {

void RetryDeadline::Init(uint32_t timeout_ms, int32_t tries, uint32_t sleep_ms) {
  deadline = HostClock_GetSeconds() + timeout_ms * 0.001;
  triesLeft = tries;
  sleepMs = sleep_ms;
}

bool RetryDeadline::Next() {
  --triesLeft;
  // The count drops before the check, so tries = 3 allows three attempts in all, and any tries of
  // 1 or less allows just one.
  if (triesLeft <= 0 || deadline <= HostClock_GetSeconds()) return false;
  Thread_Sleep(sleepMs);
  return true;
}

}  // namespace corvan
