// A robot joint path file ("/robotbasecal", "/robottestarc"): one joint set per line, read
// until the first empty or malformed line. A path that reads is moved through set by set, as
// the robot-driven captures do, each set one move command to the relay; every set must go out
// framed as the relay expects: "0012", each of the six joints with six decimals and a comma,
// then "1", and those numbers must be the joints of the file (to half a millionth, the last
// decimal's rounding).
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "pxcalib/driver/clients/robot_arm.h"
#include "pxcalib/driver/clients/robot_joint_path.h"
#include "testing/peers/loopback_listener.h"
#include "testing/peers/wire_frames.h"

namespace corvan {
namespace {

constexpr int kReadTimeoutMs = 5000;
// A path's length costs a round trip per set; more sets add nothing new.
constexpr size_t kMaxMoves = 32;

void CheckMoveBody(const std::string& body, const RobotJointSet& joints) {
  FUZZ_CHECK(body.size() > 5 && body.compare(0, 4, "0012") == 0 && body.back() == '1');
  size_t at = 4;
  for (float joint : joints) {
    const size_t comma = body.find(',', at);
    FUZZ_CHECK(comma != std::string::npos);
    const std::string field = body.substr(at, comma - at);
    const size_t point = field.find('.');
    FUZZ_CHECK(point != std::string::npos && field.size() - point - 1 == 6);
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    FUZZ_CHECK(end == field.c_str() + field.size());
    const double exact = static_cast<double>(joint);
    FUZZ_CHECK(std::fabs(value - exact) <= 5e-7 + 1e-12 * std::fabs(exact));
    at = comma + 1;
  }
  FUZZ_CHECK(at == body.size() - 1);
}

}  // namespace
}  // namespace corvan

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  static fuzz::ScratchFile file;
  static peers::CLoopbackListener listener;
  FUZZ_CHECK(listener.ok());
  RobotJointPath path;
  const bool read = ReadRobotJointPathFile(file.Write(data, size), &path);
  FUZZ_CHECK(path.size() <= size / 6 + 1);
  for (const RobotJointSet& joints : path) {
    for (float joint : joints) FUZZ_CHECK(std::isfinite(joint));
  }
  if (!read || path.empty()) return 0;

  CRobotArm robot(listener.port());
  FUZZ_CHECK(robot.Connect());
  std::unique_ptr<peers::CPeerConnection> relay = listener.Accept(kReadTimeoutMs);
  FUZZ_CHECK(relay != nullptr);
  for (size_t i = 0; i < path.size() && i < kMaxMoves; ++i) {
    FUZZ_CHECK(relay->Send(peers::RelayFrame("OK")));
    FUZZ_CHECK(robot.MoveToJointSet(path[i]));
    std::string body;
    FUZZ_CHECK(peers::ReadRelayFrame(relay.get(), &body, kReadTimeoutMs));
    CheckMoveBody(body, path[i]);
  }
  robot.Shutdown();
  return 0;
}
