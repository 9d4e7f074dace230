#pragma once

#include <array>
#include <string>
#include <vector>

namespace corvan {

// The robot's six joint values in the relay's units, in joint order; passed through unchanged.
using RobotJointSet = std::array<float, 6>;
// The joint sets of one robot-driven capture, in file order; the first is its start position.
using RobotJointPath = std::vector<RobotJointSet>;

// Reads a joint path file: one joint set per line, six numbers separated by white space;
// anything after the sixth is ignored, and an empty line ends the file. False when the file
// cannot be opened (the list is left as it was) or a line is malformed (the sets read before it
// stay in `path`). Prints the reason to standard output.
bool ReadRobotJointPathFile(const std::string& file_path, RobotJointPath* path);

}  // namespace corvan
