/*
 * Runs device enumeration and selection against a simulated HID bus. Each parameterised case
 * attaches simulated trackers, receivers or foreign-vendor devices through AddDevice. It then
 * checks the serials the enumeration lists, what SelectTrackedDevice prints and which serial it
 * picks. Two further tests check the warnings for unreadable or unparsable configurations. They
 * also check that the connections created match the listed records and release their handles.
 */
#include "pxcalib/driver/tracked_device_selection.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanlib/devices/device_registry.h"
#include "testing/hidsim/config_store.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/receiver_device.h"
#include "testing/hidsim/tracked_device.h"

namespace corvan {
namespace tracked_device_selection_test {

// Two sensor layouts: three sensors, and four.
constexpr const char* kSensorsA =
    R"({"device_class": "generic_tracker", "device_serial_number": "STORED-1",
        "photonarch_config": {"channelMap": [0, 1, 2],
          "modelPoints": [[0, 0, 0.01], [0.01, 0, 0], [0, 0.01, 0]],
          "modelNormals": [[0, 0, 1], [1, 0, 0], [0, 1, 0]]}})";
// This layout differs from layout A in channel map and point count, so a reference of layout A
// never matches it. It also stores no serial.
constexpr const char* kSensorsB =
    R"({"device_class": "generic_tracker",
        "photonarch_config": {"channelMap": [0, 1, 2, 3],
          "modelPoints": [[0, 0, 0.01], [0.01, 0, 0], [0, 0.01, 0], [0, 0, -0.01]],
          "modelNormals": [[0, 0, 1], [1, 0, 0], [0, 1, 0], [0, 0, -1]]}})";

// One simulated device: which model to add, its product id, the serial the bus reports and the
// configuration text it stores.
struct Device {
  enum Kind { kTracker, kReceiver, kOtherVendor };
  Kind kind;
  uint16_t product;
  std::string serial;
  std::optional<std::string> config;  // nullopt: the device stores none
};

// One parameterised case: the devices to attach, the selection inputs, and the expected listing,
// choice and output.
struct SelectionCase {
  const char* name;
  std::vector<Device> devices;
  bool cad_reference;  // select with the configuration of layout A as the reference
  std::string serial;
  std::vector<std::string> listed;  // what the enumeration lists, in order
  std::string selected;             // empty: nothing is selected
  // This is the selection output with download lines removed. It includes the enumeration's own
  // messages, such as the unsafe-serial refusal, because SelectTrackedDevice enumerates again.
  std::string printed;
};

// The output without the library's lines about each configuration download.
std::string WithoutDownloadLines(const std::string& text) {
  std::string kept;
  size_t at = 0;
  // Each piece runs up to and including its newline. A last line without a newline ends at the
  // text's end, so it is still kept.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    // Lines are kept whole, newline included, unless they contain the download marker.
    if (line.find(": Read config of ") == std::string::npos) kept += line;
    at = end;
  }
  return kept;
}

// Makes gtest print the case's name instead of its bytes when a parameterised test fails.
void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }

void AddDevice(const Device& device) {
  switch (device.kind) {
    case Device::kTracker: {
      hidsim::TrackedDeviceOptions options;
      options.product_id = device.product;
      options.serial = device.serial;
      options.imu_rate_hz = 0.0;
      // nullopt leaves the tracker without a stored configuration, which makes its download fail
      // during enumeration.
      options.config_json = device.config;
      hidsim::AddDevice(std::make_shared<hidsim::TrackedDevice>(options));
      break;
    }
    case Device::kReceiver: {
      // The receiver model has no configuration store: the test serves one on its interface.
      hidsim::ReceiverOptions options;
      options.product_id = device.product;
      options.serial = device.serial;
      options.imu_rate_hz = 0.0;
      // The value returned by AddDevice gives the device's interface paths; the first path gets
      // the feature handlers.
      const std::string path =
          hidsim::PathsOf(hidsim::AddDevice(std::make_shared<hidsim::ReceiverDevice>(options)))
              .at(0);
      auto store = std::make_shared<hidsim::ConfigStore>();
      if (device.config) store->SetText(*device.config);
      // The lambdas hold the store by shared pointer, so it outlives this function. Report ids 16
      // and 17 return its size and chunk reports.
      hidsim::SetGetFeatureHandler(path, 16, [store](uint8_t) { return store->GetSizeReport(); });
      hidsim::SetGetFeatureHandler(path, 17, [store](uint8_t) { return store->GetChunkReport(); });
      break;
    }
    case Device::kOtherVendor: {
      hidsim::InterfaceSpec iface;
      // This is any vendor other than kPhotonarchVendorId. With product 0x2000, a listed product,
      // only the vendor check keeps the device out.
      iface.vendor_id = 0x1234;
      iface.product_id = device.product;
      iface.interface_number = 1;
      // The serial is widened character by character, which is exact for the ASCII test serials.
      iface.serial = std::wstring(device.serial.begin(), device.serial.end());
      hidsim::AddDevice(std::vector<hidsim::InterfaceSpec>{iface});
      break;
    }
  }
}

