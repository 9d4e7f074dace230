// The robot-arm relay's replies, as pxcalib's client takes them: a loopback peer accepts the
// client, sends the input as its whole stream of replies and ends it, while the client asks
// its questions and commands moves one after another, as a robot capture does.
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "pxcalib/driver/clients/robot_arm.h"
#include "testing/peers/loopback_listener.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  static peers::CLoopbackListener listener;
  FUZZ_CHECK(listener.ok());
  CRobotArm robot(listener.port());
  FUZZ_CHECK(robot.Connect());
  std::unique_ptr<peers::CPeerConnection> peer = listener.Accept(5000);
  FUZZ_CHECK(peer != nullptr);
  peer->Send(std::string(reinterpret_cast<const char*>(data), size));
  peer->EndSending();

  // Every reply holds at least its four-byte length field; past the stream's end each
  // request fails at once.
  const RobotJointSet joints = {10.0f, -20.5f, 30.25f, 0.0f, 45.0f, -90.0f};
  for (size_t round = 0; round <= size / 16 + 1; ++round) {
    robot.IsMoving();
    robot.IsAlarmStopped();
    robot.SetSpeed(50);
    robot.MoveToJointSet(joints);
    const std::string reply = robot.ReceiveRobotMessage();
    FUZZ_CHECK(reply.size() <= static_cast<size_t>(kRobotReplyMax));
  }
  robot.Shutdown();
  return 0;
}
