/*
 * Writes the IMU solve file as one JSON object: the serial, an optional tracking block, the
 * calibration's JSON and an "imu_solve" block whose windows WindowJson converts, each triple
 * through FloatsJson. The text goes out in a single Path_WriteTextFile call, whose result is
 * returned.
 */
#include "pxcalib/driver/imu/imu_solve_file.h"

#include <utility>

#include "corvanlib/config/pose_json.h"
#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"
#include "pxcalib/solvers/file_tracking.h"

namespace corvan {
namespace {

// Vec3fToJson keeps the single-precision statistics as floats rather than widening them to double.
Json::Value FloatsJson(const float (&values)[3]) {
  return Vec3fToJson({values[0], values[1], values[2]});
}

Json::Value WindowJson(const ImuStableWindow& window) {
  Json::Value object(Json::objectValue);
  object["accel_mean"] = FloatsJson(window.stats.accMean);
  object["accel_var"] = FloatsJson(window.stats.accVar);
  object["end_index"] = JsonNumber(window.end);
  object["gyro_mean"] = FloatsJson(window.stats.gyroMean);
  object["gyro_var"] = FloatsJson(window.stats.gyroVar);
  // The window's sample count, e.g. start 100 and end 300 give 200.
  object["num_samples"] = JsonNumber(window.end - window.start);
  object["start_index"] = JsonNumber(window.start);
  return object;
}

}  // namespace

bool WriteImuSolveFile(const std::string& path, const ImuSolveInfo& info,
                       const ImuCalibration& calibration, const std::string& observations_path,
                       const std::string& serial) {
  Json::Value root(Json::objectValue);
  root["device_serial_number"] = serial;
  Json::Value tracking;
  if (MakeFileTrackingBlock(&tracking)) root["file_tracking"] = tracking;
  root["imu"] = calibration.ToJson(false);
  Json::Value& solve = root["imu_solve"];
  solve = Json::Value(Json::objectValue);
  solve["acc_fit_error"] = JsonNumber(info.accFitError);
  if (!observations_path.empty()) solve["observations"] = observations_path;
  Json::Value& windows = solve["ortho_windows"];
  // An array even when there are no windows, so it is written as [].
  windows = Json::Value(Json::arrayValue);
  for (const ImuStableWindow& window : info.orthoWindows) windows.append(WindowJson(window));
  return Path_WriteTextFile(path, WriteJsonStyled(root).c_str());
}

}  // namespace corvan
