/*
 * Reads a device configuration record from JSON text or a file and writes it back with a raised
 * revision, keeping built-in configurations to plain names in the driver's cfg/hmd folder.
 */
#include "corvanlib/config/device_config.h"

#include "corvanlib/json/json_number.h"
#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "corvanlib/platform/file_io.h"
#include "corvanlib/platform/paths.h"

namespace corvan {
namespace {

// A built-in configuration is named, not pathed: nothing may lead out of its folder.
bool IsPlainFileName(const std::string& name) {
  // Rejects an empty name, any "..", either slash, control characters and DEL, so a name cannot
  // climb out of the folder or split into a path.
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string DeviceClassToString(DeviceClass device_class) {
  switch (device_class) {
    case kDeviceClassHmd: return "hmd";
    case kDeviceClassController: return "controller";
    case kDeviceClassGenericTracker: return "generic_tracker";
    case kDeviceClassTrackingReference: return "tracking_reference";
    default: return "unknown";
  }
}

void DeviceConfig::Reset() {
  // The fresh record takes the kept members by move and then replaces this one whole, so every
  // other member gets its default.
  DeviceConfig fresh;
  fresh.device_serial_number = std::move(device_serial_number);
  fresh.device_serial_number_quillon = std::move(device_serial_number_quillon);
  fresh.manufacturer = std::move(manufacturer);
  fresh.attached_device_id = std::move(attached_device_id);
  fresh.required_peer_driver = std::move(required_peer_driver);
  fresh.input_profile = std::move(input_profile);
  fresh.registered_device_type_prefix = std::move(registered_device_type_prefix);
  // The reset eye range is the left eye alone, so only its text is emptied.
  fresh.display_edid[eEYE_RIGHT] = std::move(display_edid[eEYE_RIGHT]);
  *this = std::move(fresh);
}

bool DeviceConfig::ParseJson(std::string* error, const std::string& text) {
  error->clear();
  if (text.empty()) {
    *error = "configuration string is empty";
    return false;
  }
  Json::Value root;
  if (!ParseJsonText(text, &root, error)) return false;
  // A shape error partway through leaves the record half filled, hence the Reset.
  if (!GuardJsonRead([&] { FromJson(root); })) {
    Reset();
    *error = "exception thrown in JSON library";
    return false;
  }
  // A headset needs a valid stereo setup; other classes pass without one.
  if (device_class == kDeviceClassHmd && !stereo_setup.IsValid()) {
    Reset();
    *error = "missing values from \"device\" section";
    return false;
  }
  return true;
}

bool DeviceConfig::LoadFile(std::string* error, const std::string& name, bool built_in) {
  std::string text;
  if (!built_in) {
    text = Path_ReadTextFile(name);
  } else if (IsPlainFileName(name)) {
    text = Path_ReadDriverFile(Path_Join(Path_Join("cfg", "hmd"), name) + ".json");
  }
  if (text.empty()) {
    *error = "file is empty or does not exist";
    return false;
  }
  return ParseJson(error, text);
}

std::string DeviceConfig::SerializeWithNewRevision() const {
  Json::Value root = ToJson();
  // ToJson leaves out a revision of 0, so the read falls back to 0 and the text gets revision 1.
  root["revision"] = JsonNumber(ReadJsonUInt(root, "revision", 0) + 1);
  return WriteJsonStyled(root);
}

bool DeviceConfig::Save(const std::string& name, bool built_in) const {
  const std::string text = SerializeWithNewRevision();
  if (!built_in) return Path_WriteTextFile(name, text.c_str());
  // Built-in names pass the same check as in LoadFile before anything is written.
  if (!IsPlainFileName(name)) return false;
  return Path_WriteDriverFile(Path_Join(Path_Join("cfg", "hmd"), name) + ".json", text);
}

}  // namespace corvan
