#include "pxcalib/driver/clients/orbitcage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/hidsim/fixture_device.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/support/captured_run.h"

namespace corvan {
namespace orbitcage_test {

using hidsim::FixtureFault;

// The fixture as the kit models it, open through the client.
class OrbitcageTest : public testing::Test {
 protected:
  // ready_delay: how long output 0 must stay off before the fixture reports ready.
  void Attach(double ready_delay, double motion_seconds = 0.2) {
    hidsim::FixtureOptions options;
    options.ready_delay = ready_delay;
    options.start_delay = 0.05;
    options.motion_seconds = motion_seconds;
    fixture_ = std::make_shared<hidsim::FixtureDevice>(options);
    path_ = hidsim::PathsOf(hidsim::AddDevice(fixture_)).at(0);
    const CapturedRun open = RunCapturingStdout([&] { return OpenOrbitcage(&handle_) ? 1 : 0; });
    EXPECT_EQ(open.printed, "Orbitcage initialization complete.\n");
    ASSERT_EQ(open.code, 1);
  }
  void TearDown() override { CloseOrbitcage(&handle_); }

  // The reports written to the fixture, as {command, signal, value}, each checked to be 65
  // bytes: the report id 0, the three bytes and zeros.
  std::vector<std::vector<int>> Written() const {
    std::vector<std::vector<int>> out;
    for (const hidsim::CallRecord& call : hidsim::Journal(hidsim::Fn::kWrite, path_)) {
      EXPECT_EQ(call.bytes.size(), 65u);
      EXPECT_EQ(call.result, 65);
      if (call.bytes.size() != 65u) continue;
      EXPECT_EQ(call.bytes[0], 0);
      for (size_t i = 4; i < call.bytes.size(); ++i) EXPECT_EQ(call.bytes[i], 0) << i;
      out.push_back({call.bytes[1], call.bytes[2], call.bytes[3]});
    }
    return out;
  }

