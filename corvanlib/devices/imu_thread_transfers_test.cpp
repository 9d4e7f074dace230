// The IMU report thread's transfers reach its own device; while it is closed they fail unsent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/imu_thread.h"
#include "testing/hidsim/hidsim_gtest.h"

namespace corvan {
namespace imu_thread_transfers_test {

using hidsim::Bytes;
using hidsim::Fn;

// Each test gets a simulated device with one interface, serial PX-T1, and a thread for that serial
// whose device stays closed until the test itself opens it.
class ImuThreadTransfersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hidsim::InterfaceSpec iface_spec;
    iface_spec.vendor_id = 0xC0DE;
    iface_spec.product_id = 0x2000;
    iface_spec.serial = L"PX-T1";
    // The path of the one added interface is kept so that feature handlers can be installed on it.
    path_ = hidsim::PathsOf(hidsim::AddDevice({iface_spec}))[0];
    thread_ = std::make_unique<CPhotonarchIMUThread>(&clock_, "PX-T1", 1, 0, 0);
  }

  hidsim::ScopedSimulator sim_;
  DeviceClock clock_;
  std::string path_;
  std::unique_ptr<CPhotonarchIMUThread> thread_;
};

// The device was never opened, so each call must return false, and the empty journal shows that
// none of them reached the simulated device.
TEST_F(ImuThreadTransfersTest, ClosedDeviceIsNotAsked) {
  std::string text;
  std::vector<uint8_t> bytes;
  uint32_t size = 0;
  uint16_t value = 0;
  uint8_t counters[46] = {};
  EXPECT_FALSE(thread_->ReadDeviceConfig(&text));
  EXPECT_FALSE(thread_->WriteDeviceConfig("{}"));
  EXPECT_FALSE(thread_->GetUserDataSize(&size));
  EXPECT_FALSE(thread_->ReadUserData(0, 4, &bytes));
  EXPECT_FALSE(thread_->FpgaRead(1, &value));
  EXPECT_FALSE(thread_->FpgaWrite(1, 2));
  EXPECT_FALSE(thread_->GetErrorReport(counters));
  EXPECT_FALSE(thread_->Reboot(1));
  EXPECT_FALSE(thread_->RebootToIsp());
  EXPECT_FALSE(thread_->RequestFpgaReset());
  EXPECT_TRUE(hidsim::Journal().empty());
}

// Set-features on any report succeed, and reports 8, 9, 11 and 3 answer with fixed bytes: 63 bytes
// of 9 for user-data reads, {0, 0x22, 0x11} for the register and 46 ones for the error report.
TEST_F(ImuThreadTransfersTest, OpenDeviceAnswers) {
  hidsim::SetSetFeatureHandler(path_, hidsim::kAnyReport, [](const Bytes&) { return true; });
  hidsim::SetGetFeatureHandler(path_, 8, [](uint8_t) {
    return std::optional<Bytes>(Bytes{0, 0, 0, 0, 0x00, 0x01, 0, 0});  // top address 0x100
  });
  hidsim::SetGetFeatureHandler(path_, 9,
                               [](uint8_t) { return std::optional<Bytes>(Bytes(63, 9)); });
  hidsim::SetGetFeatureHandler(path_, 11, [](uint8_t) {
    return std::optional<Bytes>(Bytes{0, 0x22, 0x11});
  });
  hidsim::SetGetFeatureHandler(path_, 3,
                               [](uint8_t) { return std::optional<Bytes>(Bytes(46, 1)); });
  ASSERT_TRUE(thread_->device.Open(true));

  uint32_t size = 0;
  EXPECT_TRUE(thread_->GetUserDataSize(&size));
  EXPECT_EQ(size, 0x100u);
  // The vector starts with one byte, and 17 bytes afterwards show that the 16 bytes read are
  // appended rather than written over it.
  std::vector<uint8_t> bytes = {5};
  EXPECT_TRUE(thread_->ReadUserData(0xF0, 0x10, &bytes));
  EXPECT_EQ(bytes.size(), 17u);
  // 0xF1 + 0x10 = 0x101, one byte beyond the 0x100 that GetUserDataSize reported.
  EXPECT_FALSE(thread_->ReadUserData(0xF1, 0x10, &bytes));  // past the device's top
  uint16_t value = 0;
  EXPECT_TRUE(thread_->FpgaRead(3, &value));
  // The register bytes 0x22, 0x11 after the report byte give 0x1122, so the low byte comes first.
  EXPECT_EQ(value, 0x1122);
  EXPECT_TRUE(thread_->FpgaWrite(3, 0x0102));
  // Two spare bytes past the 46 that the handler gives let the test check that nothing beyond them
  // is written.
  uint8_t counters[48] = {};
  EXPECT_TRUE(thread_->GetErrorReport(counters));
  EXPECT_EQ(counters[45], 1);
  EXPECT_EQ(counters[46], 0);  // 46 bytes only
  EXPECT_TRUE(thread_->Reboot(1));
  EXPECT_TRUE(thread_->RebootToIsp());
  EXPECT_TRUE(thread_->RequestFpgaReset());
  thread_->device.Close();
}

}  // namespace imu_thread_transfers_test
}  // namespace corvan
