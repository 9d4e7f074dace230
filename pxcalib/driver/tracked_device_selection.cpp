/*
 * Finds the attached tracked devices and picks one for a command. EnumerateTrackedDevices walks
 * the attached-HID table and filters its rows by vendor and product. It drops repeated and unsafe
 * serials, downloads and parses each device's stored configuration, and can open one connection
 * per kept record. SelectTrackedDevice takes that list without connections and can narrow it to
 * one sensor layout. It then chooses by the number of candidates and, among several, by serial.
 */
#include "pxcalib/driver/tracked_device_selection.h"

#include <cstdio>
#include <set>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_config_usb.h"
#include "corvanlib/platform/device_serial_check.h"

namespace corvan {
namespace {

constexpr size_t kRowTextBytes = 1024;

bool IsTrackedOrReceiverProduct(uint32_t product_id) {
  switch (product_id) {
    case 0x2000:
    case 0x2012:
    case 0x2022:
    case 0x2101:  // wireless receivers
    case 0x2102:
    case 0x2300: return true;
    default: return false;
  }
}

// Only the channel map and the number of model points are compared, not the positions or normals.
// Two layouts with equal maps and point counts but different coordinates therefore match.
bool HasSameSensors(const DeviceConfig& config, const DeviceConfig& reference) {
  const PhotonarchConfig& a = config.photonarch_config;
  const PhotonarchConfig& b = reference.photonarch_config;
  return a.channelMap == b.channelMap && a.modelPoints.size() == b.modelPoints.size();
}

}  // namespace

void EnumerateTrackedDevices(std::vector<DeviceConfig>* configs,
                             std::vector<DeviceConnection*>* connections) {
  AttachedHid_Refresh(false);
  const int32_t count = AttachedHid_GetCount();
  configs->clear();
  std::set<std::string> taken;
  for (int32_t index = 0; index < count; ++index) {
    uint32_t vendor_id = 0;
    uint32_t product_id = 0;
    char product[kRowTextBytes];
    char serial_text[kRowTextBytes];
    if (!AttachedHid_GetRow(index, &vendor_id, &product_id, product, sizeof(product), serial_text,
                            sizeof(serial_text)) ||
        vendor_id != kPhotonarchVendorId || !IsTrackedOrReceiverProduct(product_id)) {
      continue;
    }
    const std::string serial = serial_text;
    // A serial is marked taken before the safety check and the configuration read. A later row
    // with the same serial is therefore skipped even when this one was refused or failed.
    if (!taken.insert(serial).second) continue;
    // The serial names this device's files ("auto_", "imu_", capture files).
    if (!IsSafeDeviceSerial(serial)) {
      PrintRefusedSerial(product_id, serial);
      continue;
    }

    std::string text;
    // A nonzero code is a failure: the device is left out and the next row is tried.
    const int code = ReadDeviceConfigFromUsb(vendor_id, product_id, serial, &text, false, 0);
    if (code != 0) {
      std::printf("WARNING:  Could not read USB configuration for device %s (err: %d).\n",
                  serial.c_str(), code);
      continue;
    }
    DeviceConfig config;
    std::string error;
    if (!config.ParseJson(&error, text)) {
      std::printf("WARNING:  Could not parse USB configuration for device %s (err: %s)\n",
                  serial.c_str(), error.c_str());
      continue;
    }
    config.device_serial_number = serial;
    configs->push_back(config);

    if (connections != nullptr) {
      // Each connection is pushed in the same iteration as its record, so with an initially empty
      // vector connections[i] belongs to configs[i]. The caller takes ownership through the
      // vector.
      DeviceConnection* connection = new DeviceConnection(serial);
      connections->push_back(connection);
      connection->Connect();
    }
  }
}

bool SelectTrackedDevice(DeviceConfig* out, const DeviceConfig* reference,
                         const std::string& serial) {
  std::vector<DeviceConfig> configs;
  EnumerateTrackedDevices(&configs, nullptr);
  if (reference != nullptr) {
    std::vector<DeviceConfig> matching;
    for (const DeviceConfig& config : configs) {
      if (HasSameSensors(config, *reference)) matching.push_back(config);
    }
    // swap puts the matching records in configs. matching then holds the old list, which is
    // dropped on return.
    configs.swap(matching);
  }

  const char* suffix = reference != nullptr ? " matching supplied config." : "";
  if (configs.empty()) {
    std::printf("ERROR:  Found no attached tracked object%s.\n", suffix);
    return false;
  }
  if (configs.size() == 1) {
    *out = configs.front();
    return true;
  }
  for (const DeviceConfig& config : configs) {
    // The comparison is exact and case-sensitive, so "px-1002" does not select "PX-1002".
    if (config.device_serial_number == serial) {
      std::printf("Found tracked object matching serial number %s.\n", serial.c_str());
      *out = config;
      return true;
    }
  }
  // The blank before the suffix stays even when the suffix is empty ("objects . Use").
  std::printf(
      "ERROR:  Found multiple attached tracked objects %s. Use /bodyserial to specify a specific "
      "Serial Number\n",
      suffix);
  return false;
}

}  // namespace corvan
