/*
 * Checks CRobotArm against a loopback relay peer. It covers the exact bytes each command puts on
 * the wire, how replies are judged, how malformed or cut frames are refused, and how closed or
 * reset connections surface. Most tests use the fixture, which connects the client and accepts the
 * relay side. Replies are queued on the relay before each command runs, because the client blocks
 * in its own receive on the same thread. Printed output is captured around each call and compared
 * whole, so changing any error text shows up here. A few tests build their own client where the
 * connection must be fresh or never made.
 */
#include "pxcalib/driver/clients/robot_arm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "testing/peers/loopback_listener.h"
#include "testing/peers/wire_frames.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace robot_arm_test {

using peers::RelayFrame;

constexpr int kWaitMs = 5000;  // for things that happen at once; only a broken client waits

// A relay listening on a free port and the client connected to it. The client's commands are
// request and reply on one thread, so the relay's replies are sent before the command runs:
// they wait in the client's receive buffer until it reads them.
class RobotArmTest : public testing::Test {
 protected:
  // Stdout is captured during Connect so the single success line can be checked. The relay side is
  // accepted only after Connect has returned.
  void SetUp() override {
    ASSERT_TRUE(listener_.ok());
    testing::internal::CaptureStdout();
    const bool connected = robot_.Connect();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "connect success\n");
    ASSERT_TRUE(connected);
    relay_ = listener_.Accept(kWaitMs);
    ASSERT_NE(relay_, nullptr);
  }

  // Runs `command` with stdout caught into `printed`.
  template <typename Command>
  auto Run(Command command, std::string* printed) {
    testing::internal::CaptureStdout();
    // The result type is deduced from the command, so the same helper serves both bool and
    // std::string calls.
    auto result = command();
    *printed = testing::internal::GetCapturedStdout();
    return result;
  }

  // The next request the relay received, as sent on the wire.
  std::string NextRequest() {
    std::string body;
    EXPECT_TRUE(peers::ReadRelayFrame(relay_.get(), &body, kWaitMs));
    // Re-framing the body makes the result directly comparable with wire strings such as
    // "00040002".
    return RelayFrame(body);
  }

  peers::CLoopbackListener listener_;
  // Members are initialized in declaration order, so listener_ already has its port when robot_ is
  // built from it.
  CRobotArm robot_{listener_.port()};
  std::unique_ptr<peers::CPeerConnection> relay_;
};