class SelectTrackedDeviceTest : public ::testing::TestWithParam<SelectionCase> {
 protected:
  // As a fixture member, each case gets its own instance, alive for the whole test body.
  hidsim::ScopedSimulator sim_;
};

TEST_P(SelectTrackedDeviceTest, ListsAndChoosesAsTheUserExpects) {
  const SelectionCase& c = GetParam();
  // Devices are added in the order given, and the expected listings follow that order.
  for (const Device& device : c.devices) AddDevice(device);

  std::vector<DeviceConfig> configs;
  // The enumeration's output is captured and dropped so that only the selection's output is
  // compared below.
  testing::internal::CaptureStdout();
  EnumerateTrackedDevices(&configs, nullptr);
  testing::internal::GetCapturedStdout();
  std::vector<std::string> listed;
  for (const DeviceConfig& config : configs) listed.push_back(config.device_serial_number);
  EXPECT_EQ(listed, c.listed);

  DeviceConfig reference;
  std::string error;
  // Layout A is used as the reference only when the case asks for it. ASSERT ends the test if it
  // does not parse.
  ASSERT_TRUE(reference.ParseJson(&error, kSensorsA)) << error;
  DeviceConfig chosen;
  testing::internal::CaptureStdout();
  const bool selected =
      SelectTrackedDevice(&chosen, c.cad_reference ? &reference : nullptr, c.serial);
  // The whole remaining output must match exactly, so a stray or missing line fails the case.
  EXPECT_EQ(WithoutDownloadLines(testing::internal::GetCapturedStdout()), c.printed);
  // An empty expected serial stands for a failed selection.
  EXPECT_EQ(selected, !c.selected.empty());
  if (selected) {
    EXPECT_EQ(chosen.device_serial_number, c.selected);
  }
}

// A tracker with layout A on product 0x2000 unless the arguments say otherwise.
const Device Tracker(const std::string& serial, std::optional<std::string> config = kSensorsA,
                     uint16_t product = 0x2000) {
  return {Device::kTracker, product, serial, std::move(config)};
}

// With no reference the suffix is empty, which leaves the blank before the period.
const std::string kMultiple =
    "ERROR:  Found multiple attached tracked objects . Use /bodyserial to specify a specific "
    "Serial Number\n";

