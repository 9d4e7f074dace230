#include "pxcalib/driver/wait_reporter.h"

#include <gtest/gtest.h>

namespace corvan {
namespace wait_reporter_test {

// A reporter on a clock the test sets.
class WaitReporterTest : public testing::Test {
 protected:
  WaitReporter Make(double interval) {
    return WaitReporter(interval, [this] { return now_; });
  }

  double now_ = 100.0;
};

TEST_F(WaitReporterTest, DueAfterEachIntervalOfSilence) {
  WaitReporter waits = Make(5.0);
  waits.Begin();
  now_ = 104.9;
  EXPECT_FALSE(waits.Due());
  now_ = 105.0;
  EXPECT_TRUE(waits.Due());
  EXPECT_EQ(waits.WaitedSeconds(), 5);
  // The waiting line is output too: the next one comes an interval later.
  waits.NoteOutput(true);
  now_ = 109.9;
  EXPECT_FALSE(waits.Due());
  now_ = 110.2;
  EXPECT_TRUE(waits.Due());
  EXPECT_EQ(waits.WaitedSeconds(), 10);  // counted from the start of the wait, whole seconds
}

TEST_F(WaitReporterTest, OtherOutputPostponesTheLineButNotTheWaitedTime) {
  WaitReporter waits = Make(5.0);
  waits.Begin();
  now_ = 103.0;
  waits.NoteOutput(true);  // a device's own line
  now_ = 107.5;
  EXPECT_FALSE(waits.Due());
  now_ = 108.0;
  EXPECT_TRUE(waits.Due());
  EXPECT_EQ(waits.WaitedSeconds(), 8);
}

TEST_F(WaitReporterTest, BeginAndRestart) {
  WaitReporter waits = Make(5.0);
  waits.Begin();
  now_ = 130.0;
  EXPECT_TRUE(waits.Due());
  // A new wait starts its time and its silence afresh.
  waits.Begin();
  EXPECT_FALSE(waits.Due());
  EXPECT_EQ(waits.WaitedSeconds(), 0);
  // What was awaited came: the time restarts, the silence only with the output for it.
  now_ = 134.0;
  waits.Restart();
  now_ = 135.0;
  EXPECT_TRUE(waits.Due());
  EXPECT_EQ(waits.WaitedSeconds(), 1);
}

TEST_F(WaitReporterTest, ProgressCharactersLeaveTheLineOpen) {
  WaitReporter waits = Make(5.0);
  EXPECT_FALSE(waits.midLine());
  waits.NoteOutput(false);  // "."
  EXPECT_TRUE(waits.midLine());
  waits.NoteOutput(true);  // the line end after fifty
  EXPECT_FALSE(waits.midLine());
  waits.NoteOutput(false);
  // A wait begins after the operator's enter or a whole line of the flow's own.
  waits.Begin();
  EXPECT_FALSE(waits.midLine());
}

TEST(WaitReporter, DefaultIntervalIsTheSetting) {
  EXPECT_EQ(CaptureWaitReportSeconds, 5.0);
  const double saved = CaptureWaitReportSeconds;
  CaptureWaitReportSeconds = 0.0;
  WaitReporter waits;
  waits.Begin();
  EXPECT_TRUE(waits.Due());
  CaptureWaitReportSeconds = saved;
}

}  // namespace wait_reporter_test
}  // namespace corvan
