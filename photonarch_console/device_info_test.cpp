/*
 * Tests PrintDeviceInfo against simulated HID devices. Each test adds tracked devices, and in one
 * case a receiver, to the simulator. It then captures standard output while the listing runs and
 * compares the exact text. The tests also check that no handle is left open afterwards, and that a
 * device with an unsafe serial gets no open call.
 */
#include "photonarch_console/device_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/receiver_device.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace device_info_test {

class DeviceInfoTest : public ::testing::Test {
 protected:
  hidsim::DeviceId AddTracked(uint16_t product_id, const std::string& serial,
                              std::optional<std::string> config) {
    hidsim::TrackedDeviceOptions options;
    options.product_id = product_id;
    options.serial = serial;
    options.imu_rate_hz = 0;
    // A std::nullopt configuration leaves the device with nothing stored, and its read then fails
    // with the "Error reading" line.
    options.config_json = std::move(config);
    return hidsim::AddDevice(std::make_shared<hidsim::TrackedDevice>(options));
  }

  // Only standard output is captured; the download's own messages go to messages_ and stay out of
  // the compared text.
  static std::string Printed() {
    testing::internal::CaptureStdout();
    PrintDeviceInfo();
    return testing::internal::GetCapturedStdout();
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;  // the configuration download's own messages
};

TEST_F(DeviceInfoTest, PrintsTheClassOfEveryWiredDeviceFromItsStoredConfiguration) {
  AddTracked(0x2000, "PXR-00000001", R"({"device_class": "controller"})");
  hidsim::ReceiverOptions receiver;
  receiver.imu_rate_hz = 0;
  // The receiver gets no line of its own: the expected output lists only the tracked devices, in
  // the order they were added.
  hidsim::AddDevice(std::make_shared<hidsim::ReceiverDevice>(receiver));
  AddTracked(0x2300, "PXR-00000002", R"({"device_class": "generic_tracker"})");
  // A class the parser does not know, such as "beacon", is printed as "unknown" rather than
  // failing the parse.
  AddTracked(0x2000, "PXR-00000003", R"({"device_class": "beacon"})");
  EXPECT_EQ(Printed(),
            "DEVICEINFO serial=PXR-00000001 device_class=controller\n"
            "DEVICEINFO serial=PXR-00000002 device_class=generic_tracker\n"
            "DEVICEINFO serial=PXR-00000003 device_class=unknown\n");
  // Every device opened for its configuration must be closed again by the time the listing
  // returns.
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
}

TEST_F(DeviceInfoTest, ADeviceThatFailsGetsItsLineAndTheOthersAreStillPrinted) {
  AddTracked(0x2000, "PXR-00000001", std::nullopt);
  // A headset's configuration without its display section does not parse.
  AddTracked(0x2000, "PXR-00000002", R"({"device_class": "hmd"})");
  // Every interface of this device refuses to open, so its read fails while the devices on either
  // side are still printed.
  const hidsim::DeviceId closed = AddTracked(0x2000, "PXR-00000003", R"({})");
  for (const std::string& path : hidsim::PathsOf(closed)) {
    hidsim::FailAlways(hidsim::Fn::kOpen, path);
  }
  AddTracked(0x2000, "PXR-00000004", R"({"device_class": "controller"})");
  EXPECT_EQ(Printed(),
            "Error reading usb json configuration for serial PXR-00000001\n"
            "Error parsing device json for serial PXR-00000002, missing values from \"device\" "
            "section\n"
            "Error reading usb json configuration for serial PXR-00000003\n"
            "DEVICEINFO serial=PXR-00000004 device_class=controller\n");
  EXPECT_EQ(hidsim::OpenHandleCount(), 0);
}

TEST_F(DeviceInfoTest, ADeviceWithAnUnsafeSerialIsNotOpened) {
  // The serial holds control characters; the refusal line shows them escaped, and the loop below
  // checks that none of its paths was opened.
  const hidsim::DeviceId bad = AddTracked(0x2000, "PXR-\x1b]0;x\x07", R"({})");
  AddTracked(0x2000, "PXR-00000001", R"({"device_class": "controller"})");
  EXPECT_EQ(Printed(),
            "Ignoring device of product 2000: its serial number \"PXR-\\x1B]0;x\\x07\" is not a "
            "safe name\n"
            "DEVICEINFO serial=PXR-00000001 device_class=controller\n");
  for (const std::string& path : hidsim::PathsOf(bad)) {
    EXPECT_TRUE(hidsim::Journal(hidsim::Fn::kOpen, path).empty());
  }
}

// With no devices attached, the listing prints nothing at all, not even a header.
TEST_F(DeviceInfoTest, NothingAttachedPrintsNothing) { EXPECT_EQ(Printed(), ""); }

}  // namespace device_info_test
}  // namespace corvan
