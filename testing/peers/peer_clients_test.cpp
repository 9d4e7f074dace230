// The scripted peer against the calibration program's two TCP clients, on their fixed ports:
// each client's exchange matches the script, and the transcript shows it message by message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pxcalib/driver/clients/remote_protocol.h"
#include "pxcalib/driver/clients/remote_pxcalib_controller.h"
#include "pxcalib/driver/clients/robot_arm.h"
#include "testing/peers/scripted_peer.h"
#include "testing/peers/wire_frames.h"

namespace corvan {
namespace peer_clients_test {

using peers::Framing;
using peers::PeerResult;
using peers::PeerScript;
using peers::ScriptedPeer;

// The script answers the handshake, lets the handler answer the move and the first "0002", then
// gives the second "0002" a TRUE reply of its own, 50 ms late.
TEST(PeerClients, RelayScriptDrivesTheRobotArmClient) {
  ScriptedPeer relay(kRobotRelayPort, Framing::kRelay);
  ASSERT_TRUE(relay.ok());
  std::vector<std::string> moves;
  // rfind at position 0 is a prefix test, so only bodies starting with "0012" are recorded. Every
  // reply still comes from RelayAtRest.
  relay.SetHandler([&](const std::string& body) -> std::optional<std::string> {
    if (body.rfind("0012", 0) == 0) moves.push_back(body);
    return peers::RelayAtRest(body);
  });
  // Handle(2) takes exactly two messages: the move and the first IsMoving query. The second query
  // therefore reaches Expect("0002") and gets the scripted reply.
  relay.Start(PeerScript()
                  .Expect("0013300")
                  .Send("0013OK")
                  .Handle(2)
                  .Expect("0002")
                  .Send("0002OK,TRUE", 50)
                  .Expect("0006")
                  .Send("0006OK,FALSE")
                  .ExpectClose());

  CRobotArm arm;
  ASSERT_TRUE(arm.Connect());
  EXPECT_TRUE(arm.SetSpeed(100));
  EXPECT_TRUE(arm.MoveToJointSet({0, 0, 0, 0, -90, 0}));
  EXPECT_FALSE(arm.IsMoving());  // the handler's robot is at rest
  EXPECT_TRUE(arm.IsMoving());   // the script's is not
  EXPECT_FALSE(arm.IsAlarmStopped());
  EXPECT_TRUE(arm.Shutdown());

  // The client's Shutdown is expected to close the connection, which is what ExpectClose waits
  // for; Finish gives the peer thread up to 5000 ms to get there.
  const PeerResult result = relay.Finish(5000);
  EXPECT_TRUE(result.passed) << result.failure;
  // The exact move body the client must produce: "0012", then the six joints with six decimals
  // each, comma-separated, then ",1".
  const std::string move = "00120.000000,0.000000,0.000000,0.000000,-90.000000,0.000000,1";
  // Handled exchanges appear in the transcript just as scripted ones do, so the reply to the first
  // "0002" shows as "send 0002OK,FALSE" from the handler.
  const std::vector<std::string> expected = {
      "accept",           "recv 0013300", "send 0013OK",       "recv " + move,
      "send 0012OK",      "recv 0002",    "send 0002OK,FALSE", "recv 0002",
      "send 0002OK,TRUE", "recv 0006",    "send 0006OK,FALSE", "closed by client"};
  EXPECT_EQ(result.transcript, expected);
  EXPECT_EQ(moves, std::vector<std::string>{move});
}

// Here the peer speaks first: it sends command 103 with two payloads and waits for "002". It then
// sends 104 in pieces and expects the three status messages before the client closes.
TEST(PeerClients, ControllerScriptRunsOneTestWithTheRemoteClient) {
  ScriptedPeer controller(kRemoteControlPort, Framing::kRemoteControl);
  ASSERT_TRUE(controller.ok());
  // The body is built by the same helper the peer's framing uses, so the transcript entry can be
  // compared by concatenation.
  const std::string new_test = peers::RemoteControlBody(103, {"/tmp/run", "body"});
  // SendSplit gives the framed 104 two writes 20 ms apart, the first holding 2 bytes.
  controller.Start(PeerScript()
                       .Send(new_test)
                       .Expect("002")
                       .SendSplit("104", {2}, 20)
                       .Expect("003")
                       .Expect("004")
                       .Expect("001008no error")
                       .ExpectClose());

  CRemotePxcalibController client;
  ASSERT_EQ(client.Connect(), 0);
  int code = 0;
  std::vector<std::string> payloads;
  ASSERT_EQ(client.ReceiveCommand(&code, &payloads), 0);
  EXPECT_EQ(code, 103);
  EXPECT_EQ(payloads, (std::vector<std::string>{"/tmp/run", "body"}));
  EXPECT_EQ(client.SendReady(), 0);
  // The length field comes in a write of its own; the client reads the message whole.
  ASSERT_EQ(client.ReceiveCommand(&code), 0);
  EXPECT_EQ(code, 104);
  EXPECT_EQ(client.SendCaptureComplete(), 0);
  EXPECT_EQ(client.SendResultsWritten(), 0);
  EXPECT_EQ(client.SendErrorStatus(0), 0);
  client.Disconnect();

  const PeerResult result = controller.Finish(5000);
  EXPECT_TRUE(result.passed) << result.failure;
  // Transcript lines carry bodies without their length fields, and a split send still gives a
  // single "send" line.
  const std::vector<std::string> expected = {
      "accept",   "send " + new_test,    "recv 002",        "send 104", "recv 003",
      "recv 004", "recv 001008no error", "closed by client"};
  EXPECT_EQ(result.transcript, expected);
}

}  // namespace peer_clients_test
}  // namespace corvan
