/*
 * Tests the controller client against a loopback listener that plays the controller. Each test
 * connects through ConnectPeer, then sends from one side and reads on the other. On the client
 * side, queued messages are checked with PopRawMessage, through the Take helper or directly, and
 * parsed ones with ReceiveCommand. The cases cover the exact bytes on the wire, the framing
 * limits, the receiver's queue records for well-formed, malformed and ended streams, blocking
 * receives, and disconnecting or reconnecting while the receiver is idle or running.
 */
#include "pxcalib/driver/clients/remote_pxcalib_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/peers/loopback_listener.h"
#include "testing/peers/wire_frames.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace remote_pxcalib_controller_test {

using peers::CLoopbackListener;
using peers::CPeerConnection;
using peers::CRefusingPort;

constexpr int kWaitMs = 5000;  // for things that happen at once; only a broken client waits

// Waits for the receiver to queue something, polling the owner's view with a time limit.
bool WaitForMessage(CRemotePxcalibController* client, int timeout_ms) {
  // HasPendingMessage only looks at the queue and takes nothing, so polling it leaves the message
  // in place for the test to pop.
  return WaitUntil([client] { return client->HasPendingMessage(); }, timeout_ms / 1000.0);
}

// A controller listening on a free port, and the client under test aimed at it.
class RemoteControllerTest : public testing::Test {
 protected:
  // Every test needs the listener's port, so a listener that failed to set up stops the test
  // before any client connects.
  void SetUp() override { ASSERT_TRUE(listener_.ok()); }

  // Connects the client and accepts it as the controller.
  std::unique_ptr<CPeerConnection> ConnectPeer() {
    // These checks are EXPECTs so the helper still returns; callers then ASSERT that the peer is
    // non-null before using it.
    EXPECT_EQ(client_.Connect(), kRemoteNoError);
    EXPECT_TRUE(client_.connected());
    auto peer = listener_.Accept(kWaitMs);
    EXPECT_NE(peer, nullptr);
    return peer;
  }

  // Takes `count` messages as the receiver queued them.
  std::vector<RemoteRawMessage> Take(size_t count) {
    std::vector<RemoteRawMessage> taken;
    for (size_t i = 0; i < count; ++i) {
      // Stops early when nothing arrives, so the caller's size check reports the shortfall instead
      // of popping from an empty queue.
      if (!WaitForMessage(&client_, kWaitMs)) break;
      RemoteRawMessage message;
      EXPECT_TRUE(client_.PopRawMessage(&message.status, &message.text));
      taken.push_back(message);
    }
    return taken;
  }

  CLoopbackListener listener_;
  // Declared after listener_, so the listener already has its port when the client is built.
  CRemotePxcalibController client_{listener_.port()};
};

// A client that was never connected answers every read path as closed.
TEST_F(RemoteControllerTest, StartsDisconnected) {
  EXPECT_TRUE(client_.winsock_ready());
  EXPECT_FALSE(client_.socket_open());
  EXPECT_FALSE(client_.connected());
  EXPECT_FALSE(client_.HasPendingMessage());
  int status = -1;
  std::string text = "stale";
  // The stale starting values show that the outputs are overwritten even when nothing is taken.
  EXPECT_FALSE(client_.PopRawMessage(&status, &text));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "");
  int code = -7;
  EXPECT_EQ(client_.ReceiveCommand(&code), kRemoteConnectionClosed);
  // ReceiveCommand, unlike PopRawMessage, leaves code alone on the closed path.
  EXPECT_EQ(code, -7);
}

