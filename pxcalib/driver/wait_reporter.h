#pragma once

#include <functional>

namespace corvan {

// Seconds a capture may wait without printing anything before it says what it waits for, and
// again after every such stretch. Tests shorten it.
extern double CaptureWaitReportSeconds;

// The clock of a waiting capture: when its wait began and when it last printed. A wait that
// prints nothing for the interval is due to print a line naming what it waits for; that line,
// like anything else the capture prints, starts the silence again. There is no time limit:
// the operator decides when to stop. Main thread only.
class WaitReporter {
 public:
  using Clock = std::function<double()>;  // seconds, never decreasing

  // The default clock is the program's counter.
  explicit WaitReporter(double intervalSeconds = CaptureWaitReportSeconds, Clock clock = nullptr);

  // A wait begins, after a whole line of the flow's own or the operator's enter: its time and
  // the silence count from now.
  void Begin();
  // What was awaited came (an observation): the time of the next wait counts from now.
  void Restart();
  // The capture printed something: the silence starts again. `lineEnded`: it ended its line.
  void NoteOutput(bool lineEnded);

  // Nothing was printed for the interval since the wait began or since the last output.
  bool Due() const;
  // Whole seconds since the wait began (or restarted).
  int WaitedSeconds() const;
  // The last output left its line open (progress characters): a waiting line starts a new one.
  bool midLine() const { return midLine_; }

 private:
  double Now() const;

  double interval_;
  Clock clock_;
  double begun_;
  double quietSince_;
  bool midLine_ = false;
};

}  // namespace corvan
