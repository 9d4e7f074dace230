/*
 * Tests ScriptedPeer from the client side: each test makes a peer on port 0, reads the port it got
 * back with port(), starts it with a script, and drives it through RawClient, a plain loopback TCP
 * socket. Finish(5000) then collects a PeerResult whose passed flag, failure text and transcript
 * the test compares. The tests cover scripted replies and delays, a mismatch, a handler that
 * answers until the client closes, and a run with no client. The last test covers the text form of
 * scripts and its error messages.
 */
#include "testing/peers/scripted_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/peers/wire_frames.h"

namespace corvan {
namespace peers {
namespace scripted_peer_test {

// A bare client: connects, sends bytes, reads what comes until the peer closes.
class RawClient {
 public:
  // If socket() fails, the handle stays -1 and connect() fails on it, so connected() reports false
  // rather than the constructor failing.
  explicit RawClient(uint16_t port) {
    handle_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(handle_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~RawClient() { close(handle_); }
  bool connected() const { return connected_; }
  void Send(const std::string& bytes) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE. The
    // test then fails instead of the process dying. Being an ASSERT in a void method, a failure
    // returns from Send only.
    ASSERT_EQ(send(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // One receive call, as the programs' clients read: what arrived so far, up to `size`.
  std::string ReceiveOnce(size_t size) {
    std::string buffer(size, '\0');
    const ssize_t n = recv(handle_, buffer.data(), size, 0);
    // Both end of stream (0) and an error (negative) give an empty string, which ReceiveAll takes
    // as the end.
    return n > 0 ? buffer.substr(0, static_cast<size_t>(n)) : "";
  }
  std::string ReceiveAll() {
    std::string all;
    // Blocks until the peer closes or errors, since only an empty read ends the loop.
    for (std::string piece; !(piece = ReceiveOnce(256)).empty();) all += piece;
    return all;
  }
  // Ends only the client's sending half: the peer sees end of input while the client can still
  // read its replies.
  void ShutdownSend() { shutdown(handle_, SHUT_WR); }

 private:
  int handle_ = -1;
  bool connected_ = false;
};

TEST(ScriptedPeer, PlaysExpectationsRepliesAndTiming) {
  ScriptedPeer peer(0, Framing::kRelay);
  ASSERT_TRUE(peer.ok());
  PeerScript script;
  script.Expect("0013300")
      .Send("0013OK", 30)
      .Expect("0002")
      .SendSplit("0002OK,FALSE", {8}, 100)
      .SendRaw("junk")
      .Close();
  peer.Start(script);
  RawClient client(peer.port());
  ASSERT_TRUE(client.connected());
  client.Send(RelayFrame("0013300"));
  // The reply body "0013OK" is 6 bytes, so the peer frames it with the four-digit length "0006".
  EXPECT_EQ(client.ReceiveOnce(64), "00060013OK");
  client.Send(RelayFrame("0002"));
  // The split reply arrives in two writes: one receive call gets only the first piece.
  EXPECT_EQ(client.ReceiveOnce(64), "00120002");
  // The rest of the split reply follows, then "junk" written without a length field, and the Close
  // step ends the stream that ReceiveAll waits on.
  EXPECT_EQ(client.ReceiveAll(), "OK,FALSEjunk");
  const PeerResult result = peer.Finish(5000);
  EXPECT_TRUE(result.passed) << result.failure;
  // Received and sent entries hold the bodies without their length fields; the raw write is logged
  // as its own kind of entry.
  const std::vector<std::string> expected = {"accept",    "recv 0013300",      "send 0013OK",
                                             "recv 0002", "send 0002OK,FALSE", "send-raw junk",
                                             "close"};
  EXPECT_EQ(result.transcript, expected);
}

TEST(ScriptedPeer, FailsOnAnUnexpectedMessageAndNamesIt) {
  ScriptedPeer peer(0, Framing::kRemoteControl);
  ASSERT_TRUE(peer.ok());
  peer.Start(PeerScript().Expect("002").Send("104"));
  RawClient client(peer.port());
  client.Send(RemoteControlFrame("003"));
  const PeerResult result = peer.Finish(5000);
  EXPECT_FALSE(result.passed);
  // The step that failed is numbered from 1. The script stops there, so the Send("104") step never
  // runs and is absent from the transcript.
  EXPECT_EQ(result.failure, "step 1: expected \"002\", got \"003\"");
  EXPECT_EQ(result.transcript, (std::vector<std::string>{"accept", "recv 003"}));
}

TEST(ScriptedPeer, HandlerAnswersUntilTheClientCloses) {
  ScriptedPeer peer(0, Framing::kRelay);
  std::vector<std::string> moves;
  // The handler gets each body the client sent and records those starting with "0012"; whatever it
  // returns is the reply.
  peer.SetHandler([&](const std::string& body) -> std::optional<std::string> {
    if (body.rfind("0012", 0) == 0) moves.push_back(body);
    return RelayAtRest(body);
  });
  peer.Start(PeerScript().Handle(-1));
  {
    RawClient client(peer.port());
    // Both frames go out in one write, so the peer has to separate them by their length fields,
    // not by read boundaries. "0012" gets the reply "0012OK" (framed "0006") and "0006" gets
    // "0006OK,FALSE" (framed "0012").
    client.Send(RelayFrame("00121,2,3,4,5,6,1") + RelayFrame("0006"));
    client.ShutdownSend();
    EXPECT_EQ(client.ReceiveAll(), "00060012OK00120006OK,FALSE");
  }
  const PeerResult result = peer.Finish(5000);
  EXPECT_TRUE(result.passed) << result.failure;
  EXPECT_EQ(moves, std::vector<std::string>{"00121,2,3,4,5,6,1"});
  // The client closing ends the open-ended handle step without failing the script.
  EXPECT_EQ(result.transcript.back(), "closed by client");
}

TEST(ScriptedPeer, NoClientFailsTheScript) {
  ScriptedPeer peer(0, Framing::kRelay);
  peer.SetStepLimit(100);
  peer.Start(PeerScript().Expect("0002"));
  const PeerResult result = peer.Finish(5000);
  EXPECT_FALSE(result.passed);
  // With nothing connecting, Finish reports the failure without any step having run.
  EXPECT_EQ(result.failure, "no client connected");
}

TEST(ScriptedPeer, ParsesTheTextForm) {
  PeerScript script;
  std::string error;
  ASSERT_TRUE(ParsePeerScript(
      "# relay\nexpect 0013300\nsend-after 50 0013OK\nsend-split 4,2 10 0002OK,FALSE\n"
      "expect-any\nsend-raw 99\nhandle 3\nexpect-close\nreset\n",
      &script, &error))
      << error;
  // Nine lines give eight steps: the "# relay" comment line adds none, so index 1 is send-after
  // and index 7 is reset.
  ASSERT_EQ(script.steps.size(), 8u);
  EXPECT_EQ(script.steps[1].delay_ms, 50);
  EXPECT_EQ(script.steps[1].text, "0013OK");
  EXPECT_EQ(script.steps[2].split, (std::vector<size_t>{4, 2}));
  EXPECT_EQ(script.steps[2].pause_ms, 10);
  EXPECT_TRUE(script.steps[3].any);
  EXPECT_TRUE(script.steps[4].raw);
  EXPECT_EQ(script.steps[5].count, 3);
  EXPECT_TRUE(script.steps[7].reset);

  // Each error names its 1-based line. A zero byte count in send-split and a handle count of 0 are
  // rejected like a non-numeric delay.
  const std::pair<const char*, const char*> kBad[] = {
      {"sent 0013", "line 1: unknown step \"sent\""},
      {"expect 1\nsend-after x 0013OK", "line 2: send-after needs a delay in milliseconds"},
      {"send-split 4,0 10 abc", "line 1: send-split needs byte counts and a pause in milliseconds"},
      {"handle 0", "line 1: handle needs a count, or -1"},
  };
  for (const auto& [text, message] : kBad) {
    PeerScript bad;
    EXPECT_FALSE(ParsePeerScript(text, &bad, &error)) << text;
    EXPECT_EQ(error, message);
  }
}

}  // namespace scripted_peer_test
}  // namespace peers
}  // namespace corvan