TEST_F(RemoteControllerTest, RefusedConnectionLeavesTheSocketForDisconnect) {
  CRefusingPort refusing;
  ASSERT_TRUE(refusing.ok());
  // A local client, because the fixture's client points at the listener, which would accept.
  CRemotePxcalibController client(refusing.port());
  testing::internal::CaptureStdout();
  EXPECT_EQ(client.Connect(), kRemoteConnectFailed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR:  Could not connect socket, error code = -1.\n");
  EXPECT_TRUE(client.socket_open());
  EXPECT_FALSE(client.connected());
  EXPECT_FALSE(client.HasPendingMessage());

  // An unconnected socket cannot be shut down; the close still happens.
  testing::internal::CaptureStdout();
  // With no receiver, Disconnect takes the shutdown-only branch, which fails on the unconnected
  // socket, and still closes and forgets the socket.
  client.Disconnect();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR:  Unable to shutdown() socket, error code = -1.\n");
  EXPECT_FALSE(client.socket_open());

  testing::internal::CaptureStdout();
  // The frame 003002 is still built and printed before the null socket fails the send.
  EXPECT_EQ(client.SendReady(), kRemoteSendFailed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR:  Socket error in CRemotePxcalibController::SendRawMessage().\n"
            "    msg: [ 003002 ]\n");
}

TEST_F(RemoteControllerTest, SendsCommandsByteForByte) {
  auto peer = ConnectPeer();
  ASSERT_NE(peer, nullptr);
  using Send = std::function<int(CRemotePxcalibController*)>;
  const std::pair<Send, std::string> kCases[] = {
      {[](auto* c) { return c->SendStatusMessage("no error"); }, "014001008no error"},
      {[](auto* c) { return c->SendErrorStatus(kRemoteConnectionClosed); },
       "030001024socket connection closed"},
      {[](auto* c) { return c->SendErrorStatus(42); }, "024001018invalid error code"},
      {[](auto* c) { return c->SendReady(); }, "003002"},
      {[](auto* c) { return c->SendCaptureComplete(); }, "003003"},
      {[](auto* c) { return c->SendResultsWritten(); }, "003004"},
      {[](auto* c) {
         return c->SendCommand(103, {"abc", "body"});
       },
       "016103003abc004body"},
      {[](auto* c) { return c->SendRawMessage(""); }, "000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.second);
    EXPECT_EQ(c.first(&client_), kRemoteNoError);
    std::string wire;
    EXPECT_TRUE(peer->ReadExact(c.second.size(), &wire, kWaitMs));
    EXPECT_EQ(wire, c.second);
  }
  // Nothing beyond the expected frames went out.
  EXPECT_TRUE(peer->StaysQuiet(20));
}

TEST_F(RemoteControllerTest, RefusesToSendWhatCannotBeFramed) {
  auto peer = ConnectPeer();
  ASSERT_NE(peer, nullptr);
  testing::internal::CaptureStdout();
  // One byte over the largest body that can be framed.
  EXPECT_EQ(client_.SendRawMessage(std::string(1000, 'x')), kRemoteSendFailed);
  // The status body is three code digits, three length digits and 994 bytes, 1000 in all, so
  // framing fails with the same message as above.
  EXPECT_EQ(client_.SendStatusMessage(std::string(994, 'x')), kRemoteSendFailed);
  // Code 1000 does not fit three digits, so formatting fails before framing and SendCommand prints
  // its own message.
  EXPECT_EQ(client_.SendCommand(1000), kRemoteSendFailed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR:  Message body too long ( 1000 bytes ) in "
            "CRemotePxcalibController::SendRawMessage().\n"
            "ERROR:  Message body too long ( 1000 bytes ) in "
            "CRemotePxcalibController::SendRawMessage().\n"
            "ERROR:  Command 1000 does not fit the message format in "
            "CRemotePxcalibController::SendCommand().\n");
  EXPECT_TRUE(peer->StaysQuiet(20));

  // The largest body that fits still goes out.
  const std::string largest(999, 'y');
  EXPECT_EQ(client_.SendRawMessage(largest), kRemoteNoError);
  std::string wire;
  // Three length digits plus 999 body bytes.
  EXPECT_TRUE(peer->ReadExact(1002, &wire, kWaitMs));
  EXPECT_EQ(wire, "999" + largest);
}

// One test as the continuous modes run it, then a second connection for the next command.
TEST_F(RemoteControllerTest, RunsATestExchangeAndReconnects) {
  auto peer = ConnectPeer();
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(peer->Send(peers::RemoteControlFrame(
      peers::RemoteControlBody(kRemoteNewTest, {"/data/run 7", "body"}))));
  int code = 0;
  std::vector<std::string> payloads;
  ASSERT_EQ(client_.ReceiveCommand(&code, &payloads), kRemoteNoError);
  EXPECT_EQ(code, kRemoteNewTest);
  EXPECT_EQ(payloads, (std::vector<std::string>{"/data/run 7", "body"}));

  ASSERT_EQ(client_.SendReady(), kRemoteNoError);
  std::string body;
  ASSERT_TRUE(peers::ReadRemoteControlFrame(peer.get(), &body, kWaitMs));
  EXPECT_EQ(body, "002");
  // The queue is empty, because ReceiveCommand consumed the only message.
  EXPECT_FALSE(client_.HasPendingMessage());

  ASSERT_TRUE(peer->Send(peers::RemoteControlFrame(peers::RemoteControlBody(kRemoteMotionDone))));
  ASSERT_EQ(client_.ReceiveCommand(&code, &payloads), kRemoteNoError);
  EXPECT_EQ(code, kRemoteMotionDone);
  EXPECT_TRUE(payloads.empty());
  ASSERT_EQ(client_.SendCaptureComplete(), kRemoteNoError);
  ASSERT_EQ(client_.SendResultsWritten(), kRemoteNoError);
  ASSERT_TRUE(peers::ReadRemoteControlFrame(peer.get(), &body, kWaitMs));
  EXPECT_EQ(body, "003");
  ASSERT_TRUE(peers::ReadRemoteControlFrame(peer.get(), &body, kWaitMs));
  EXPECT_EQ(body, "004");

  // The controller sees the end even though it never stopped talking first.
  client_.Disconnect();
  EXPECT_FALSE(client_.connected());
  EXPECT_FALSE(client_.socket_open());
  EXPECT_TRUE(peer->WaitForClose(kWaitMs));

  // The next connection starts with an empty queue: nothing of the last one leaks into it.
  auto next = ConnectPeer();
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(
      next->Send(peers::RemoteControlFrame(peers::RemoteControlBody(kRemoteLeaveContinuousMode))));
  ASSERT_EQ(client_.ReceiveCommand(&code, &payloads), kRemoteNoError);
  EXPECT_EQ(code, kRemoteLeaveContinuousMode);
  client_.Disconnect();
  EXPECT_TRUE(next->WaitForClose(kWaitMs));
}

// Each case feeds raw bytes and checks the exact records queued. For example, 005ab\0cd has length
// 5, but the text stops at the zero byte, giving ab. In "00" the peer closes after two of the
// three length digits, which queues a malformed record and then the close. In 0101041 the length
// is 010, but only four bytes arrive before the close.
TEST_F(RemoteControllerTest, QueuesMessagesInOrderWithTheirStatus) {
  enum class End { kStayOpen, kClose, kReset };
  struct Case {
    const char* name;
    std::string bytes;
    End end;
    std::vector<std::pair<int, std::string>> queued;
  };
  const Case kCases[] = {
      {"three messages in one segment",
       "003101"
       "016103003abc004body"
       "003104",
       End::kStayOpen,
       {{0, "101"}, {0, "103003abc004body"}, {0, "104"}}},
      {"empty body counts as closed, the stream goes on",
       "000"
       "003104",
       End::kStayOpen,
       {{12, ""}, {0, "104"}}},
      {"body cut at its first zero byte", std::string("005ab\0cd", 8), End::kStayOpen, {{0, "ab"}}},
      {"largest body", "999" + std::string(999, 'z'), End::kStayOpen, {{0, std::string(999, 'z')}}},
      {"negative length",
       "-01"
       "003104",
       End::kStayOpen,
       {{13, ""}, {0, "104"}}},
      {"length with a letter",
       "1a4"
       "003104",
       End::kStayOpen,
       {{13, ""}, {0, "104"}}},
      {"peer closes inside the length field", "00", End::kClose, {{13, ""}, {12, ""}}},
      {"peer closes inside the body", "0101041", End::kClose, {{13, ""}, {12, ""}}},
      {"peer closes after a message", "003101", End::kClose, {{0, "101"}, {12, ""}}},
      {"peer resets", "", End::kReset, {{11, ""}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto peer = ConnectPeer();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->Send(c.bytes));
    // Close ends the stream cleanly, while Reset makes the receiver's read fail, which gives a
    // different closing record.
    if (c.end == End::kClose) peer->Close();
    if (c.end == End::kReset) peer->Reset();
    const std::vector<RemoteRawMessage> taken = Take(c.queued.size());
    ASSERT_EQ(taken.size(), c.queued.size());
    for (size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i].status, c.queued[i].first) << "message " << i;
      EXPECT_EQ(taken[i].text, c.queued[i].second) << "message " << i;
    }
    if (c.end == End::kStayOpen) {
      int status = -1;
      std::string text = "stale";
      // A stream that stays open has queued exactly the listed records and nothing more.
      EXPECT_FALSE(client_.PopRawMessage(&status, &text));
      EXPECT_EQ(status, 0);
      EXPECT_EQ(text, "");
    } else {
      // An ended connection keeps answering with its closing status.
      const int closing = c.queued.back().first;
      for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(client_.HasPendingMessage());
        int code = -7;
        EXPECT_EQ(client_.ReceiveCommand(&code), closing);
        EXPECT_EQ(code, -7);
      }
    }
    // Each case disconnects, so the next ConnectPeer starts with a new receiver and an empty
    // queue.
    client_.Disconnect();
  }
}