// Each expected wire string is the four-digit length followed by the body. For example,
// SetSpeed(100) sends the seven-byte body "0013300" as "00070013300".
TEST_F(RobotArmTest, SendsCommandsByteForByte) {
  struct Case {
    const char* name;
    std::function<bool(CRobotArm*)> command;
    std::string reply;
    std::string wire;
  };
  const Case kCases[] = {
      {"move from the example",
       [](CRobotArm* r) {
         return r->MoveToJointSet({0, 0, 0, 0, -90, 0});
       },
       "0012OK",
       "0061"
       "0012"
       "0.000000,0.000000,0.000000,0.000000,-90.000000,0.000000,1"},
      {"move with float values widened",
       [](CRobotArm* r) {
         // Each float is printed through %f at six decimals. 1e-7f rounds to "0.000000", -0.0f
         // keeps its sign, and 123456.5f is exact in single precision.
         return r->MoveToJointSet({0.1f, -2.25f, 123456.5f, 1e-7f, 3, -0.0f});
       },
       "anything",
       "0066"
       "0012"
       "0.100000,-2.250000,123456.500000,0.000000,3.000000,-0.000000,1"},
      {"speed 100", [](CRobotArm* r) { return r->SetSpeed(100); }, "0013OK", "00070013300"},
      {"speed 300", [](CRobotArm* r) { return r->SetSpeed(300); }, "0013OK", "00070013820"},
      {"lowest speed", [](CRobotArm* r) { return r->SetSpeed(-15); }, "0013OK", "000500131"},
      {"highest speed", [](CRobotArm* r) { return r->SetSpeed(3830); }, "0013OK", "000800139998"},
      {"is moving", [](CRobotArm* r) { return !r->IsMoving(); }, "0002OK,FALSE", "00040002"},
      {"alarm state", [](CRobotArm* r) { return !r->IsAlarmStopped(); }, "0006OK,FALSE",
       "00040006"},
      {"raw message", [](CRobotArm* r) { return r->SendRobotMessage("0006"); }, "", "00040006"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The raw send reads no reply, so that case queues none. A queued reply would be left unread
    // for the client's next receive.
    if (!c.reply.empty()) {
      ASSERT_TRUE(relay_->Send(RelayFrame(c.reply)));
    }
    std::string printed;
    EXPECT_TRUE(Run([&] { return c.command(&robot_); }, &printed));
    EXPECT_EQ(printed, "");
    std::string wire;
    // Exactly the expected byte count is read. Any extra bytes from a longer request stay queued
    // and fail the final StaysQuiet check.
    EXPECT_TRUE(relay_->ReadExact(c.wire.size(), &wire, kWaitMs));
    EXPECT_EQ(wire, c.wire);
  }
  EXPECT_TRUE(relay_->StaysQuiet(20));
}

TEST_F(RobotArmTest, ReadsRepliesExactly) {
  struct Case {
    const char* name;
    std::function<bool(CRobotArm*)> command;
    std::string reply;
    bool result;
    std::string printed;
  };
  // Reply comparisons are exact: a trailing blank or small letters turn a stopped reply into
  // moving, and turn a speed acknowledgement into a failure. MoveToJointSet({}) sends six zeros
  // and accepts any non-empty reply.
  const Case kCases[] = {
      {"stopped", [](CRobotArm* r) { return r->IsMoving(); }, "0002OK,FALSE", false, ""},
      {"moving", [](CRobotArm* r) { return r->IsMoving(); }, "0002OK,TRUE", true, ""},
      {"stopped with a trailing blank", [](CRobotArm* r) { return r->IsMoving(); }, "0002OK,FALSE ",
       true, ""},
      {"stopped in small letters", [](CRobotArm* r) { return r->IsMoving(); }, "0002ok,false", true,
       ""},
      {"no alarm", [](CRobotArm* r) { return r->IsAlarmStopped(); }, "0006OK,FALSE", false, ""},
      {"alarm", [](CRobotArm* r) { return r->IsAlarmStopped(); }, "0006OK,TRUE", true, ""},
      {"speed refused in small letters", [](CRobotArm* r) { return r->SetSpeed(50); }, "0013ok",
       false, "ERROR:  SetSpeed failed.\n    msg: [ 0013ok ]\n"},
      {"move accepted whatever the reply", [](CRobotArm* r) { return r->MoveToJointSet({}); }, "x",
       true, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(relay_->Send(RelayFrame(c.reply)));
    std::string printed;
    EXPECT_EQ(Run([&] { return c.command(&robot_); }, &printed), c.result);
    EXPECT_EQ(printed, c.printed);
    // Drains the request the command sent, so the next case starts with an empty relay input.
    NextRequest();
  }
}

TEST_F(RobotArmTest, SpeedOutOfRangeIsRefusedWithoutSending) {
  // Both ends are one step outside the accepted range: -16 maps to -1 and 3831 maps to 10000.
  // INT_MAX and INT_MIN check that the widened arithmetic does not overflow before the range
  // check.
  for (int percent : {3831, -16, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(percent);
    std::string printed;
    EXPECT_FALSE(Run([&] { return robot_.SetSpeed(percent); }, &printed));
    EXPECT_EQ(printed, "ERROR:  Invalid SetSpeed() setting (" + std::to_string(percent) + ").\n");
  }
  // No refused value reaches the wire.
  EXPECT_TRUE(relay_->StaysQuiet(20));
}

TEST_F(RobotArmTest, RefusesMalformedReplies) {
  enum class End { kStayOpen, kClose, kReset };
  struct Case {
    const char* name;
    std::string bytes;
    End end;
    std::string reply;
    std::string printed;
  };
  // "0300" fails before any body byte is read. "0000" reads zero bytes and so reports a close. The
  // two length-field cases fail on their first non-digit. The close cases fail at the length or
  // the body depending on where the stream ends.
  const Case kCases[] = {
      {"longest reply", "0255" + std::string(255, 'r'), End::kStayOpen, std::string(255, 'r'), ""},
      {"reply cut at its first zero byte", std::string("0005ab\0cd", 9), End::kStayOpen, "ab", ""},
      {"reply too long", "0300" + std::string(300, 'r'), End::kStayOpen, "",
       "ERROR:  Bad length ( 300 ) in ReceiveRobotMessage().\n"},
      {"empty reply", "0000", End::kStayOpen, "",
       "ERROR:  Connection closed(?) in ReceiveRobotMessage().\n    bodyBytesReceived:  0\n"},
      {"negative length", "-001x", End::kStayOpen, "",
       "ERROR:  Bad length field [ -001 ] in ReceiveRobotMessage().\n"},
      {"length with a blank", " 12aOK", End::kStayOpen, "",
       "ERROR:  Bad length field [  12a ] in ReceiveRobotMessage().\n"},
      {"closed inside the length field", "02", End::kClose, "",
       "ERROR:  Did not receive four byte string for length in ReceiveRobotMessage().\n"
       "    lengthMsgBuf:  02\n"},
      {"closed before the reply", "", End::kClose, "",
       "ERROR:  Connection closed(?) in ReceiveRobotMessage().\n    lengthBytesReceived:  0\n"},
      {"closed inside the body", "0010abc", End::kClose, "",
       "ERROR:  Message length 10 bytes, received 3.\n    lengthMsgBuf: [ 0010 ]\n"
       "    bodyMsgBuf: [ abc ]\n"},
      {"reset", "", End::kReset, "", "ERROR:  Socket error in ReceiveRobotMessage() (1).\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own client and relay. A closed or reset relay ends that connection, and a
    // refused frame can leave body bytes in the stream.
    CRobotArm robot(listener_.port());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(robot.Connect());
    // Discards the "connect success" line, so only the receive's output is compared.
    testing::internal::GetCapturedStdout();
    auto relay = listener_.Accept(kWaitMs);
    ASSERT_NE(relay, nullptr);
    ASSERT_TRUE(relay->Send(c.bytes));
    // Close ends the stream after the bytes, so the reads stop short. Reset instead makes the
    // length read fail with a socket error.
    if (c.end == End::kClose) relay->Close();
    if (c.end == End::kReset) relay->Reset();
    std::string printed;
    EXPECT_EQ(Run([&] { return robot.ReceiveRobotMessage(); }, &printed), c.reply);
    EXPECT_EQ(printed, c.printed);
  }
}

TEST_F(RobotArmTest, ReadsAReplySplitAcrossSegmentsWhole) {
  ASSERT_TRUE(relay_->Send("00"));
  // The rest may come before or during the read; either way the reply is read whole.
  std::thread rest([this] {
    relay_->Send("120006OK,");
    relay_->Send("FALSE");
  });
  // The length "0012" arrives as "00" and "12", and the body arrives in two pieces. The reply is
  // correct only if both reads gather every byte they asked for.
  EXPECT_EQ(robot_.ReceiveRobotMessage(), "0006OK,FALSE");
  rest.join();
}

TEST_F(RobotArmTest, FailuresCountAsMovingButNotAsAlarm) {
  // The relay closes before any command, so every case below fails at either its send or its
  // receive.
  relay_->Close();
  // Whether the send or the receive notices the closed relay first is the network's choice;
  // the failure names the command either way.
  struct Case {
    const char* name;
    std::function<bool(CRobotArm*)> command;
    bool result;
    const char* named;
  };
  const Case kCases[] = {
      {"is moving", [](CRobotArm* r) { return r->IsMoving(); }, true, "failed in IsMoving()"},
      {"alarm state", [](CRobotArm* r) { return r->IsAlarmStopped(); }, false,
       "failed in IsAlarmStopped()"},
      {"speed", [](CRobotArm* r) { return r->SetSpeed(100); }, false, "failed in SetSpeed()"},
      {"move",
       [](CRobotArm* r) {
         return r->MoveToJointSet({1, 2, 3, 4, 5, 6});
       },
       false,
       "failed in MoveToJointSet().\n"
       "    outMsg: [ 00121.000000,2.000000,3.000000,4.000000,5.000000,6.000000,1 ]\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string printed;
    EXPECT_EQ(Run([&] { return c.command(&robot_); }, &printed), c.result);
    // Only a fragment is checked, because the send and receive failures print different first
    // lines.
    EXPECT_NE(printed.find(c.named), std::string::npos) << printed;
  }
}

TEST_F(RobotArmTest, WaitUntilStoppedPollsEvery100Ms) {
  // Two not-stopped replies mean two 100 ms sleeps before the third query, hence at least 200 ms.
  // "0002garbage" also shows that an unrecognised reply keeps the loop going without printing.
  for (const char* reply : {"0002OK,TRUE", "0002garbage", "0002OK,FALSE"}) {
    ASSERT_TRUE(relay_->Send(RelayFrame(reply)));
  }
  const auto start = std::chrono::steady_clock::now();
  std::string printed;
  EXPECT_TRUE(Run([&] { return robot_.WaitUntilStopped(); }, &printed));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(printed, "");
  // One "0002" query per poll, three in all, and nothing after the stopped reply.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NextRequest(), "00040002");
  EXPECT_TRUE(relay_->StaysQuiet(20));
}

TEST_F(RobotArmTest, WaitUntilStoppedGivesUpWhenTheRelayHasGone) {
  // The first poll gets "moving", and a later query then finds the relay closed. That sets
  // connection_lost_, so the wait ends long before its limit.
  ASSERT_TRUE(relay_->Send(RelayFrame("0002OK,TRUE")));
  relay_->Close();
  std::string printed;
  EXPECT_FALSE(Run([&] { return robot_.WaitUntilStopped(); }, &printed));
  // The send or the receive of a later query finds the relay gone.
  const std::string kEnd = " failed in IsMoving().\n";
  ASSERT_GE(printed.size(), kEnd.size());
  // Only the last line is checked, because the earlier lines depend on which step found the relay
  // gone.
  EXPECT_EQ(printed.substr(printed.size() - kEnd.size()), kEnd);
}

TEST_F(RobotArmTest, SendFailsOnceTheRelayHasReset) {
  relay_->Reset();
  bool sent = true;
  std::string printed;
  // The reset need not be noticed by the first send after it, so the send is repeated until it
  // fails or kWaitMs passes. printed keeps the output of the last attempt only.
  WaitUntil(
      [&] {
        sent = Run([&] { return robot_.SendRobotMessage("0002"); }, &printed);
        return !sent;
      },
      kWaitMs / 1000.0);
  EXPECT_FALSE(sent);
  EXPECT_EQ(printed, "ERROR:  Socket error in SendRobotMessage().\n    msg: [ 00040002 ]\n");
}

TEST_F(RobotArmTest, RefusesAMessageFourDigitsCannotFrame) {
  std::string printed;
  // 10000 bytes is one more than four digits can frame, so the send is refused before anything is
  // written.
  EXPECT_FALSE(Run([&] { return robot_.SendRobotMessage(std::string(10000, 'm')); }, &printed));
  EXPECT_EQ(printed, "ERROR:  Message too long ( 10000 bytes ) in SendRobotMessage().\n");
  EXPECT_TRUE(relay_->StaysQuiet(20));
}

TEST_F(RobotArmTest, ShutdownClosesTheConnection) {
  EXPECT_TRUE(robot_.Shutdown());
  EXPECT_FALSE(robot_.connected());
  EXPECT_FALSE(robot_.socket_open());
  EXPECT_FALSE(robot_.winsock_ready());
  EXPECT_TRUE(relay_->WaitForClose(kWaitMs));
  // With every flag already clear, a second Shutdown does nothing and still reports success.
  EXPECT_TRUE(robot_.Shutdown());
}

TEST(RobotArm, NeverConnected) {
  // Connect is never called, so socket_ is null and port 1 is never contacted.
  CRobotArm robot(1);
  std::string printed;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(robot.MoveToJointSet({0, 0, 0, 0, -90, 0}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR:  Not connected in MoveToJointSet().\n");

  // Speed does not look at the connection; its send fails.
  testing::internal::CaptureStdout();
  // SetSpeed has no connection check of its own. SendRobotMessage finds no socket, prints the
  // framed message, and then SetSpeed prints its own two lines.
  EXPECT_FALSE(robot.SetSpeed(100));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR:  Socket error in SendRobotMessage().\n    msg: [ 00070013300 ]\n"
            "ERROR:  Send failed in SetSpeed().\n    buf: [ 0013300 ]\n");
  EXPECT_TRUE(robot.Shutdown());
}

TEST(RobotArm, ConnectionRefused) {
  peers::CRefusingPort refusing;
  ASSERT_TRUE(refusing.ok());
  CRobotArm robot(refusing.port());
  testing::internal::CaptureStdout();
  // Startup and Open succeed and only the connect step fails, which leaves winsock_ready and
  // socket_open set for Shutdown to clear.
  EXPECT_FALSE(robot.Connect());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "could not connect socket: -1\n");
  EXPECT_TRUE(robot.winsock_ready());
  EXPECT_TRUE(robot.socket_open());
  EXPECT_FALSE(robot.connected());
  EXPECT_TRUE(robot.Shutdown());
  EXPECT_FALSE(robot.socket_open());
  EXPECT_FALSE(robot.winsock_ready());
}

}  // namespace robot_arm_test
}  // namespace corvan
