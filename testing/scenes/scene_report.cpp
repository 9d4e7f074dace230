// Compares what pxcalib wrote into a folder with the truth of the scene it ran on.
//
//   scene_report base <scene.json> <folder>   writes truth_<base>.json into the folder and
//                                             prints the found 14 values beside the truth
//   scene_report body <scene.json> <folder>   prints each sensor's distance between the body
//                                             calibration's layout and the true one
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <json/json.h>

#include "corvanlib/config/device_config.h"
#include "corvanlib/platform/paths.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/serial_text.h"
#include "testing/scene/optical_scene.h"
#include "testing/scene/scene_file.h"

namespace corvan {
namespace {

// ReportBase indexes these with i % 7, so the 14 values are two axes of seven in this order; index
// 9, for example, is axis 1's "curve".
const char* const kValueNames[7] = {"tilt",         "phase",           "curve",
                                    "harmonicPhase", "harmonicMagnitude", "curveModPhase",
                                    "curveModMagnitude"};

// Returns false on any failure; it prints a message for an unreadable file or a bad "room" member,
// but not for a scene without bases or devices.
bool ReadTruth(const std::string& path, scene::SceneTruth* truth, std::string* device_serial) {
  std::ifstream in(path);
  Json::Value root;
  Json::CharReaderBuilder reader;
  std::string error;
  // When the file cannot be opened the parse never runs, so `error` is still empty and the message
  // ends after the colon.
  if (!in || !Json::parseFromStream(reader, in, &root, &error)) {
    std::fprintf(stderr, "cannot read scene %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  scene::SceneSetup setup;
  if (!scene::ReadSceneSetup(root["room"], &setup, &error)) {
    std::fprintf(stderr, "scene %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  // Not installed: the scene only tells what it would carry.
  *truth = scene::OpticalScene(setup).Truth();
  // The reports take front() of both lists, so an empty one must stop here.
  if (truth->bases.empty() || truth->devices.empty()) return false;
  // pxcalib names its files by the USB serial it reads the configuration under: a linked
  // device's is its receiver's.
  const scene::SceneDevice& device = setup.devices.front();
  *device_serial = device.link == scene::Link::kReceiver ? device.receiver_serial : device.Name();
  return true;
}

// Both file names carry the same hex serial, so the truth file is written beside pxcalib's auto_
// file for the same base. Returns 1 without a message when the write fails or the auto_ file is
// missing or unreadable.
int ReportBase(const scene::SceneTruth& truth, const std::string& folder) {
  const scene::BaseTruth& base = truth.bases.front();
  BaseStationInfo record;
  record.valid = true;
  record.serialNumber = base.serial;
  record.modelId = base.model_id;
  record.bdxVersion = 6;
  record.baseCalibration.assign(base.calibration.begin(), base.calibration.end());
  const std::string name = FormatSerialHex(base.serial) + ".json";
  const std::string truthPath = Path_Join(folder, "truth_" + name);
  if (!WriteBaseConfigToFile(truthPath, record)) return 1;

  BaseStationInfo found;
  // The size check keeps the loop's reads of `found.baseCalibration` within its 14 values.
  if (!ReadBaseConfigFile(Path_Join(folder, "auto_" + name), &found) ||
      found.baseCalibration.size() != 14) {
    return 1;
  }
  std::printf("Base station %s: the 14 calibration values found beside the truth\n",
              FormatSerialHex(base.serial).c_str());
  std::printf("  %-6s %-18s %14s %14s\n", "axis", "value", "found", "truth");
  for (int i = 0; i < 14; ++i) {
    // i / 7 gives the axis: i = 8 prints axis 1 with "phase".
    std::printf("  %-6d %-18s %14.7f %14.7f\n", i / 7, kValueNames[i % 7], found.baseCalibration[i],
                base.calibration[i]);
  }
  std::printf("Truth written to %s\n", truthPath.c_str());
  return 0;
}

// Pairs each channelMap entry with the scene sensor of the same id and measures the Euclidean
// distance between the solved model point and the true position.
int ReportBody(const scene::SceneTruth& truth, const std::string& device_serial,
               const std::string& folder) {
  const scene::DeviceTruth& device = truth.devices.front();
  DeviceConfig solved;
  std::string error;
  const std::string path = Path_Join(folder, "auto_" + device_serial + ".json");
  if (!solved.LoadFile(&error, path, false)) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  const PhotonarchConfig& block = solved.photonarch_config;
  double worst = 0.0;
  double sum = 0.0;
  int count = 0;
  int worstId = -1;
  // Bounded by both arrays, so entries beyond the shorter one are skipped.
  for (size_t k = 0; k < block.channelMap.size() && k < block.modelPoints.size(); ++k) {
    for (const room::RoomSensor& sensor : device.sensors) {
      if (static_cast<int32_t>(sensor.id) != block.channelMap[k]) continue;
      double squared = 0.0;
      for (int a = 0; a < 3; ++a) {
        const double d = block.modelPoints[k][a] - sensor.position[a];
        squared += d * d;
      }
      // The result is printed in mm, so positions are taken as metres: an offset of (0.003, 0.004,
      // 0) gives 5 mm.
      const double mm = 1000.0 * std::sqrt(squared);
      sum += mm;
      ++count;
      // The comparison is strict, so the first sensor reaching the worst distance is kept; when
      // every distance is 0, worstId stays -1 and is printed as -1.
      if (mm > worst) {
        worst = mm;
        worstId = block.channelMap[k];
      }
    }
  }
  // Guards the mean's division.
  if (count == 0) {
    std::fprintf(stderr, "%s holds none of the scene's sensors\n", path.c_str());
    return 1;
  }
  std::printf("Body calibration of %s against the true sensor layout (%d sensors):\n",
              device_serial.c_str(), count);
  std::printf("  worst %.3f mm (sensor %d), mean %.3f mm\n", worst, worstId, sum / count);
  return 0;
}

}  // namespace
}  // namespace corvan

// Exit codes: 2 for a bad command line, 1 for any failure, 0 on success. The scene is read before
// the command is checked, so an unknown command given with an unreadable scene exits 1, not 2.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: scene_report base|body <scene.json> <folder>\n");
    return 2;
  }
  corvan::scene::SceneTruth truth;
  std::string device_serial;
  if (!corvan::ReadTruth(argv[2], &truth, &device_serial)) return 1;
  const std::string what = argv[1];
  if (what == "base") return corvan::ReportBase(truth, argv[3]);
  if (what == "body") return corvan::ReportBody(truth, device_serial, argv[3]);
  std::fprintf(stderr, "usage: scene_report base|body <scene.json> <folder>\n");
  return 2;
}