// The receiver queues both bad bodies with status 0, because their framing is sound, and only
// ReceiveCommand's parse rejects them. Body 10 is too short for a three-digit code. Body 103005abc
// claims a five-byte payload but holds only abc.
TEST_F(RemoteControllerTest, MalformedBodyIsReportedAndConsumed) {
  auto peer = ConnectPeer();
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(
      peer->Send("00210"
                 "009103005abc"
                 "003104"));
  // Only the first message is awaited; ReceiveCommand waits for the rest by itself.
  ASSERT_TRUE(WaitForMessage(&client_, kWaitMs));
  int code = -7;
  std::vector<std::string> payloads = {"stale"};
  testing::internal::CaptureStdout();
  EXPECT_EQ(client_.ReceiveCommand(&code, &payloads), kRemoteMalformedCommand);
  EXPECT_EQ(client_.ReceiveCommand(&code, &payloads), kRemoteMalformedCommand);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR:  Malformed command code in "
            "CRemotePxcalibController::CommandFromRawMessage().\n"
            "ERROR:  Malformed payload string in "
            "CRemotePxcalibController::CommandFromRawMessage().\n");
  // A failed parse left both outputs untouched.
  EXPECT_EQ(code, -7);
  EXPECT_EQ(payloads, std::vector<std::string>{"stale"});
  // Each malformed message was consumed, so the third call reaches the valid frame.
  EXPECT_EQ(client_.ReceiveCommand(&code, &payloads), kRemoteNoError);
  EXPECT_EQ(code, kRemoteMotionDone);
  EXPECT_TRUE(payloads.empty());
}

