// A robot joint path file ("/robotbasecal", "/robottestarc"): one joint set per line, read
// until the first empty or malformed line.
#include "fuzz/fuzz_support.h"
#include "pxcalib/driver/clients/robot_joint_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  static fuzz::ScratchFile file;
  RobotJointPath path;
  ReadRobotJointPathFile(file.Write(data, size), &path);
  FUZZ_CHECK(path.size() <= size / 6 + 1);
  return 0;
}
