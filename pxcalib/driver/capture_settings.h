#pragma once

#include <cstdint>
#include <string>

namespace corvan {

// The options of one capture, handed by reference to the capture objects and flows. The
// handlers start from these defaults, then copy the process-wide check flags (program_state.h)
// and the disambiguation mode of "/usedisambiguation" into it.
struct CaptureSettings {
  bool zeroCalibration = true;        // the bases' calibration values are zeroed before observing
  bool checkErrors = true;            // a device error event ends the process
  bool checkObservations = true;      // captures require their minimum observation counts
  bool disableNormalShift = false;    // body calibration may not correct sensor normals
  bool deleteMissingSensors = false;  // body calibration deletes sensors never seen
  int32_t numBases = 1;    // bases a capture accepts; the capture treats values below 1 as 1
  bool dumpPoses = false;  // print OBS and POSE lines and write no file (timed capture)
  std::string disambiguation = "auto";  // mode of the device's data source
};

}  // namespace corvan