// ReceiveCommand waits for a message that has not been sent yet when it is called.
TEST_F(RemoteControllerTest, ReceiveCommandWaitsForTheNextMessage) {
  auto peer = ConnectPeer();
  ASSERT_NE(peer, nullptr);
  int code = 0;
  // The controller sends from another thread while the main thread is already blocked in
  // ReceiveCommand.
  std::thread controller([&peer] {
    peer->Send(peers::RemoteControlFrame(peers::RemoteControlBody(kRemoteAbortTest)));
  });
  EXPECT_EQ(client_.ReceiveCommand(&code), kRemoteNoError);
  controller.join();
  EXPECT_EQ(code, kRemoteAbortTest);
}

TEST_F(RemoteControllerTest, DisconnectStopsAReceiverBlockedOnAnIdleConnection) {
  auto peer = ConnectPeer();
  ASSERT_NE(peer, nullptr);
  // The connection stays idle, so the receiver is blocked in its read when Disconnect starts.
  ASSERT_TRUE(peer->StaysQuiet(10));
  const auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  client_.Disconnect();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The receiver's wait is 100 ms at most; the rest is slack for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100 + 900));
  EXPECT_TRUE(peer->WaitForClose(kWaitMs));
  // After Disconnect there is no receiver, so nothing is pending.
  EXPECT_FALSE(client_.HasPendingMessage());
  // Disconnecting again does nothing.
  testing::internal::CaptureStdout();
  client_.Disconnect();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(RemoteControllerTest, SendFailsOnceThePeerHasReset) {
  auto peer = ConnectPeer();
  ASSERT_NE(peer, nullptr);
  peer->Reset();
  // The reset reaches the client asynchronously; sends fail from then on.
  int result = kRemoteNoError;
  std::string printed;
  // Sends can still succeed until the reset reaches the client, so this retries until one fails or
  // the time runs out.
  WaitUntil(
      [&] {
        testing::internal::CaptureStdout();
        result = client_.SendReady();
        printed = testing::internal::GetCapturedStdout();
        return result != kRemoteNoError;
      },
      kWaitMs / 1000.0);
  EXPECT_EQ(result, kRemoteSendFailed);
  EXPECT_EQ(printed,
            "ERROR:  Socket error in CRemotePxcalibController::SendRawMessage().\n"
            "    msg: [ 003002 ]\n");
}

// Connect on a connected client starts over instead of dropping a running receiver.
TEST_F(RemoteControllerTest, ConnectAgainReplacesTheConnection) {
  auto first = ConnectPeer();
  ASSERT_NE(first, nullptr);
  // The second ConnectPeer calls Connect on a connected client, which must disconnect the first
  // connection before opening the next.
  auto second = ConnectPeer();
  ASSERT_NE(second, nullptr);
  // The first peer sees its connection closed by that implicit Disconnect.
  EXPECT_TRUE(first->WaitForClose(kWaitMs));
  ASSERT_TRUE(second->Send(peers::RemoteControlFrame(peers::RemoteControlBody(kRemoteMotionDone))));
  int code = 0;
  EXPECT_EQ(client_.ReceiveCommand(&code), kRemoteNoError);
  EXPECT_EQ(code, kRemoteMotionDone);
}

}  // namespace remote_pxcalib_controller_test
}  // namespace corvan
