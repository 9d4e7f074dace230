#include "testing/hidsim/fixture_device.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <cstring>
#include <memory>
#include <string>

#include "testing/hidsim/hidsim_gtest.h"

namespace hidsim {
namespace fixture_device_test {

// One command as the host sends it, and the reply text (empty: none within 50 ms).
std::string Exchange(hid_device* dev, uint8_t command, uint8_t signal, uint8_t value) {
  unsigned char report[65] = {0, command, signal, value};
  if (hid_write(dev, report, sizeof(report)) != 65) return "write failed";
  unsigned char reply[64];
  const int got = hid_read_timeout(dev, reply, sizeof(reply), 50);
  if (got <= 0) return "";
  EXPECT_EQ(got, 64);
  return std::string(reinterpret_cast<const char*>(reply),
                     strnlen(reinterpret_cast<const char*>(reply), 64));
}

class FixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FixtureOptions options;
    options.ready_delay = 0.1;
    options.start_delay = 0.05;
    options.motion_seconds = 0.2;
    fixture_ = std::make_shared<FixtureDevice>(options);
    AddDevice(fixture_);
    dev_ = hid_open(0xC0DE, kFixtureProductId, nullptr);
    ASSERT_NE(dev_, nullptr);
  }
  void TearDown() override {
    if (dev_ != nullptr) hid_close(dev_);
  }
  // Queries the input until it reads `state`, within `seconds`.
  bool WaitForInput(int signal, bool state, double seconds) {
    const std::string wanted = "input " + std::to_string(signal) + (state ? " true" : " false");
    const double until = Now() + seconds;
    while (Now() < until) {
      if (Exchange(dev_, 6, static_cast<uint8_t>(signal), 0) == wanted) return true;
    }
    return false;
  }

  ScopedSimulator sim_;
  std::shared_ptr<FixtureDevice> fixture_;
  hid_device* dev_ = nullptr;
};

TEST_F(FixtureTest, RunsTheMotionCycle) {
  int hooked = -1;
  fixture_->SetMotionHook([&](int motion) { hooked = motion; });
  EXPECT_EQ(Exchange(dev_, 4, 0, 0), "ouput 0 false");
  EXPECT_EQ(Exchange(dev_, 5, 0, 0), "ouput 0 false");
  ASSERT_TRUE(WaitForInput(1, true, 2.0));
  EXPECT_EQ(Exchange(dev_, 6, 0, 0), "input 0 false");

  const double switched = Now();
  EXPECT_EQ(Exchange(dev_, 4, 0, 1), "ouput 0 true");
  EXPECT_EQ(hooked, 0);
  // Not ready while the motion is pending or runs, nor while output 0 stays on afterwards.
  EXPECT_EQ(Exchange(dev_, 6, 1, 0), "input 1 false");
  ASSERT_TRUE(WaitForInput(0, true, 2.0));
  EXPECT_GE(Now() - switched, 0.05);
  ASSERT_TRUE(WaitForInput(0, false, 2.0));
  EXPECT_GE(Now() - switched, 0.25);
  EXPECT_EQ(Exchange(dev_, 6, 1, 0), "input 1 false");

  // The next cycle lowers output 0 first; ready follows after the delay.
  EXPECT_EQ(Exchange(dev_, 4, 0, 0), "ouput 0 false");
  ASSERT_TRUE(WaitForInput(1, true, 2.0));
  EXPECT_EQ(fixture_->MotionsStarted(), 1);
  ASSERT_GT(fixture_->Commands().size(), 4u);
  EXPECT_EQ(fixture_->Commands().front().command, 4);
}

TEST_F(FixtureTest, SwitchingOnWhileNotReadyStartsNothing) {
  EXPECT_EQ(Exchange(dev_, 4, 0, 1), "ouput 0 true");  // ready from the start: a motion
  EXPECT_EQ(Exchange(dev_, 4, 0, 0), "ouput 0 false");
  EXPECT_EQ(Exchange(dev_, 4, 0, 1), "ouput 0 true");  // lowered just now: not ready
  EXPECT_EQ(fixture_->MotionsStarted(), 1);
}

TEST_F(FixtureTest, FaultsSpoilTheReplies) {
  struct Case {
    FixtureFault fault;
    uint8_t command;
    uint8_t signal;
    const char* reply;
  };
  const Case kCases[] = {
      {FixtureFault::kNoReply, 5, 0, ""},
      {FixtureFault::kWrongWord, 5, 0, "output 0 false"},
      {FixtureFault::kWrongWord, 6, 0, "ouput 0 false"},
      {FixtureFault::kWrongNumber, 6, 1, "input 2 true"},
      {FixtureFault::kDigitState, 6, 1, "input 1 1"},
  };
  ASSERT_TRUE(WaitForInput(1, true, 2.0));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reply);
    fixture_->SetFault(c.fault, 1);
    EXPECT_EQ(Exchange(dev_, c.command, c.signal, 0), c.reply);
    // One command only: the next is answered as it should be.
    EXPECT_EQ(Exchange(dev_, 5, 0, 0), "ouput 0 false");
  }
  // Unknown commands and signals get no reply.
  EXPECT_EQ(Exchange(dev_, 7, 0, 0), "");
  EXPECT_EQ(Exchange(dev_, 6, 2, 0), "");
}

}  // namespace fixture_device_test
}  // namespace hidsim
