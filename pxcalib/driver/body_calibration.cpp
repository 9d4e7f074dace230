/*
 * Runs the body calibration flows and prints their result. RunBodyCal loads a CAD device file,
 * selects the attached device and gives it the CAD's sensor points. It then captures at one base
 * position, solves the points and saves the device configuration. RunRebodyCal solves again from a
 * loaded observations store. Both print a per-channel table comparing the solved points with the
 * CAD and the earlier points, using 32-slot lookup tables keyed by channel id, and neither writes
 * a configuration that would not parse back.
 */
#include "pxcalib/driver/body_calibration.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvanlib/config/device_config.h"
#include "corvanlib/platform/device_serial_check.h"
#include "corvanlib/platform/paths.h"
#include "pxcalib/driver/capture_flow_text.h"
#include "pxcalib/driver/capture_session.h"
#include "pxcalib/driver/output_files.h"
#include "pxcalib/driver/tracked_device_selection.h"
#include "pxcalib/solvers/photonarch_observations.h"

namespace corvan {
namespace {

// This is the size of each lookup table in PrintModelComparison: valid channel ids are 0..31, and
// a table slot holds that id's point.
constexpr int kChannelCount = 32;

// Entry id -> that sensor's point; ids outside the table are gathered in *outside.
void ChannelTable(const PhotonarchConfig& block, const Vec3f* table[kChannelCount],
                  std::set<int32_t>* outside) {
  // Every slot is cleared first, so an id that no entry maps to reads as null and prints as
  // missing.
  for (int i = 0; i < kChannelCount; ++i) table[i] = nullptr;
  // Only entries that have both a channel id and a point are used; a map longer than the point
  // list stops at the last point.
  const size_t count = std::min(block.channelMap.size(), block.modelPoints.size());
  for (size_t k = 0; k < count; ++k) {
    const int32_t id = block.channelMap[k];
    if (id < 0 || id >= kChannelCount) {
      outside->insert(id);
      continue;
    }
    // When two entries share an id, the later entry's point wins.
    table[id] = &block.modelPoints[k];
  }
}

// One distance column: its extremes and per-axis sums of absolute differences, in millimetres.
struct DistanceColumn {
  // These start values are replaced by any real distance; if no pair is ever printed, the summary
  // shows 999.00 and 0.00.
  float min = 999.0f;
  float max = 0.0f;
  float sum[3] = {0.0f, 0.0f, 0.0f};

