/*
 * Loads a joint path file line by line into the caller's vector, which is cleared only once the
 * file has opened. Each line must yield six floats, an empty line ends the read early, and any
 * other unreadable line ends it with failure.
 */
#include "pxcalib/driver/clients/robot_joint_path.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace corvan {

bool ReadRobotJointPathFile(const std::string& file_path, RobotJointPath* path) {
  std::ifstream file(file_path);
  if (!file.is_open()) {
    std::printf("Error: Could not open Robot joint path file ( %s ).\n", file_path.c_str());
    return false;
  }
  path->clear();
  std::string line;
  while (std::getline(file, line)) {
    // Dropping a trailing CR makes CR LF files read the same as LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    RobotJointSet joints{};
    for (float& joint : joints) fields >> joint;
    // The stream stays good only if all six extractions succeeded. A value beyond float range,
    // such as 1e39, fails extraction.
    if (fields) {
      path->push_back(joints);
      continue;
    }
    // Only a truly empty line ends the read. A line of blanks fails extraction but is not empty,
    // so it counts as malformed.
    if (line.empty()) {
      std::printf("exiting on line length 0\n");
      break;
    }
    std::printf("Error: Malformed line in Robot joint path file ( %s ).\n", file_path.c_str());
    return false;
  }
  return true;
}

}  // namespace corvan