  hidsim::ScopedSimulator sim_;
  std::shared_ptr<hidsim::FixtureDevice> fixture_;
  std::string path_;
  hid_device* handle_ = nullptr;
};

TEST_F(OrbitcageTest, RepliesAreCheckedWordNumberAndState) {
  Attach(0.05);
  struct Case {
    const char* name;
    FixtureFault fault;
    bool set;    // SetSignalState(output 0, on); else GetSignalState(`signal`)
    int signal;  // index into OrbitcageSignals
    bool ok;
    bool state;  // what a query reads
    std::string printed;
  };
  const Case kCases[] = {
      {"\"ouput 0 true\" confirms the set", FixtureFault::kNone, true, kOrbitcageStartRequest,
       true, true, ""},
      {"\"output 0 true\" is not the fixture's word", FixtureFault::kWrongWord, true,
       kOrbitcageStartRequest, false, false, ""},
      {"a query of an output reads it", FixtureFault::kNone, false, kOrbitcageStartRequest, true,
       true, ""},
      {"\"1\" as a state reads off", FixtureFault::kDigitState, false, kOrbitcageStartRequest,
       true, false, ""},
      {"\"input 1\" answers no query of input 0", FixtureFault::kWrongNumber, false,
       kOrbitcageMotionRunning, false, false, ""},
      {"\"ouput\" answers no query of an input", FixtureFault::kWrongWord, false,
       kOrbitcageMotionRunning, false, false, ""},
      {"no reply within the read time-out", FixtureFault::kNoReply, false, kOrbitcageReady, false,
       false, ""},
      {"no echo of a set", FixtureFault::kNoReply, true, kOrbitcageStartRequest, false, false,
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fixture_->SetFault(c.fault, 1);
    bool state = !c.state;
    const CapturedRun run = RunCapturingStdout([&] {
      return c.set ? SetSignalState(handle_, c.signal, true, kOrbitcageReadTimeoutMs)
                   : GetSignalState(handle_, c.signal, &state, kOrbitcageReadTimeoutMs);
    });
    EXPECT_EQ(run.code, c.ok ? 1 : 0);
    EXPECT_EQ(run.printed, c.printed);
    if (!c.set) {
      EXPECT_EQ(state, c.state);
    }
    fixture_->SetFault(FixtureFault::kNone);
  }
}

// A reply that fills the report has no NUL: its text ends with the report.
TEST_F(OrbitcageTest, ReplyFillingTheReportEndsWithIt) {
  Attach(0.05);
  for (const char* state : {"true", "false"}) {
    SCOPED_TRACE(state);
    std::string text = std::string("ouput 0 ") + state;
    text.resize(kOrbitcageReplySize, ' ');
    if (std::string(state) == "true") text.back() = 'x';  // a fourth word is no matter
    fixture_->SetFault(FixtureFault::kNoReply, 1);
    ASSERT_EQ(hidsim::QueueInput(path_, hidsim::Bytes(text.begin(), text.end())), 1);
    bool got = std::string(state) != "true";
    ASSERT_TRUE(GetSignalState(handle_, kOrbitcageStartRequest, &got, kOrbitcageReadTimeoutMs));
    EXPECT_EQ(got, std::string(state) == "true");
  }
}

TEST_F(OrbitcageTest, SetOnAnInputWritesNothing) {
  Attach(0.05);
  hidsim::ClearJournal();
  for (int signal : {kOrbitcageMotionRunning, kOrbitcageReady}) {
    const CapturedRun run = RunCapturingStdout(
        [&] { return SetSignalState(handle_, signal, true, kOrbitcageReadTimeoutMs) ? 1 : 0; });
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.printed, "ERROR:  Attempted to SetSignalState() on an input signal.\n");
  }
  EXPECT_TRUE(Written().empty());
}

// The whole cycle: output 0 lowered, ready awaited, output 0 raised, the motion awaited, then
// polled until it ends.
TEST_F(OrbitcageTest, MotionCycleOnTheWire) {
  Attach(0.05);
  hidsim::ClearJournal();
  const CapturedRun start = RunCapturingStdout([&] { return StartOrbitcageMotion(handle_); });
  ASSERT_EQ(start.code, 1) << start.printed;
  EXPECT_EQ(start.printed, "");
  EXPECT_EQ(fixture_->MotionsStarted(), 1);
  bool done = true;
  ASSERT_TRUE(IsOrbitcageMotionDone(handle_, &done));
  EXPECT_FALSE(done);
  const double until = hidsim::Now() + 5.0;
  // Polled at a pace a caller would keep, so the simulator's journal keeps the whole cycle.
  while (!done && hidsim::Now() < until) {
    ASSERT_TRUE(IsOrbitcageMotionDone(handle_, &done));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(done);

  // Runs of one query collapse to one entry.
  std::vector<std::vector<int>> steps;
  for (const std::vector<int>& report : Written()) {
    if (steps.empty() || steps.back() != report || report[0] == kOrbitcageSetOutput) {
      steps.push_back(report);
    }
  }
  const std::vector<std::vector<int>> expected = {
      {4, 0, 0}, {6, 1, 0}, {4, 0, 1}, {6, 0, 0}};
  EXPECT_EQ(steps, expected);
}

// The wait polls until the signal comes, however close to the limit; a signal that comes
// after it is a time-out.
TEST_F(OrbitcageTest, WaitsForTheSignalUpToItsLimit) {
  Attach(0.35, 0.05);
  // A short motion, then output 0 lowered: ready 0.35 s later.
  const auto relower = [&] {
    ASSERT_TRUE(SetSignalState(handle_, kOrbitcageStartRequest, true, kOrbitcageReadTimeoutMs));
    ASSERT_TRUE(SetSignalState(handle_, kOrbitcageStartRequest, false, kOrbitcageReadTimeoutMs));
  };
  relower();
  CapturedRun run = RunCapturingStdout([&] {
    return WaitUntilSignalState(handle_, kOrbitcageReady, true, 0.5, kOrbitcageReadTimeoutMs);
  });
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.printed, "");
  EXPECT_EQ(fixture_->MotionsStarted(), 1);

  relower();
  run = RunCapturingStdout([&] { return StartOrbitcageMotion(handle_, 0.2, 1.0); });
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.printed,
            "ERROR:  WaitUntilSignalState() timed out waiting.\nERROR:  Orbitcage timeout.\n");
  EXPECT_EQ(fixture_->MotionsStarted(), 2);  // none started by the refused start
  EXPECT_FALSE(fixture_->Output0());
}

TEST_F(OrbitcageTest, SilenceIsACommunicationFailure) {
  Attach(0.05);
  fixture_->SetFault(FixtureFault::kNoReply);
  struct Case {
    const char* name;
    std::function<bool()> call;
    std::string printed;
  };
  bool done = false;
  const Case kCases[] = {
      {"start", [&] { return StartOrbitcageMotion(handle_); },
       "ERROR:  Orbitcage communication failure.\n"},
      {"motion done", [&] { return IsOrbitcageMotionDone(handle_, &done); },
       "ERROR:  Orbitcage communication failure.\n"},
      // A failed exchange inside a wait ends it at once, without the timed-out line.
      {"wait", [&] {
         return WaitUntilSignalState(handle_, kOrbitcageReady, true, 5.0,
                                     kOrbitcageReadTimeoutMs);
       },
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CapturedRun run = RunCapturingStdout([&] { return c.call() ? 1 : 0; });
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.printed, c.printed);
  }

  hid_device* second = nullptr;
  const CapturedRun open = RunCapturingStdout([&] { return OpenOrbitcage(&second) ? 1 : 0; });
  EXPECT_EQ(open.code, 0);
  EXPECT_EQ(open.printed, "ERROR:  Orbitcage communication failure.\n");
  EXPECT_NE(second, nullptr);  // left open for the caller to close
  CloseOrbitcage(&second);
  EXPECT_EQ(second, nullptr);
}

TEST(OrbitcageOpenTest, NoFixtureAttached) {
  hidsim::ScopedSimulator sim;
  hid_device* fixture = nullptr;
  const CapturedRun open = RunCapturingStdout([&] { return OpenOrbitcage(&fixture) ? 1 : 0; });
  EXPECT_EQ(open.code, 0);
  EXPECT_EQ(open.printed, "ERROR:  Could not open orbitcage device.\n");
  EXPECT_EQ(fixture, nullptr);
  CloseOrbitcage(&fixture);
}

}  // namespace orbitcage_test
}  // namespace corvan
