/*
 * Reads one clock for two separate times: begun_, the start of the wait, and quietSince_, the last
 * output. Begin resets both, Restart resets only begun_, and NoteOutput resets only quietSince_.
 */
#include "pxcalib/driver/wait_reporter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "corvanlib/platform/time_utils.h"

namespace corvan {

double CaptureWaitReportSeconds = 5.0;

WaitReporter::WaitReporter(double intervalSeconds, Clock clock)
    : interval_(intervalSeconds), clock_(std::move(clock)) {
  begun_ = Now();
  quietSince_ = begun_;
}

double WaitReporter::Now() const {
  return clock_ ? clock_() : Time_TicksToSeconds(Time_GetTicks());
}

void WaitReporter::Begin() {
  begun_ = Now();
  quietSince_ = begun_;
  midLine_ = false;
}

void WaitReporter::Restart() { begun_ = Now(); }

void WaitReporter::NoteOutput(bool lineEnded) {
  quietSince_ = Now();
  midLine_ = !lineEnded;
}

bool WaitReporter::Due() const { return Now() - quietSince_ >= interval_; }

int WaitReporter::WaitedSeconds() const {
  // A clock reading before begun_ counts as 0, and the result is floored: a wait begun at 100.0
  // and read at 104.9 gives 4.
  return static_cast<int>(std::floor(std::max(0.0, Now() - begun_)));
}

}  // namespace corvan