  void Print(const Vec3f* a, const Vec3f* b) {
    // A missing side leaves the extremes and sums untouched, but the row still counts toward the
    // caller's averages.
    if (a == nullptr || b == nullptr) {
      std::printf(" missing  ");
      return;
    }
    const float dx = (*a)[0] - (*b)[0];
    const float dy = (*a)[1] - (*b)[1];
    const float dz = (*a)[2] - (*b)[2];
    // Scaling by 1e6 under the root is a factor of 1000 outside it, so a difference of 0.003 on
    // one axis prints 3.00.
    const float d = std::sqrt((dx * dx + dy * dy + dz * dz) * 1000000.0f);
    std::printf("  %4.2f    ", d);
    min = std::min(min, d);
    max = std::max(max, d);
    sum[0] += std::fabs(dx) * 1000.0f;
    sum[1] += std::fabs(dy) * 1000.0f;
    sum[2] += std::fabs(dz) * 1000.0f;
  }
};

// The same name is moved aside before a capture and written after the solve.
std::string DeviceConfigPath(const std::string& serial, const std::string& outputDir) {
  return Path_Join(outputDir, "auto_" + serial + ".json");
}

// A configuration the reader would refuse is no result: an observations file may carry a
// headset's configuration without its display section, which the file's reader takes but the
// configuration reader (and so the device console's upload) does not.
bool ReadsBack(const DeviceConfig& config) {
  DeviceConfig back;
  std::string error;
  // The configuration is serialized and parsed into a fresh one, and the parse error is what gets
  // reported.
  if (back.ParseJson(&error, config.SerializeWithNewRevision())) return true;
  std::printf("ERROR:  The device configuration of %s would not read back: %s.\n",
              config.device_serial_number.c_str(), error.c_str());
  return false;
}

bool SaveDeviceConfig(const DeviceConfig& config, const std::string& outputDir) {
  // This check runs first, so a configuration that would not read back leaves no file.
  if (!ReadsBack(config)) return false;
  const std::string path = DeviceConfigPath(config.device_serial_number, outputDir);
  if (!config.Save(path, false)) {
    std::printf("ERROR:  Could not write device config to file ( %s ).\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

void PrintModelComparison(const PhotonarchConfig& cad, const PhotonarchConfig& old,
                          const PhotonarchConfig& solved, std::map<int32_t, double> rms) {
  const Vec3f* cadTable[kChannelCount];
  const Vec3f* oldTable[kChannelCount];
  const Vec3f* solvedTable[kChannelCount];
  std::set<int32_t> outside;
  // All three tables share one set, so a bad id seen in several blocks is warned about once, and
  // the warnings come in ascending order.
  ChannelTable(cad, cadTable, &outside);
  ChannelTable(old, oldTable, &outside);
  ChannelTable(solved, solvedTable, &outside);
  for (int32_t id : outside) {
    std::printf("WARNING:  Sensor channel %d is outside 0..31; left out of the comparison.\n", id);
  }

  std::printf("\n");
  std::printf("Comparison to CAD and existing (old) object calibration:\n\n");
  std::printf("  channel  distance  distance   inlier\n");
  std::printf("            vs CAD    vs Old      RMS\n");
  std::printf("              mm        mm        mrad\n");
  DistanceColumn vsCad;
  DistanceColumn vsOld;
  int rows = 0;
  for (int id = 0; id < kChannelCount; ++id) {
    // Rows follow the CAD's ids only; a channel that only the old or solved block has is not
    // printed.
    if (cadTable[id] == nullptr) continue;
    ++rows;
    std::printf("%6d     ", id);
    vsCad.Print(solvedTable[id], cadTable[id]);
    vsOld.Print(solvedTable[id], oldTable[id]);
    const auto found = rms.find(id);
    // A channel without an RMS entry shows 0.000.
    const double value = found == rms.end() ? 0.0 : found->second;
    std::printf("  %5.3f", value);
    // The mark is only for values above 0.5: 0.5 gets no mark and 0.51 does.
    std::printf(value > 0.5 ? " <" : "  ");
    std::printf("\n");
  }
  // Without a CAD row the averages have nothing to divide.
  const float n = rows > 0 ? static_cast<float>(rows) : 1.0f;
  std::printf("\n");
  std::printf("   min      %5.2f     %5.2f  \n", vsCad.min, vsOld.min);
  std::printf("   max      %5.2f     %5.2f  \n", vsCad.max, vsOld.max);
  // Averages divide by every CAD row, missing cells included; for example, an old column with one
  // 2 mm x difference over two rows averages 1.00.
  std::printf("  avg x      %4.2f      %4.2f  \n", vsCad.sum[0] / n, vsOld.sum[0] / n);
  std::printf("  avg y      %4.2f      %4.2f  \n", vsCad.sum[1] / n, vsOld.sum[1] / n);
  std::printf("  avg z      %4.2f      %4.2f  \n", vsCad.sum[2] / n, vsOld.sum[2] / n);
}

bool TakeCadModel(const DeviceConfig& cad, const std::string& cadPath, DeviceConfig* config) {
  PhotonarchConfig& block = config->photonarch_config;
  const PhotonarchConfig& cadBlock = cad.photonarch_config;
  const size_t channels = block.channelMap.size();
  // Both CAD lists must cover every channel-map entry, because points are copied by position.
  if (cadBlock.modelPoints.size() < channels || cadBlock.modelNormals.size() < channels) {
    std::printf("ERROR:  CAD file \"%s\" has fewer sensors than the device's channel map.\n",
                cadPath.c_str());
    return false;
  }
  // The lists only ever grow, so entries beyond the channel map are kept.
  block.modelPoints.resize(std::max(block.modelPoints.size(), channels));
  block.modelNormals.resize(std::max(block.modelNormals.size(), channels));
  for (size_t i = 0; i < channels; ++i) {
    // Points are copied by list position, not by channel id: the device's i-th entry takes the
    // CAD's i-th point and normal.
    block.modelPoints[i] = cadBlock.modelPoints[i];
    block.modelNormals[i] = cadBlock.modelNormals[i];
  }
  return true;
}

bool RunBodyCal(const std::string& cadPath, int minObservations, int minSensorHits,
                const std::string& outputDir, const CaptureSettings& settings,
                const std::string& deviceSerial, std::istream& input) {
  DeviceConfig cad;
  std::string error;
  // The loader's error is printed on its own, then again inside the message naming the file.
  if (!cad.LoadFile(&error, cadPath, false)) {
    std::printf("%s\n", error.c_str());
    std::printf("ERROR:  Could not read tracked device file \"%s\": %s.\n", cadPath.c_str(),
                error.c_str());
    return false;
  }
  DeviceConfig config;
  if (!SelectTrackedDevice(&config, &cad, deviceSerial)) return false;
  // This copy is taken before TakeCadModel overwrites the points, so the table's old column holds
  // the device's stored geometry.
  const PhotonarchConfig old = config.photonarch_config;

  if (!TakeCadModel(cad, cadPath, &config)) return false;
  const PhotonarchConfig& cadBlock = cad.photonarch_config;

  CCaptureSession capture(config, outputDir, settings);
  capture.cadModel = true;
  if (!capture.Start(false)) {
    std::printf("Could not capture.Start()\n");
    return false;
  }
  // Both file names are known before the operator starts (a base calibration of the same base
  // and device wrote the same observations file): earlier files are kept, or nothing is
  // captured.
  if (const std::optional<uint32_t> base = WaitForFileBase(capture.trackedObject())) {
    const std::string observations = Path_Join(
        outputDir, CaptureFileName("calib_observations_", *base, config.device_serial_number));
    if (!MoveAsidePreviousFiles(
            {observations, DeviceConfigPath(config.device_serial_number, outputDir)})) {
      return false;
    }
  }
  // Only one position is captured, and the capture writes the observations file itself.
  capture.RunManualBaseCapture(1, minObservations, minSensorHits, input);
  std::printf("\nCalibration capture complete.\n");
  if (!capture.Stop()) {
    std::printf("ERROR:  Could not capture.Stop()\n");
    return false;
  }
  std::printf("\nSolving for sensor locations.\n");

  CPhotonarchObservations* store = capture.store();
  bool solved = false;
  if (store == nullptr) {
    std::printf("ERROR:  No Photonarch observer in CalibrateModelPoints()\n");
  } else if (settings.zeroCalibration) {
    std::printf("ERROR:  Should not ignore BDX calibration when calibrating bodies!\n");
  } else {
    store->disableNormalShift = settings.disableNormalShift;
    store->deleteMissingSensors = settings.deleteMissingSensors;
    solved = store->CalibrateModelPoints();
  }
  if (!solved) {
    std::printf("ERROR:  Could not solve for device model points.\n");
    return false;
  }

  // The count is taken before the solved configuration replaces it; for example, 10 channels
  // before and 8 after gives a warning that 2 sensors were deleted.
  const size_t channelsBefore = config.photonarch_config.channelMap.size();
  config = store->deviceConfig;
  PrintModelComparison(cadBlock, old, config.photonarch_config, store->sensorRms);
  const size_t channelsAfter = config.photonarch_config.channelMap.size();
  if (channelsAfter != channelsBefore) {
    std::printf("WARNING:  %u sensors deleted from calibration because they weren't seen.\n",
                static_cast<unsigned>(channelsBefore - channelsAfter));
  }
  return SaveDeviceConfig(config, outputDir);
}

bool RunRebodyCal(CPhotonarchObservations* store, const std::string& outputDir) {
  const std::string& serial = store->deviceConfig.device_serial_number;
  // The serial comes from the file and names the result.
  if (!IsSafeDeviceSerial(serial)) {
    std::printf("ERROR:  Device serial \"%s\" of the observations file cannot name a file.\n",
                EscapedSerial(serial).c_str());
    return false;
  }
  // Refused before the solve: its result could not be written.
  if (!ReadsBack(store->deviceConfig)) return false;
  if (!MoveAsidePreviousFile(DeviceConfigPath(serial, outputDir))) return false;
  std::vector<DeviceConfig> attached;
  // If no attached device has this serial, old stays default-constructed.
  EnumerateTrackedDevices(&attached, nullptr);
  PhotonarchConfig old;
  for (const DeviceConfig& config : attached) {
    if (config.device_serial_number == serial) {
      old = config.photonarch_config;
      break;
    }
  }
  // This copy is taken before the solve replaces the store's configuration, so the file's own
  // points serve as the CAD column.
  const PhotonarchConfig cad = store->deviceConfig.photonarch_config;
  if (!store->CalibrateModelPoints()) {
    std::printf("ERROR:  Could not solve for device model points.\n");
    return false;
  }
  PrintModelComparison(cad, old, store->deviceConfig.photonarch_config, store->sensorRms);
  return SaveDeviceConfig(store->deviceConfig, outputDir);
}

}  // namespace corvan
