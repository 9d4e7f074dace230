/*
 * Tests the socket against a loopback listener from the test support code, which hands back the
 * server's end of each connection. The fixture opens, connects and accepts before every fixture
 * test, so each starts with a connected pair.
 */
#include "corvanlib/platform/tcp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "testing/peers/loopback_listener.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace tcp_socket_test {

// The limit for every wait on the peer, in milliseconds.
constexpr int kWaitMs = 5000;

// A socket connected to a listener on a free port, and the server's end of it.
class TcpSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener_.ok());
    ASSERT_TRUE(socket_.Open());
    ASSERT_EQ(socket_.ConnectLoopback(listener_.port()), 0);
    // Accept waits at most kWaitMs; null means no connection arrived.
    peer_ = listener_.Accept(kWaitMs);
    ASSERT_NE(peer_, nullptr);
  }

  peers::CLoopbackListener listener_;
  CTcpSocket socket_;
  std::unique_ptr<peers::CPeerConnection> peer_;
};

TEST(SocketLibrary, StartupAndCleanupSucceed) {
  EXPECT_EQ(Socket_Startup(), 0);
  EXPECT_EQ(Socket_Cleanup(), 0);
}

TEST(TcpSocket, ConnectToAPortWithoutListenerFails) {
  peers::CRefusingPort refusing;
  ASSERT_TRUE(refusing.ok());
  CTcpSocket socket;
  EXPECT_FALSE(socket.IsOpen());
  ASSERT_TRUE(socket.Open());
  EXPECT_TRUE(socket.IsOpen());
  EXPECT_EQ(socket.ConnectLoopback(refusing.port()), -1);
  EXPECT_EQ(socket.Close(), 0);
  EXPECT_FALSE(socket.IsOpen());
}

TEST_F(TcpSocketTest, SendsAndReceivesWholeMessages) {
  EXPECT_EQ(socket_.Send("hello", 5), 5);
  std::string bytes;
  EXPECT_TRUE(peer_->ReadExact(5, &bytes, kWaitMs));
  EXPECT_EQ(bytes, "hello");

  // The second part may come while the receive already waits; either way it reads whole.
  ASSERT_TRUE(peer_->Send("ab"));
  // Seven bytes leave a zero after the six received, so EXPECT_STREQ sees a terminated text.
  char buffer[7] = {};
  // The rest is sent from another thread, possibly while ReceiveAll already waits for the missing
  // four bytes.
  std::thread late([this] { peer_->Send("cdef"); });
  EXPECT_EQ(socket_.ReceiveAll(buffer, 6), 6);
  late.join();
  EXPECT_STREQ(buffer, "abcdef");
}

TEST_F(TcpSocketTest, ReceiveStopsShortOnlyAtTheEndOfTheStream) {
  ASSERT_TRUE(peer_->Send("abc"));
  peer_->Close();
  char buffer[8] = {};
  // The peer sent 3 of the 6 wanted bytes and closed, so 3 comes back.
  EXPECT_EQ(socket_.ReceiveAll(buffer, 6), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(socket_.ReceiveAll(buffer, 6), 0);
  // A count of 0 skips the receive loop and returns 0 whatever the socket's state.
  EXPECT_EQ(socket_.ReceiveAll(buffer, 0), 0);
}

TEST_F(TcpSocketTest, ResetIsAnError) {
  peer_->Reset();
  char buffer[4];
  // A reset connection makes recv fail, which ReceiveAll reports as -1 rather than as a short
  // read.
  EXPECT_EQ(socket_.ReceiveAll(buffer, 4), -1);
}

TEST_F(TcpSocketTest, SendToAGonePeerFailsWithoutASignal) {
  peer_->Reset();
  // The reset arrives asynchronously; without MSG_NOSIGNAL a send after it would kill the
  // test with SIGPIPE.
  long sent = 0;
  // Sends made before the reset arrives can still succeed, so sending repeats until one fails or
  // the limit runs out.
  WaitUntil([&] { return (sent = socket_.Send("x", 1)) < 0; }, kWaitMs / 1000.0);
  EXPECT_EQ(sent, -1);
}

TEST_F(TcpSocketTest, ShutdownWakesAReceiveOnAnotherThread) {
  // Starts at 1 so that 0 proves the reader returned through the end-of-stream path.
  long received = 1;
  std::thread reader([this, &received] {
    char buffer[3];
    received = socket_.ReceiveAll(buffer, 3);
  });
  EXPECT_EQ(socket_.Shutdown(), 0);
  reader.join();
  EXPECT_EQ(received, 0);
  // The shutdown also reaches the peer as a closed connection.
  EXPECT_TRUE(peer_->WaitForClose(kWaitMs));
  EXPECT_EQ(socket_.Close(), 0);
}

}  // namespace tcp_socket_test
}  // namespace corvan
