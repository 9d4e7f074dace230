#include "pxcalib/multi_solve.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/platform/paths.h"
#include "pxcalib/driver/directory_iterator.h"
#include "pxcalib/driver/output_files.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/circle_tests.h"
#include "pxcalib/solvers/observations_file.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "pxcalib/solvers/serial_text.h"

namespace corvan {
namespace {

// Serials a base reports when it has none of its own.
constexpr uint32_t kNoSerial = 0;
constexpr uint32_t kPlaceholderSerial = 0xDEADBEEF;

// The captures of the folder, in the order it lists them. False when a file that matches
// cannot be read (its message is printed): a calibration from part of the data is no
// calibration of the base. What is not a regular file when opened is refused unread: a FIFO's
// read would wait for a writer.
bool LoadCaptures(const std::string& folder, std::vector<CPhotonarchObservations>* stores) {
  DirectoryIterator files(folder.c_str(), "multicapture_observations_*.json");
  while (files.Next()) {
    const std::unique_ptr<CPhotonarchObservations> store =
        LoadObservationsFromRegularFile(Path_Join(folder, files.GetName()));
    if (store == nullptr) return false;
    stores->push_back(*store);
  }
  return true;
}

uint32_t PrimarySerial(const CPhotonarchObservations& store) {
  BaseStationInfo primary;
  store.GetPrimaryBaseConfig(&primary);
  return primary.serialNumber;
}

}  // namespace

int RunMultiSolveCommand(const CommandContext& context) {
  const ProgramOptions& options = context.options;
  std::vector<CPhotonarchObservations> stores;
  if (!LoadCaptures(options.multiSolveFolder, &stores)) return 1;
  if (stores.empty()) {
    std::printf("ERROR:  No observations found, exiting.\n");
    return 1;
  }
  BaseStationInfo primary;
  stores.front().GetPrimaryBaseConfig(&primary);
  for (const CPhotonarchObservations& store : stores) {
    if (PrimarySerial(store) != primary.serialNumber) {
      std::printf("ERROR:  Basestation mismatch in observation files.\n");
      return 1;
    }
  }
  if (options.baseSerialText.empty() &&
      (primary.serialNumber == kNoSerial || primary.serialNumber == kPlaceholderSerial)) {
    std::printf("ERROR:  Invalid captured serial number and no supplied serial number.\n");
    return 1;
  }

  BaseStationInfo input = primary;
  if (!options.suppliedCalFile.empty()) {
    BaseStationInfo supplied;
    if (!ReadBaseConfigFile(options.suppliedCalFile, &supplied)) {
      std::printf("ERROR:  Could not read basestation calibration file:  %s.\n",
                  options.suppliedCalFile.c_str());
      return 1;
    }
    if (supplied.baseCalibration.size() != primary.baseCalibration.size() ||
        supplied.baseCalibration.size() != static_cast<size_t>(BaseStationInfo::kValueCount)) {
      std::printf("ERROR:  Supplied base calibration model mismatch.");
      return 1;
    }
    input.baseCalibration = supplied.baseCalibration;
  }

  const std::string baseName = options.baseSerialText.empty()
                                   ? FormatSerialHex(primary.serialNumber)
                                   : options.baseSerialText;
  const std::string residualsPath =
      Path_Join(options.outputDir, "multicircle_residuals_" + baseName + ".json");
  const std::string basePath = Path_Join(options.outputDir, "auto_" + baseName) + ".json";
  // The results, not the captures: a moved-aside capture would be read as one more device.
  if (!MoveAsidePreviousFiles({residualsPath, basePath})) return 1;
  BaseStationInfo solved;
  if (!RunMultiCircleCalibration(&solved, nullptr, input, stores, residualsPath,
                                 options.solveCalibration)) {
    return 1;
  }
  if (!WriteBaseConfigToFile(basePath, solved)) {
    std::printf("ERROR:  Could not write basestation configuration.\n");
    return 1;
  }
  return 0;
}

}  // namespace corvan
