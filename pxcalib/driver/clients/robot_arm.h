#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pxcalib/driver/clients/robot_joint_path.h"

namespace corvan {

class CTcpSocket;

// What the relay says of the robot's alarm. Unknown when the question or its answer was lost:
// a robot whose alarm cannot be read must not be moved.
enum class RobotAlarmState { kNoAlarm, kAlarm, kUnknown };
// What the relay says of the robot's motion; unknown when the question or its answer was lost.
enum class RobotMotionState { kStopped, kMoving, kUnknown };

// Seconds a robot may go on reporting motion after a move before the waits give up: a relay
// that never reports stopped must not hold a capture for ever. Tests shorten it.
extern double RobotStopLimitSeconds;
// "ERROR:  Robot did not stop within %d seconds.\n"
void PrintRobotDidNotStop(double limitSeconds);

// The robot-arm relay listens on 127.0.0.1 and forwards short text commands to the robot.
// Messages both ways are a four-digit zero-padded body length, then the body.
constexpr uint16_t kRobotRelayPort = 1535;
// Longest reply body the client takes, and longest body "%04d" can frame.
constexpr int kRobotReplyMax = 255;
constexpr int kRobotMessageMax = 9999;

// The calibration program's client of the robot-arm relay. Each command is one request and one
// reply on the one connection; nothing is retried. Every operation prints its own error lines
// to standard output and reports failure by its result. Used from one thread only; no lock.
class CRobotArm {
 public:
  // `port`: the relay's port on 127.0.0.1 (tests choose a free one).
  explicit CRobotArm(uint16_t port = kRobotRelayPort);
  // Shuts the connection down.
  ~CRobotArm();
  CRobotArm(const CRobotArm&) = delete;
  CRobotArm& operator=(const CRobotArm&) = delete;

  bool Connect();
  // Closes the socket and cleans the socket library up. False when a step failed; its flag
  // then stays set.
  bool Shutdown();

  // Frames the text and sends it in one call. False when it could not be framed or sent.
  bool SendRobotMessage(std::string message);
  // One framed reply's body, read whole; empty on any failure: a closed or failed connection,
  // a length field that is not four digits, a length over kRobotReplyMax or 0, a short body.
  std::string ReceiveRobotMessage();

  // Commands the move and waits for the relay's reply, not for the motion.
  bool MoveToJointSet(const RobotJointSet& joints);
  // Sets the speed value percent * 260 / 100 + 40, which must lie in 0 to 9999.
  bool SetSpeed(int percent);
  // True unless the relay replies exactly "0002OK,FALSE": a failure counts as moving.
  bool IsMoving();
  // Asks as IsMoving does, with the same messages, and tells a lost answer apart.
  RobotMotionState QueryMotion();
  // False unless the relay replies something other than "0006OK,FALSE": a failure counts as no
  // alarm.
  bool IsAlarmStopped();
  // Asks as IsAlarmStopped does, with the same messages: "0006OK,FALSE" is no alarm, any other
  // reply an alarm, and a failed send or receive unknown.
  RobotAlarmState QueryAlarmState();
  // Asks every 100 ms until the relay reports the robot stopped (true). Gives up (false) once
  // the connection has closed or failed, since no answer can come any more, or after
  // `limitSeconds` with "ERROR:  Robot did not stop within %d seconds.\n".
  bool WaitUntilStopped(double limitSeconds = RobotStopLimitSeconds);

  bool winsock_ready() const { return winsock_ready_; }
  bool socket_open() const { return socket_open_; }
  bool connected() const { return connected_; }

 private:
  uint16_t port_;
  bool winsock_ready_ = false;
  bool socket_open_ = false;
  bool connected_ = false;
  // Set when a send or receive found the connection closed or failed; Connect clears it.
  bool connection_lost_ = false;
  std::unique_ptr<CTcpSocket> socket_;
};

}  // namespace corvan
