/*
 * Drives the robot-arm relay over one loopback TCP connection. Every outgoing body is framed with
 * a four-digit decimal length, and replies are read back in the same frame. Each command is one
 * SendRobotMessage followed by one ReceiveRobotMessage, and both set connection_lost_ when the
 * stream closes or fails; WaitUntilStopped reads that flag to stop polling early. Only
 * MoveToJointSet checks connected_; the query and speed commands simply fail at their send when no
 * socket exists. The three status flags record how far Connect got, so Shutdown undoes exactly
 * those steps and can be called again.
 */
#include "pxcalib/driver/clients/robot_arm.h"

#include <cstdio>
#include <cstring>

#include "corvanlib/platform/tcp_socket.h"
#include "corvanlib/platform/thread_utils.h"
#include "corvanlib/platform/time_utils.h"

namespace corvan {
namespace {

// Pause between motion queries in WaitUntilStopped, in milliseconds.
constexpr uint32_t kStopPollMs = 100;

// The value of a four-character length field holding exactly four decimal digits; -1 for
// anything else, since the field comes from the relay.
int ParseRelayLengthField(const char* field) {
  // The caller always passes a buffer holding four read bytes. For example, "0255" gives 255,
  // while "-001" stops at the '-' and " 12a" stops at the blank, both giving -1.
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    if (field[i] < '0' || field[i] > '9') return -1;
    value = value * 10 + (field[i] - '0');
  }
  return value;
}

}  // namespace

// A default argument is evaluated at each call, so a WaitUntilStopped call without a limit reads
// whatever value this holds at that moment.
double RobotStopLimitSeconds = 120.0;

void PrintRobotDidNotStop(double limitSeconds) {
  // The limit is truncated to whole seconds, so 120.0 prints "120" and 0.5 prints "0".
  std::printf("ERROR:  Robot did not stop within %d seconds.\n", static_cast<int>(limitSeconds));
}

CRobotArm::CRobotArm(uint16_t port) : port_(port) {}

CRobotArm::~CRobotArm() { Shutdown(); }

// Each flag is set right after its own step succeeds, so a later failure leaves exactly the flags
// Shutdown needs to undo the steps already taken. connected_ is set only once the loopback connect
// works.
bool CRobotArm::Connect() {
  const int startup = Socket_Startup();
  if (startup != 0) {
    std::printf("Unable to initialize WinSock interface for robot arm, error code = %d\n", startup);
    return false;
  }
  winsock_ready_ = true;
  auto socket = std::make_unique<CTcpSocket>();
  if (!socket->Open()) {
    std::printf("could not create socket\n");
    return false;
  }
  socket_ = std::move(socket);
  socket_open_ = true;
  // Clears a loss left by an earlier connection, so WaitUntilStopped does not give up at once on
  // the new one.
  connection_lost_ = false;
  const int result = socket_->ConnectLoopback(port_);
  if (result != 0) {
    std::printf("could not connect socket: %d\n", result);
    return false;
  }
  std::printf("connect success\n");
  connected_ = true;
  return true;
}

// The socket is closed before the library cleanup. A failed close keeps socket_open_ and
// connected_ set but still goes on to the cleanup. A second call finds both flags clear and
// returns true without doing anything.
bool CRobotArm::Shutdown() {
  bool result = true;
  if (socket_open_) {
    const int closed = socket_->Close();
    if (closed != 0) {
      std::printf("Unable to close socket for robot arm, error code = %d\n", closed);
      result = false;
    } else {
      socket_open_ = false;
      connected_ = false;
    }
  }
  if (winsock_ready_) {
    const int cleanup = Socket_Cleanup();
    if (cleanup != 0) {
      std::printf("Unable to clean up WinSock interface for robot arm, error code = %d\n", cleanup);
      return false;
    }
    winsock_ready_ = false;
  }
  return result;
}

