// The configuration commands: "uploadconfig", "downloadconfig", "reformatconfig", "fixcalib" and
// "associatecontroller".
#include <cstdio>
#include <string>

#include "corvanlib/config/device_config.h"
#include "corvanlib/devices/attached_controller_search.h"
#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "corvanlib/platform/file_io.h"
#include "corvanlib/platform/paths.h"
#include "corvanlib/platform/text_convert.h"
#include "photonarch_console/config_rewrite.h"
#include "photonarch_console/device_file_name.h"
#include "photonarch_console/device_selection.h"
#include "photonarch_console/photonarch_console.h"

namespace corvan {
namespace {

constexpr char kConfigFileSuffix[] = ".json";

// What "fixcalib" stamps into a configuration: the headset and model of the outside vendor.
constexpr float kFixedGrowForUndistort = 0.6f;
constexpr char kFixedManufacturer[] = "Aldane";
constexpr char kFixedModelNumber[] = "Neo V0";

constexpr char kOnePuckOneController[] = "Please plug in exactly one puck and one controller.\n";

// The serial the device's files are named after: for a receiver, the device linked through it
// (empty while it reports none); otherwise the device's own.
std::string DeviceFileSerial(const CPhotonarchIMUThread& imu) {
  return imu.IsReceiver() ? imu.GetLinkedSerial() : imu.GetSerial();
}

// The configuration file used without a file argument: the device's serial and ".json", in the
// current folder. False, after saying so, when the serial makes no safe file name.
bool DefaultConfigFile(const CPhotonarchIMUThread& imu, std::string* file) {
  const std::string serial = DeviceFileSerial(imu);
  if (!AcceptDeviceFileName(serial, serial + kConfigFileSuffix)) return false;
  *file = serial + kConfigFileSuffix;
  return true;
}

void WriteConfigFile(const std::string& file, const std::string& text) {
  if (Path_WriteTextFile(file, text.c_str())) {
    std::printf("Wrote %d bytes to %s\n", static_cast<int>(text.size()), file.c_str());
  } else {
    std::printf("ERROR: Unable to write to %s\n", file.c_str());
  }
}

// Parses a configuration text both as the record and as the document it came from, so that a
// rewrite can keep what the record does not know. *error holds the record's reason.
bool ParseConfigText(const std::string& text, DeviceConfig* config, Json::Value* document,
                     std::string* error) {
  std::string document_error;
  return config->ParseJson(error, text) && ParseJsonText(text, document, &document_error);
}

}  // namespace

bool CPhotonarchConsole::UploadConfigCommand(const CommandArgs& args, const DeviceThreads& device) {
  std::string file;
  if (args.HasText(1)) {
    file = args.words[1];
  } else if (!DefaultConfigFile(device.imu, &file)) {
    return true;
  }
  const std::string text = Path_ReadTextFile(file);
  if (text.empty()) {
    std::printf("Could not load config file %s\n", file.c_str());
    return true;
  }
  DeviceConfig config;
  std::string error;
  if (!config.ParseJson(&error, text)) {
    // Stored, it would leave the device with a configuration nothing can read.
    std::printf("WARNING!  Error parsing config JSON: %s\n", error.c_str());
    std::printf("The config was not written to the device.\n");
    return true;
  }
  InstallPoseModel(config);
  if (device.imu.WriteDeviceConfig(text)) {
    std::printf("Wrote the contents of %s as the config on the device\n", file.c_str());
  } else {
    std::printf("Failed to write to device\n");
  }
  return true;
}

bool CPhotonarchConsole::DownloadConfigCommand(const CommandArgs& args,
                                               const DeviceThreads& device) {
  std::string text;
  if (!device.imu.ReadDeviceConfig(&text)) {
    std::printf("Unable to read config from device\n");
    return true;
  }
  if (args.HasText(1)) {
    WriteConfigFile(args.words[1], text);
    return true;
  }
  std::string file;
  if (!DefaultConfigFile(device.imu, &file)) return true;
  // A file of that name may hold the user's own changes: it is never overwritten.
  if (Path_Exists(file)) {
    if (Path_ReadTextFile(file) == text) {
      std::printf("%s already on disk (up to date)\n", file.c_str());
    } else {
      std::printf("ERROR: Unable to write to %s, file already exists (contents differ).\n",
                  file.c_str());
    }
    return true;
  }
  WriteConfigFile(file, text);
  return true;
}

bool CPhotonarchConsole::ReformatConfigCommand(const CommandArgs& args) {
  if (!args.HasText(1) || !args.HasText(2)) {
    std::printf("reformatconfig <inputfilename> <outputfilename>\n");
    return true;
  }
  const std::string& input = args.words[1];
  const std::string& output = args.words[2];
  const std::string text = Path_ReadTextFile(input);
  if (text.empty()) {
    std::printf("Could not load config file %s\n", input.c_str());
    return true;
  }
  DeviceConfig config;
  std::string error;
  if (!config.ParseJson(&error, text)) {
    std::fprintf(stderr, "couldn't parse configuration %s: %s\n", input.c_str(), error.c_str());
    return true;
  }
  // The job is the record's own layout: members it does not know are left behind.
  const std::string reformatted = WriteJsonStyled(config.ToJson()) + "\n";
  if (Path_WriteTextFile(output, reformatted.c_str())) {
    std::printf("Wrote %d bytes to %s\n", static_cast<int>(reformatted.size()), output.c_str());
  } else {
    std::printf("Unable to write to %s\n", output.c_str());
  }
  return true;
}

bool CPhotonarchConsole::FixCalibCommand(const CommandArgs& args, const DeviceThreads& device) {
  const std::string file = args.Has(1) ? args.words[1] : "";
  // As DeviceConfig::LoadFile reads a file, keeping the text for the rewrite.
  const std::string text = Path_ReadTextFile(file);
  DeviceConfig config;
  Json::Value document;
  std::string error;
  if (text.empty() || !ParseConfigText(text, &config, &document, &error)) {
    std::printf("ERROR: Can't read config from %s\n", file.c_str());
    return true;
  }
  // A receiver's configuration is its linked device's.
  const std::string serial =
      device.imu.IsReceiver() ? device.imu.GetLinkedSerial() : args.selectedSerial;
  if (serial.empty()) {
    std::printf("ERROR: The receiver reports no linked device; %s was not changed.\n",
                file.c_str());
    return true;
  }
  DeviceConfig fixed = config;
  fixed.device_serial_number = serial;
  for (EyeTransform& eye : fixed.eye_transforms) eye.grow_for_undistort = kFixedGrowForUndistort;
  fixed.manufacturer = kFixedManufacturer;
  fixed.model_number = kFixedModelNumber;
  const std::string rewritten = SerializeChangedConfig(document, config, fixed);
  if (!Path_WriteTextFile(file, rewritten.c_str())) {
    std::printf("ERROR: Can't write config from %s\n", file.c_str());
  }
  return true;
}

bool CPhotonarchConsole::AssociateControllerCommand(const CommandArgs& args,
                                                    const DeviceThreads& device) {
  // The controller being looked for is attached too: it is not one of the pucks.
  const int32_t pucks = CountMatchingPucks(*args.serialFilter);
  if (pucks == 0) {
    std::printf("ERROR: No matching controller puck detected. %s", kOnePuckOneController);
    return true;
  }
  if (pucks > 1) {
    std::printf("ERROR: %d matching photonarch devices detected. %s", pucks, kOnePuckOneController);
    return true;
  }
  std::string text;
  if (!device.imu.ReadDeviceConfig(&text)) {
    std::printf("ERROR: Unable to read config from attached device\n");
    return true;
  }
  DeviceConfig config;
  Json::Value document;
  std::string error;
  if (!ParseConfigText(text, &config, &document, &error)) {
    std::printf("ERROR: Unable to parse config from the attached device: %s\n", error.c_str());
    return true;
  }
  if (!IsControllerDeviceClass(config.device_class)) {
    std::printf("ERROR: Attached device is not a controller. %s", kOnePuckOneController);
    return true;
  }
  uint32_t id = 0;
  int count = 0;
  FindAttachedControllers(&id, &count);
  if (count == 0) {
    std::printf("ERROR: No attached controllers were detected. %s", kOnePuckOneController);
    return true;
  }
  if (count > 1) {
    std::printf("ERROR: %d attached controllers were detected. %s", count, kOnePuckOneController);
    return true;
  }
  if (id == 0) {
    std::printf(
        "ERROR: The controller is reporting an ID of 0. Refusing to use that. Push a button on "
        "the controller and try again.\n");
    return true;
  }
  if (config.attached_device_id.empty()) {
    std::printf("SUCCESS: Setting attached device ID to %u\n", id);
  } else {
    std::printf("SUCCESS: Changing attached device ID from %s to %u\n",
                config.attached_device_id.c_str(), id);
  }
  DeviceConfig associated = config;
  associated.attached_device_id = Str_FromUInt64(id);
  if (!device.imu.WriteDeviceConfig(SerializeChangedConfig(document, config, associated))) {
    std::printf("ERROR: Unable to write config back to device\n");
  }
  return true;
}

}  // namespace corvan
