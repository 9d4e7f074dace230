#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>

#include "corvanlib/config/device_config.h"
#include "corvanlib/config/photonarch_config.h"
#include "pxcalib/driver/capture_settings.h"

namespace corvan {

class CPhotonarchObservations;

// Gives the device the CAD's sensor points and normals, entry by entry of its channel map.
// False, with the reason printed, when the CAD holds fewer of them than the map has entries.
bool TakeCadModel(const DeviceConfig& cad, const std::string& cadPath, DeviceConfig* config);

// "/bodycal": takes the CAD file's sensor geometry for the attached device, captures at one
// base position (begun by a line of `input`), solves the sensor positions and writes
// "auto_" + device serial + ".json". False, with the reason printed, on failure.
bool RunBodyCal(const std::string& cadPath, int minObservations, int minSensorHits,
                const std::string& outputDir, const CaptureSettings& settings,
                const std::string& deviceSerial, std::istream& input);

// "/rebodycal": solves the sensor positions again from a loaded observations store and writes
// the same file; the store keeps the solved configuration.
bool RunRebodyCal(CPhotonarchObservations* store, const std::string& outputDir);

// The table of solved sensor positions against the CAD and the device's stored ones, by
// channel id, with the inlier RMS (milliradians) per sensor.
void PrintModelComparison(const PhotonarchConfig& cad, const PhotonarchConfig& old,
                          const PhotonarchConfig& solved, std::map<int32_t, double> rms);

}  // namespace corvan