bool CRobotArm::SendRobotMessage(std::string message) {
  if (message.size() > static_cast<size_t>(kRobotMessageMax)) {
    std::printf("ERROR:  Message too long ( %zu bytes ) in SendRobotMessage().\n", message.size());
    return false;
  }
  char field[8];
  // A four-byte body "0002" becomes "00040002". The size check above keeps the length to four
  // digits, so field never needs more than five bytes.
  std::snprintf(field, sizeof(field), "%04d", static_cast<int>(message.size()));
  message.insert(0, field);
  // With no socket at all, as before Connect, the send counts as a socket error and sets
  // connection_lost_.
  const bool open = socket_ && socket_->IsOpen();
  const long sent = open ? socket_->Send(message.data(), message.size()) : -1;
  if (sent < 0) {
    connection_lost_ = true;
    std::printf("ERROR:  Socket error in SendRobotMessage().\n");
  } else if (static_cast<size_t>(sent) < message.size()) {
    std::printf("ERROR:  Could not send all bytes in SendRobotMessage() ( %d of %d )\n",
                static_cast<int>(sent), static_cast<int>(message.size()));
  } else {
    return true;
  }
  // Both failure branches print the whole framed message, length prefix included.
  std::printf("    msg: [ %s ]\n", message.c_str());
  return false;
}

std::string CRobotArm::ReceiveRobotMessage() {
  // Five bytes and zeroed, so the four-digit field stays terminated when printed below.
  char length_field[5] = {};
  const bool open = socket_ && socket_->IsOpen();
  long received = open ? socket_->ReceiveAll(length_field, 4) : -1;
  if (received < 0) {
    connection_lost_ = true;
    std::printf("ERROR:  Socket error in ReceiveRobotMessage() (1).\n");
    return std::string();
  }
  if (received == 0) {
    connection_lost_ = true;
    std::printf("ERROR:  Connection closed(?) in ReceiveRobotMessage().\n");
    std::printf("    lengthBytesReceived:  %d\n", static_cast<int>(received));
    return std::string();
  }
  if (received < 4) {
    connection_lost_ = true;  // a whole read stops short only at the end of the stream
    std::printf("ERROR:  Did not receive four byte string for length in ReceiveRobotMessage().\n");
    std::printf("    lengthMsgBuf:  %s\n", length_field);
    return std::string();
  }
  const int length = ParseRelayLengthField(length_field);
  if (length < 0) {
    std::printf("ERROR:  Bad length field [ %s ] in ReceiveRobotMessage().\n", length_field);
    return std::string();
  }
  // Checked before the body read, so no more than kRobotReplyMax bytes ever go into body.
  if (length > kRobotReplyMax) {
    std::printf("ERROR:  Bad length ( %d ) in ReceiveRobotMessage().\n", length);
    return std::string();
  }
  // One byte longer than the longest body and zeroed, so the body printed below stays terminated
  // whatever arrives.
  char body[kRobotReplyMax + 1] = {};
  received = socket_->ReceiveAll(body, static_cast<size_t>(length));
  if (received < 0) {
    connection_lost_ = true;
    std::printf("ERROR:  Socket error in ReceiveRobotMessage() (2).\n");
    return std::string();
  }
  if (received == 0) {
    // A zero length reads nothing and so counts as closed, though the stream goes on.
    if (length > 0) connection_lost_ = true;
    std::printf("ERROR:  Connection closed(?) in ReceiveRobotMessage().\n");
    std::printf("    bodyBytesReceived:  %d\n", static_cast<int>(received));
    return std::string();
  }
  if (received != length) {
    connection_lost_ = true;
    std::printf("ERROR:  Message length %d bytes, received %d.\n", length,
                static_cast<int>(received));
    std::printf("    lengthMsgBuf: [ %s ]\n", length_field);
    std::printf("    bodyMsgBuf: [ %s ]\n", body);
    return std::string();
  }
  // strnlen cuts the reply at its first zero byte: a framed "ab\0cd" yields "ab".
  return std::string(body, strnlen(body, static_cast<size_t>(length)));
}

// This is the only command that checks connected_ before sending.
bool CRobotArm::MoveToJointSet(const RobotJointSet& joints) {
  if (!connected_) {
    std::printf("ERROR:  Not connected in MoveToJointSet().\n");
    return false;
  }
  // For the joints {0,0,0,0,-90,0} the body is "0012" plus five "0.000000," and one "-90.000000,"
  // plus "1". That is 57 bytes, framed as "0061".
  std::string body = "0012";
  for (float joint : joints) {
    char value[64];
    std::snprintf(value, sizeof(value), "%f,", static_cast<double>(joint));
    body += value;
  }
  body += "1";
  if (!SendRobotMessage(body)) {
    std::printf("ERROR:  Send failed in MoveToJointSet().\n");
    std::printf("    outMsg: [ %s ]\n", body.c_str());
    return false;
  }
  // The reply's content is not examined; any non-empty body counts as accepted.
  if (ReceiveRobotMessage().empty()) {
    std::printf("ERROR:  Receive failed in MoveToJointSet().\n");
    std::printf("    outMsg: [ %s ]\n", body.c_str());
    return false;
  }
  return true;
}

