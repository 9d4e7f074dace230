/*
 * Checks the frame encoders against worked protocol examples, and the readers against bytes a real
 * loopback client sent. It also checks that a peer's EndSending closes only its own direction of
 * the connection.
 */
#include "testing/peers/wire_frames.h"

#include <gtest/gtest.h>

#include <string>

#include "corvanlib/platform/tcp_socket.h"

namespace corvan {
namespace peers {
namespace wire_frames_test {

constexpr int kWaitMs = 5000;

TEST(WireFrames, EncodesTheProtocolExamples) {
  // "no error" is 8 bytes, so the body "001008no error" is 14 bytes and gets the prefix "014".
  EXPECT_EQ(RemoteControlFrame(RemoteControlBody(1, {"no error"})), "014001008no error");
  EXPECT_EQ(RemoteControlFrame(RemoteControlBody(104)), "003104");
  EXPECT_EQ(RelayFrame("0002"), "00040002");
  EXPECT_EQ(RelayFrame(""), "0000");
}

TEST(WireFrames, ReadsWhatAClientSent) {
  CLoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  CTcpSocket client;
  ASSERT_TRUE(client.Open());
  ASSERT_EQ(client.ConnectLoopback(listener.port()), 0);
  auto peer = listener.Accept(kWaitMs);
  ASSERT_NE(peer, nullptr);

  // Three inputs back to back: a three-digit frame with body "002", a four-digit frame with body
  // "0006", then "0x1", whose length field is not all digits.
  const std::string sent =
      "003002"
      "00040006"
      "0x1";
  ASSERT_EQ(client.Send(sent.data(), sent.size()), static_cast<long>(sent.size()));
  std::string body;
  EXPECT_TRUE(ReadRemoteControlFrame(peer.get(), &body, kWaitMs));
  EXPECT_EQ(body, "002");
  EXPECT_TRUE(ReadRelayFrame(peer.get(), &body, kWaitMs));
  EXPECT_EQ(body, "0006");
  EXPECT_FALSE(ReadRemoteControlFrame(peer.get(), &body, kWaitMs));  // not three digits
  client.Close();
  // The client closed with nothing left unread, so the read of the length field fails.
  EXPECT_FALSE(ReadRelayFrame(peer.get(), &body, kWaitMs));  // closed
}

// The fuzz targets' peers send a whole stream, end it, and still take what the client sends.
TEST(LoopbackPeer, EndSendingEndsOnlyThePeersStream) {
  CLoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  CTcpSocket client;
  ASSERT_TRUE(client.Open());
  ASSERT_EQ(client.ConnectLoopback(listener.port()), 0);
  auto peer = listener.Accept(kWaitMs);
  ASSERT_NE(peer, nullptr);

  ASSERT_TRUE(peer->Send("0003abc"));
  peer->EndSending();
  char received[16] = {};
  EXPECT_EQ(client.ReceiveAll(received, 7), 7);
  EXPECT_STREQ(received, "0003abc");
  EXPECT_EQ(client.ReceiveAll(received, 1), 0);  // the end of the peer's stream
  // After the peer ended its stream, the client can still send, and the peer still reads a whole
  // frame from it.
  ASSERT_EQ(client.Send("003104", 6), 6);
  std::string body;
  EXPECT_TRUE(ReadRemoteControlFrame(peer.get(), &body, kWaitMs));
  EXPECT_EQ(body, "104");
}

}  // namespace wire_frames_test
}  // namespace peers
}  // namespace corvan
