// The robot's alarm state as the relay reports it, against the scripted relay on its own port.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pxcalib/driver/clients/robot_arm.h"
#include "testing/peers/scripted_peer.h"
#include "testing/support/captured_run.h"

namespace corvan {
namespace robot_alarm_state_test {

using peers::Framing;
using peers::PeerResult;
using peers::PeerScript;
using peers::ScriptedPeer;

constexpr int kFinishMs = 10000;

struct Outcome {
  RobotAlarmState state;
  std::string printed;
};

Outcome Query(CRobotArm* robot) {
  Outcome outcome{RobotAlarmState::kUnknown, ""};
  outcome.printed = RunCapturingStdout([&] {
                      outcome.state = robot->QueryAlarmState();
                      return 0;
                    }).printed;
  return outcome;
}

// Each reply of the relay, in turn on one connection, and what it tells of the alarm. Only
// the exact "no alarm" reply lets a robot move; a lost answer is neither alarm nor no alarm.
TEST(RobotAlarmStateTest, RepliesTellNoAlarmAlarmAndUnknownApart) {
  ScriptedPeer relay(kRobotRelayPort, Framing::kRelay);
  ASSERT_TRUE(relay.ok());
  PeerScript script;
  script.Expect("0006").Send("0006OK,FALSE");
  script.Expect("0006").Send("0006OK,TRUE");
  script.Expect("0006").Send("0006ERR");
  script.Expect("0006").SendRaw("abcd");  // no length field
  script.Expect("0006").Close();
  relay.Start(script);

  CRobotArm robot;
  ASSERT_EQ(RunCapturingStdout([&] { return robot.Connect() ? 1 : 0; }).code, 1);
  struct Case {
    const char* reply;
    RobotAlarmState state;
    std::string printed;
  };
  const Case kCases[] = {
      {"0006OK,FALSE", RobotAlarmState::kNoAlarm, ""},
      {"0006OK,TRUE", RobotAlarmState::kAlarm, ""},
      {"0006ERR", RobotAlarmState::kAlarm, ""},
      {"abcd", RobotAlarmState::kUnknown,
       "ERROR:  Bad length field [ abcd ] in ReceiveRobotMessage().\n"
       "ERROR:  Receive failed in IsAlarmStopped().\n"},
      {"(closed)", RobotAlarmState::kUnknown,
       "ERROR:  Connection closed(?) in ReceiveRobotMessage().\n"
       "    lengthBytesReceived:  0\n"
       "ERROR:  Receive failed in IsAlarmStopped().\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reply);
    const Outcome outcome = Query(&robot);
    EXPECT_EQ(outcome.state, c.state);
    EXPECT_EQ(outcome.printed, c.printed);
  }
  const PeerResult result = relay.Finish(kFinishMs);
  EXPECT_TRUE(result.passed) << result.failure;

  // The connection is gone: still unknown, while the older question keeps its answer for its
  // callers, no alarm.
  EXPECT_EQ(Query(&robot).state, RobotAlarmState::kUnknown);
  bool alarm = true;
  RunCapturingStdout([&] {
    alarm = robot.IsAlarmStopped();
    return 0;
  });
  EXPECT_FALSE(alarm);
}

TEST(RobotAlarmStateTest, NeverConnectedIsUnknown) {
  CRobotArm robot;
  const Outcome outcome = Query(&robot);
  EXPECT_EQ(outcome.state, RobotAlarmState::kUnknown);
  EXPECT_EQ(outcome.printed,
            "ERROR:  Socket error in SendRobotMessage().\n"
            "    msg: [ 00040006 ]\n"
            "ERROR:  Send failed in IsAlarmStopped().\n");
}

}  // namespace robot_alarm_state_test
}  // namespace corvan
