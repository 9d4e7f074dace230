#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace corvan {

// "/basecal": captures at `positions` base positions, each begun by a line of `input`, solves
// the base's 14 calibration values and writes "auto_" + base serial + ".json". The
// observations file is written on the way. False, with the reason printed, on failure.
bool RunBaseCal(int32_t minObservations, int32_t positions, bool useExistingCal,
                const std::string& outputDir, const std::string& disambiguation,
                const std::string& bodySerial, std::istream& input);

// "/timedcapture" and "/dumpposes": captures for `seconds` after one line of `input`; writes
// the timed observations file unless it only dumps poses.
bool RunTimedCapture(double seconds, const std::string& outputDir, bool dumpPoses,
                     const std::string& disambiguation, const std::string& bodySerial,
                     std::istream& input);

// "/robottestarc": reads the arc joint path, captures it with the robot after one line of
// `input` and checks the base's own calibration with a circle fit. False on any failure.
bool RunRobotTestArc(const std::string& arcPathFile, const std::string& outputDir,
                     const std::string& disambiguation, const std::string& bodySerial,
                     std::istream& input);

// "/robotbasecal": captures the calibration path at `positions` base positions and the arc
// path with the robot, solves the base's calibration and checks it; prints PASS or FAIL.
bool RunRobotBaseCal(const std::string& calibPathFile, const std::string& arcPathFile,
                     int32_t positions, const std::string& outputDir,
                     const std::string& disambiguation, const std::string& bodySerial,
                     std::istream& input);

}  // namespace corvan
