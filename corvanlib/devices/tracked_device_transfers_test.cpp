// Configuration, user data and maintenance reports against the simulated tracked device, end
// to end: the device model was written from the report layouts on its own.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "corvanlib/config/device_config.h"
#include "corvanlib/config/user_data_image.h"
#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_config_usb.h"
#include "corvanlib/devices/device_maintenance.h"
#include "corvanlib/devices/hid_device.h"
#include "corvanlib/devices/hid_transfer_codes.h"
#include "corvanlib/devices/user_data_image_read.h"
#include "corvanlib/platform/crc32.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace tracked_device_transfers_test {

using hidsim::Bytes;

// Matches the device_serial_number inside kControllerConfig and the serial passed to SetTarget and
// to the USB config reads.
constexpr char kSerial[] = "PX-CFG1";

// Read-back text is compared byte for byte with this string, so its spacing and final newline
// matter.
const char kControllerConfig[] =
    "{\n   \"device_class\" : \"controller\",\n   \"device_serial_number\" : \"PX-CFG1\",\n"
    "   \"manufacturer\" : \"Photonarch\",\n   \"revision\" : 7\n}\n";

class TrackedDeviceTransfersTest : public ::testing::Test {
 protected:
  void Make(hidsim::TrackedDeviceOptions options) {
    options.serial = kSerial;
    options.imu_rate_hz = 0.0;
    model_ = std::make_shared<hidsim::TrackedDevice>(options);
    hidsim::AddDevice(model_);
    // The table is refreshed after AddDevice so that it holds the new model before device_ is
    // aimed at it.
    AttachedHid_Refresh(false);
    device_.SetTarget(0xC0DE, 0x2000, kSerial, 1);
  }
  void Open() {
    ASSERT_TRUE(device_.Open(true));
    // Drops whatever opening printed, so later checks of messages_ see only what the test itself
    // causes.
    messages_.Take();
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
  std::shared_ptr<hidsim::TrackedDevice> model_;
  CHidDevice device_;
};

TEST_F(TrackedDeviceTransfersTest, ConfigurationRoundTrip) {
  hidsim::TrackedDeviceOptions options;
  options.config_json = std::string(kControllerConfig);
  Make(options);

  std::string text;
  // Reads through vendor id, product id and serial, not through device_, which is still closed
  // here.
  ASSERT_EQ(ReadDeviceConfigFromUsb(0xC0DE, 0x2000, kSerial, &text, false, 0), kTransferOk);
  EXPECT_EQ(text, kControllerConfig);
  DeviceConfig config;
  std::string error;
  ASSERT_TRUE(config.ParseJson(&error, text)) << error;
  EXPECT_EQ(config.manufacturer, "Photonarch");
  config.attached_device_id = "65538";
  // The original revision is 7, so the serialised text carries 8, as the re-read checks.
  const std::string changed = config.SerializeWithNewRevision();

  Open();
  ASSERT_TRUE(device_.WriteConfig(changed));
  EXPECT_EQ(model_->ConfigText(), changed);
  // The model counts the uploads it received; exactly one shows WriteConfig sent the changed text
  // once.
  EXPECT_EQ(model_->HostState().config_uploads, 1);
  device_.Close();

  std::string again;
  ASSERT_EQ(ReadDeviceConfigFromUsb(0xC0DE, 0x2000, kSerial, &again, true, 0), kTransferOk);
  DeviceConfig reread;
  ASSERT_TRUE(reread.ParseJson(&error, again)) << error;
  // Revision 7 in the stored text plus the one added by SerializeWithNewRevision.
  EXPECT_EQ(reread.revision, 8u);
  EXPECT_EQ(reread.attached_device_id, "65538");
}

TEST_F(TrackedDeviceTransfersTest, ConfigurationFailures) {
  hidsim::TrackedDeviceOptions options;
  // With no stored config the read below fails with kConfigNotStored and prints a notice prefixed
  // with the serial.
  options.config_json = std::nullopt;
  Make(options);
  std::string text;
  EXPECT_EQ(ReadDeviceConfigFromUsb(0xC0DE, 0x2000, kSerial, &text, true, 0), kConfigNotStored);
  EXPECT_EQ(messages_.Take(), "PX-CFG1: Device does not have a stored config\n");

  // An upload the store could not hold is never sent, so the device keeps what it had.
  Open();
  // A fixed seed keeps the 9000 bytes of noise the same on every run.
  std::mt19937 rng(3);
  std::string noise(9000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  EXPECT_FALSE(device_.WriteConfig(noise));
  // No upload reached the model, and its config stays absent rather than empty.
  EXPECT_EQ(model_->HostState().config_uploads, 0);
  EXPECT_EQ(model_->ConfigText(), std::nullopt);

  // A valid upload after the rejected one still goes through, and ReadConfig on the open device
  // returns it unchanged.
  ASSERT_TRUE(device_.WriteConfig(kControllerConfig));
  EXPECT_EQ(device_.ReadConfig(&text, true), kTransferOk);
  EXPECT_EQ(text, kControllerConfig);
}

TEST_F(TrackedDeviceTransfersTest, UserDataImageAndFiles) {
  hidsim::TrackedDeviceOptions options;
  Bytes mesh(300);
  // The pattern i * 13 wraps at 256, so byte 20 is 260 - 256 = 4; that makes a misplaced read easy
  // to spot.
  for (size_t i = 0; i < mesh.size(); ++i) mesh[i] = static_cast<uint8_t>(i * 13);
  const std::string calibration = "{\"gain\": 2}";
  options.user_data_files = {{"calib.json", Bytes(calibration.begin(), calibration.end())},
                             {"mesh.bin", mesh}};
  // The user data area is 0x1000 = 4096 bytes, the size GetUserDataSize reports below.
  options.user_data_size = 0x1000;
  Make(options);
  Open();

  std::vector<uint8_t> image;
  ASSERT_EQ(ReadUserDataImage(&device_, &image, {}), kTransferOk);
  int count = 0;
  // The header of the image read from the device lists both files.
  ASSERT_TRUE(UserData_ReadHeader(image.data(), image.size(), &count, nullptr, nullptr));
  EXPECT_EQ(count, 2);
  int index = -1;
  ASSERT_TRUE(UserData_FindEntry(image.data(), image.size(), "mesh.bin", &index));
  uint32_t crc = 0;
  uint32_t start = 0;
  uint32_t length = 0;
  // The entry's start and length locate mesh.bin in the area, and its crc is checked against Crc32
  // with seed 0 over the bytes read.
  ASSERT_TRUE(UserData_GetEntry(image.data(), image.size(), index, nullptr, &crc, &start, &length));
  ASSERT_EQ(length, mesh.size());

  std::vector<uint8_t> data;
  ASSERT_EQ(device_.ReadUserData(start, static_cast<int32_t>(length), -1, &data, {}), kTransferOk);
  EXPECT_EQ(data, mesh);
  EXPECT_EQ(Crc32(0, data.data(), data.size()), crc);

  // The last bytes of the area, and one past them.
  uint32_t top = 0;
  ASSERT_EQ(device_.GetUserDataSize(&top), kTransferOk);
  EXPECT_EQ(top, 0x1000u);
  data.clear();
  // 4096 - 70 = 4026, so 70 bytes end exactly at the top of the area and succeed, while 71 would
  // end one byte past it.
  EXPECT_EQ(device_.ReadUserData(top - 70, 70, -1, &data, {}), kTransferOk);
  EXPECT_EQ(data.size(), 70u);
  EXPECT_EQ(device_.ReadUserData(top - 70, 71, -1, &data, {}), kUserDataOutOfRange);
  // data was not cleared before the failing read, and it still holds the earlier 70 bytes, so the
  // failed read added nothing.
  EXPECT_EQ(data.size(), 70u);
}

TEST_F(TrackedDeviceTransfersTest, MaintenanceReports) {
  hidsim::TrackedDeviceOptions options;
  // Counter i holds 0x10000 * (i + 1) + i: counter 0 is 0x10000, counter 10 is 0xB000A and counter
  // 11 is 0xC000B, which the report fields below are checked against.
  for (uint32_t i = 0; i < 12; ++i) options.error_counters[i] = 0x10000 * (i + 1) + i;
  Make(options);
  Open();

  ASSERT_TRUE(FpgaWriteRegister(&device_, 0x21, 0xCAFE));
  EXPECT_EQ(model_->FpgaRegister(0x21), 0xCAFE);
  model_->SetFpgaRegister(0x22, 0x0102);
  uint16_t value = 0;
  ASSERT_TRUE(FpgaReadRegister(&device_, 0x22, &value));
  EXPECT_EQ(value, 0x0102);
  // From here the model fails FPGA reads, and FpgaReadRegister reports that as false.
  model_->FailFpgaReads(true);
  EXPECT_FALSE(FpgaReadRegister(&device_, 0x22, &value));

  ErrorReport report;
  ASSERT_TRUE(ReadErrorReport(&device_, &report));
  EXPECT_EQ(report.missing_rising_edge, 0x10000u);
  EXPECT_EQ(report.flags, 0xB000Au);
  // Counter 11 is 0xC000B; keeping its low 16 bits gives 0x000B.
  EXPECT_EQ(report.long_optical_packet_delay, 0x000Bu);  // the low 16 bits only

  EXPECT_TRUE(SendRebootRequest(&device_, 1));
  EXPECT_TRUE(SendRebootToIspMessage(&device_));
  EXPECT_TRUE(SendFpgaResetMessage(&device_));
  const hidsim::TrackedDeviceHostState host = model_->HostState();
  // The reboot request is recorded with its mode; the ISP and FPGA reset messages are recorded in
  // send order, with first bytes 2 and 3.
  EXPECT_EQ(host.reboot_modes, std::vector<int32_t>{1});
  ASSERT_EQ(host.simple_messages.size(), 2u);
  EXPECT_EQ(host.simple_messages[0].at(0), 2);
  EXPECT_EQ(host.simple_messages[1].at(0), 3);
}

}  // namespace tracked_device_transfers_test
}  // namespace corvan
