#pragma once

#include <string>

namespace corvan {

// The two IMU calibration commands. Each returns the program's exit code; messages go to
// standard output. Files are named after the device serial and joined to the output folder
// ("imu_observations_<serial>.json", "imu_solve_<serial>.json").

// Exit codes of "/imucal". Callers compare these numbers: a value never changes meaning.
constexpr int kImuCalOk = 0;
constexpr int kImuCalNothingCaptured = 1;    // no device, or no sample captured
constexpr int kImuCalNoSingleDevice = 2;     // several devices and no serial matches; or the
                                             // data source did not start
constexpr int kImuCalSamplesNotWritten = 6;  // the solve still ran, and succeeded
constexpr int kImuCalSolveFailed = 7;
constexpr int kImuCalSolveNotWritten = 8;

// Exit codes of "/reimucal".
constexpr int kReimuCalOk = 0;
constexpr int kReimuCalUnreadable = 1;
constexpr int kReimuCalSolveFailed = 2;
constexpr int kReimuCalSolveNotWritten = 3;

// Records the IMU samples of the one attached tracked device (of several, the one whose serial
// equals `serial` exactly) for `seconds`, writes them and, unless `omit_solve`, solves and
// writes the calibration. With `auto_exit` the recording ends early, once six orientations are
// held and the device has left the last of them. A device whose serial cannot name a file is
// ignored.
int RunImuCal(double seconds, const std::string& output_folder, bool auto_exit, bool omit_solve,
              const std::string& serial);

// Solves again from an observations file and writes the solve file, named after the file's
// "device_serial_number" ("PXR-00000000" when it has none). A serial that cannot name a file
// refuses the file.
int RunReimuCal(const std::string& observations_path, const std::string& output_folder);

}  // namespace corvan