// The cases cover zero, one and several candidates, exact and other-case serials, the reference
// filter, receivers, foreign products and an unsafe serial. The last argument names each instance
// after its case, and the names use only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectTrackedDeviceTest,
    ::testing::Values(
        SelectionCase{
            "NoDevice", {}, false, "", {}, "", "ERROR:  Found no attached tracked object.\n"},
        // The stored serial ("STORED-1") gives way to the attached device's.
        SelectionCase{"OneDeviceWhateverSerialIsAsked",
                      {Tracker("PX-1001")},
                      false,
                      "PX-9999",
                      {"PX-1001"},
                      "PX-1001",
                      ""},
        SelectionCase{"TwoDevicesAndTheExactSerial",
                      {Tracker("PX-1001"), Tracker("PX-1002", kSensorsB, 0x2300)},
                      false,
                      "PX-1002",
                      {"PX-1001", "PX-1002"},
                      "PX-1002",
                      "Found tracked object matching serial number PX-1002.\n"},
        SelectionCase{"TwoDevicesAndTheSerialInOtherCase",
                      {Tracker("PX-1001"), Tracker("PX-1002")},
                      false,
                      "px-1002",
                      {"PX-1001", "PX-1002"},
                      "",
                      kMultiple},
        SelectionCase{"TwoDevicesWithoutSerial",
                      {Tracker("PX-1001"), Tracker("PX-1002")},
                      false,
                      "",
                      {"PX-1001", "PX-1002"},
                      "",
                      kMultiple},
        SelectionCase{"CadReferenceMatchingOne",
                      {Tracker("PX-1002", kSensorsB), Tracker("PX-1001")},
                      true,
                      "",
                      {"PX-1002", "PX-1001"},
                      "PX-1001",
                      ""},
        SelectionCase{"CadReferenceMatchingNone",
                      {Tracker("PX-1002", kSensorsB)},
                      true,
                      "PX-1002",
                      {"PX-1002"},
                      "",
                      "ERROR:  Found no attached tracked object matching supplied config..\n"},
        SelectionCase{"CadReferenceMatchingTwo",
                      {Tracker("PX-1001"), Tracker("PX-1003")},
                      true,
                      "",
                      {"PX-1001", "PX-1003"},
                      "",
                      "ERROR:  Found multiple attached tracked objects  matching supplied "
                      "config.. Use /bodyserial to specify a specific Serial Number\n"},
        SelectionCase{"TwoReceiversAndATrackerAreThreeCandidates",
                      {{Device::kReceiver, 0x2101, "RCV-0001", kSensorsA},
                       {Device::kReceiver, 0x2102, "RCV-0002", kSensorsA},
                       Tracker("PX-1001", kSensorsA, 0x2300)},
                      false,
                      "RCV-0002",
                      {"RCV-0001", "RCV-0002", "PX-1001"},
                      "RCV-0002",
                      "Found tracked object matching serial number RCV-0002.\n"},
        SelectionCase{"OtherProductsAndVendorsAreNeverListed",
                      {Tracker("PX-2150", kSensorsA, 0x2150),
                       {Device::kOtherVendor, 0x2000, "OTHER-1", std::nullopt},
                       Tracker("PX-1001")},
                      false,
                      "",
                      {"PX-1001"},
                      "PX-1001",
                      ""},
        SelectionCase{"UnsafeSerialIsSkipped",
                      {Tracker("PX/1001"), Tracker("PX-1002")},
                      false,
                      "",
                      {"PX-1002"},
                      "PX-1002",
                      "Ignoring device of product 2000: its serial number \"PX/1001\" is not a "
                      "safe name\n"}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

// Devices whose configuration cannot be read or parsed are warned about and left out.
TEST(EnumerateTrackedDevices, WarnsAboutUnreadableAndInvalidConfigurations) {
  // Three trackers are attached: one with no stored configuration, one with a truncated JSON text
  // and one with layout A. Only the third is listed.
  hidsim::ScopedSimulator sim;
  AddDevice(Tracker("PX-1001", std::nullopt));
  AddDevice(Tracker("PX-1002", std::string("{\"device_class\": ")));
  AddDevice(Tracker("PX-1003"));
  std::vector<DeviceConfig> configs;
  testing::internal::CaptureStdout();
  EnumerateTrackedDevices(&configs, nullptr);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].device_serial_number, "PX-1003");
  // Only the message prefixes are checked, because the error code and parse text come from the
  // libraries.
  EXPECT_NE(printed.find("WARNING:  Could not read USB configuration for device PX-1001 (err: "),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("WARNING:  Could not parse USB configuration for device PX-1002 (err: "),
            std::string::npos)
      << printed;
  // The listed device gets no warning.
  EXPECT_EQ(printed.find("device PX-1003"), std::string::npos) << printed;
}

TEST(EnumerateTrackedDevices, ConnectsOneConnectionPerListedConfiguration) {
  hidsim::ScopedSimulator sim;
  AddDevice(Tracker("PX-1001"));
  AddDevice(Tracker("PX-1002", std::nullopt));  // not listed, so not connected
  AddDevice(Tracker("PX-1003", kSensorsB, 0x2300));
  std::vector<DeviceConfig> configs;
  std::vector<DeviceConnection*> connections;
  testing::internal::CaptureStdout();
  EnumerateTrackedDevices(&configs, &connections);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(configs.size(), 2u);
  // There is one connection per listed record and none for PX-1002.
  ASSERT_EQ(connections.size(), configs.size());
  for (size_t i = 0; i < configs.size(); ++i) {
    SCOPED_TRACE(i);
    // Pairing by index holds because each connection is pushed together with its record.
    EXPECT_EQ(connections[i]->serial, configs[i].device_serial_number);
    ASSERT_NE(connections[i]->Entry(), nullptr);  // connected
    EXPECT_EQ(connections[i]->Entry()->serial, configs[i].device_serial_number);
  }
  // The test owns the connections; once they are deleted, no simulated handle may remain open.
  for (DeviceConnection* connection : connections) delete connection;
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
}

}  // namespace tracked_device_selection_test
}  // namespace corvan
