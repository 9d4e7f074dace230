/*
 * Builds a PlainDevice from a scene object and serves its fixed feature reports. MakePlainDevice
 * reads the shared ids and strings once, copies them into one InterfaceSpec per listed interface
 * number, and then parses the feature map. The first bad field sets *error and returns nullptr.
 */
#include "testing/hidsim/plain_device.h"

#include "testing/hidsim/scene.h"

namespace hidsim {

// The same bytes are returned whatever interface asks. An unknown id fails the read.
bool PlainDevice::GetFeature(int, uint8_t report_id, Bytes* data) {
  auto it = features_.find(report_id);
  if (it == features_.end()) return false;
  *data = it->second;
  return true;
}

std::shared_ptr<SimDevice> MakePlainDevice(const Json::Value& device, std::string* error) {
  InterfaceSpec common;
  if (!SceneUInt16(device, "vendor_id", &common.vendor_id, error) ||
      !SceneUInt16(device, "product_id", &common.product_id, error) ||
      !SceneText(device, "serial", &common.serial, error) ||
      !SceneText(device, "product", &common.product, error)) {
    return nullptr;
  }
  std::vector<InterfaceSpec> interfaces;
  const Json::Value& numbers =
      device.isMember("interfaces") ? device["interfaces"] : Json::Value(Json::arrayValue);
  if (!numbers.isArray()) {
    *error = "\"interfaces\" must be an array of interface numbers";
    return nullptr;
  }
  for (const Json::Value& number : numbers) {
    if (!number.isInt() || number.asInt() < 0) {
      *error = "\"interfaces\" must be an array of interface numbers";
      return nullptr;
    }
    interfaces.push_back(common);
    interfaces.back().interface_number = number.asInt();
  }
  // A missing or empty "interfaces" still gives one interface, with InterfaceSpec's default
  // number.
  if (interfaces.empty()) interfaces.push_back(common);

  std::map<uint8_t, Bytes> features;
  const Json::Value& reports = device["features"];
  if (!reports.isNull() && !reports.isObject()) {
    *error = "\"features\" must map report ids to hex bytes";
    return nullptr;
  }
  for (const std::string& key : reports.getMemberNames()) {
    char* end = nullptr;
    // Base 0 accepts decimal, hex and octal: "0x10" gives 16 and "010" gives 8. Keys such as "5"
    // and "0x5" name the same report, and the later key in getMemberNames' order wins.
    const unsigned long id = std::strtoul(key.c_str(), &end, 0);
    // strtoul turns "-1" into a huge value, so the id > 255 test also refuses negative keys.
    if (key.empty() || *end != '\0' || id > 255) {
      *error = "feature report id \"" + key + "\" is not a number from 0 to 255";
      return nullptr;
    }
    // operator[] creates the map entry before parsing. On failure the whole map is discarded
    // anyway.
    if (!SceneHexBytes(reports[key], &features[static_cast<uint8_t>(id)], error)) return nullptr;
  }
  return std::make_shared<PlainDevice>(std::move(interfaces), std::move(features));
}

}  // namespace hidsim