bool CRobotArm::SetSpeed(int percent) {
  // Widened so that no percent overflows on its way to the range check.
  const int64_t value = int64_t{percent} * 260 / 100 + 40;
  if (value < 0 || value > kRobotMessageMax) {
    std::printf("ERROR:  Invalid SetSpeed() setting (%d).\n", percent);
    return false;
  }
  char body[16];
  // The value follows the code without padding: a percent of 100 gives the body "0013300".
  std::snprintf(body, sizeof(body), "0013%d", static_cast<int>(value));
  if (!SendRobotMessage(body)) {
    std::printf("ERROR:  Send failed in SetSpeed().\n");
    std::printf("    buf: [ %s ]\n", body);
    return false;
  }
  const std::string reply = ReceiveRobotMessage();
  if (reply.empty()) {
    std::printf("ERROR:  Receive failed in SetSpeed().\n");
    return false;
  }
  // Only the exact reply "0013OK" is success; for example "0013ok" is printed and fails.
  if (reply == "0013OK") return true;
  std::printf("ERROR:  SetSpeed failed.\n");
  std::printf("    msg: [ %s ]\n", reply.c_str());
  return false;
}

// kUnknown is not kStopped, so a lost answer reads as moving.
bool CRobotArm::IsMoving() { return QueryMotion() != RobotMotionState::kStopped; }

RobotMotionState CRobotArm::QueryMotion() {
  if (!SendRobotMessage("0002")) {
    std::printf("ERROR:  Send failed in IsMoving().\n");
    return RobotMotionState::kUnknown;
  }
  const std::string reply = ReceiveRobotMessage();
  if (reply.empty()) {
    std::printf("ERROR:  Receive failed in IsMoving().\n");
    return RobotMotionState::kUnknown;
  }
  // The comparison is exact, so "0002OK,FALSE " with a trailing blank, or any other non-empty
  // reply, counts as moving.
  return reply == "0002OK,FALSE" ? RobotMotionState::kStopped : RobotMotionState::kMoving;
}

// kUnknown is not kAlarm, so a lost answer reads as no alarm.
bool CRobotArm::IsAlarmStopped() { return QueryAlarmState() == RobotAlarmState::kAlarm; }

RobotAlarmState CRobotArm::QueryAlarmState() {
  if (!SendRobotMessage("0006")) {
    std::printf("ERROR:  Send failed in IsAlarmStopped().\n");
    return RobotAlarmState::kUnknown;
  }
  const std::string reply = ReceiveRobotMessage();
  if (reply.empty()) {
    std::printf("ERROR:  Receive failed in IsAlarmStopped().\n");
    return RobotAlarmState::kUnknown;
  }
  return reply == "0006OK,FALSE" ? RobotAlarmState::kNoAlarm : RobotAlarmState::kAlarm;
}

// Unlike QueryMotion, a failed send or receive does not end the wait. It keeps asking until
// connection_lost_ is set or the limit passes.
bool CRobotArm::WaitUntilStopped(double limitSeconds) {
  const int64_t start = Time_GetTicks();
  for (;;) {
    if (!SendRobotMessage("0002")) {
      std::printf("ERROR:  Send failed in IsMoving().\n");
    } else {
      const std::string reply = ReceiveRobotMessage();
      // Only the exact stopped reply ends the wait with true. Any other non-empty reply, such as
      // "0002garbage", is polled again without a message.
      if (reply == "0002OK,FALSE") return true;
      if (reply.empty()) std::printf("ERROR:  Receive failed in IsMoving().\n");
    }
    // A partial send leaves this flag clear, so in that case only the time limit ends the loop.
    if (connection_lost_) return false;
    // The deadline is checked after each query, so at least one query is always sent, even with a
    // zero limit. The elapsed time includes the time spent waiting for replies.
    if (Time_TicksToSeconds(Time_GetTicks() - start) >= limitSeconds) {
      PrintRobotDidNotStop(limitSeconds);
      return false;
    }
    SleepMilliseconds(kStopPollMs);
  }
}

}  // namespace corvan
