/*
 * Tests the maintenance calls against a simulated HID device. The fixture adds one simulated
 * interface and opens a CHidDevice on its path. Sent() then reads the simulator's journal of one
 * kind of call on that path, so each test checks both the return value and the exact bytes that
 * reached the device. Handlers installed per report decide whether a set succeeds and what a get
 * returns. ClearJournal between cases keeps earlier traffic out of the comparisons.
 */
#include "corvanlib/devices/device_maintenance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvanlib/devices/hid_device.h"
#include "testing/hidsim/hidsim_gtest.h"

namespace corvan {
namespace device_maintenance_test {

using hidsim::Bytes;
using hidsim::Fn;

class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hidsim::InterfaceSpec iface_spec;
    iface_spec.vendor_id = 0xC0DE;
    iface_spec.product_id = 0x2000;
    iface_spec.serial = L"PXR-3";
    path_ = hidsim::PathsOf(hidsim::AddDevice({iface_spec}))[0];
    device_.SetTarget(0xC0DE, 0x2000, path_.c_str(), 1);
    // ASSERT stops the test here if the open fails, since every maintenance call would otherwise
    // return false at its open check and hide the real cause.
    ASSERT_TRUE(device_.Open(true));
  }

  std::vector<Bytes> Sent(Fn fn) {
    std::vector<Bytes> sent;
    // Only the journal entries for fn on this path, in call order; a set entry starts with its
    // report id, as in {11, 0x2A, 0, 0}.
    for (const hidsim::CallRecord& call : hidsim::Journal(fn, path_)) sent.push_back(call.bytes);
    return sent;
  }

  // Declared first, so the simulator is built before device_ and destroyed after it, members being
  // destroyed in reverse order.
  hidsim::ScopedSimulator sim_;
  std::string path_;
  CHidDevice device_;
};

TEST_F(MaintenanceTest, FpgaReadAsksThenReads) {
  // The set always succeeds here, so the cases differ only in the reply to the get.
  hidsim::SetSetFeatureHandler(path_, 11, [](const Bytes&) { return true; });
  struct Case {
    const char* name;
    // nullopt stands for a get that yields no reply, the stalled case.
    std::optional<Bytes> reply;
    bool ok;
    uint16_t value;
  };
  // The failure-status case carries value bytes, yet the expected 0 shows that *value stays
  // untouched when the status rejects the read.
  const Case kCases[] = {
      {"value", Bytes{0, 0x34, 0x12}, true, 0x1234},
      {"failure status", Bytes{0xFF, 0x34, 0x12}, false, 0},
      {"status byte alone", Bytes{0}, false, 0},
      {"stalled", std::nullopt, false, 0},
      // The count holds the id byte: three bytes count 3 and pass, the high byte reading 0.
      {"id and two bytes", Bytes{1, 0x80}, true, 0x0080},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    hidsim::SetGetFeatureHandler(path_, 11, [&](uint8_t) { return c.reply; });
    hidsim::ClearJournal();
    // Reset each round, so a failed case must leave it 0.
    uint16_t value = 0;
    EXPECT_EQ(FpgaReadRegister(&device_, 0x2A, &value), c.ok);
    EXPECT_EQ(value, c.value);
    // Every case sends the same request exactly once: id 11, the address, then two zero bytes.
    EXPECT_EQ(Sent(Fn::kSetFeature), std::vector<Bytes>{Bytes({11, 0x2A, 0, 0})});
  }
  // With the set refused, the read must stop before any get, so the get journal stays empty.
  hidsim::SetSetFeatureHandler(path_, 11, [](const Bytes&) { return false; });
  hidsim::ClearJournal();
  EXPECT_FALSE(FpgaReadRegister(&device_, 1, nullptr));
  EXPECT_TRUE(hidsim::Journal(Fn::kGetFeature).empty());
}

TEST_F(MaintenanceTest, WritesCarryTheirBytes) {
  hidsim::SetSetFeatureHandler(path_, hidsim::kAnyReport, [](const Bytes&) { return true; });
  EXPECT_TRUE(FpgaWriteRegister(&device_, 0x07, 0xBEEF));
  EXPECT_TRUE(SendRebootRequest(&device_, 1));
  // A negative mode checks that all four bytes of the two's-complement value go out.
  EXPECT_TRUE(SendRebootRequest(&device_, -2));
  EXPECT_EQ(
      Sent(Fn::kSetFeature),
      (std::vector<Bytes>{{10, 0x07, 0xEF, 0xBE}, {22, 1, 0, 0, 0}, {22, 0xFE, 0xFF, 0xFF, 0xFF}}));
  EXPECT_TRUE(SendRebootToIspMessage(&device_));
  EXPECT_TRUE(SendFpgaResetMessage(&device_));
  // Simple messages appear as 64-byte writes: byte 0 is 1 and byte 1 the command, 2 for ISP and 3
  // for FPGA reset.
  Bytes isp(64, 0);
  isp[0] = 1;
  isp[1] = 2;
  Bytes reset = isp;
  reset[1] = 3;
  EXPECT_EQ(Sent(Fn::kWrite), (std::vector<Bytes>{isp, reset}));

  // Once the device refuses sets, both senders must report false.
  hidsim::SetSetFeatureHandler(path_, hidsim::kAnyReport, [](const Bytes&) { return false; });
  EXPECT_FALSE(FpgaWriteRegister(&device_, 0x07, 1));
  EXPECT_FALSE(SendRebootRequest(&device_, 1));
}

TEST_F(MaintenanceTest, ErrorCountersTakeTheFirst46Bytes) {
  // 48 bytes counting up from 0x10, two more than the read takes, so the last counter must stop at
  // byte 46.
  Bytes reply(48);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(0x10 + i);
  hidsim::SetGetFeatureHandler(path_, 3, [&](uint8_t) -> std::optional<Bytes> { return reply; });
  ErrorReport report;
  ASSERT_TRUE(ReadErrorReport(&device_, &report));
  EXPECT_EQ(report.missing_rising_edge, 0x13121110u);
  EXPECT_EQ(report.backward_time, 0x17161514u);
  // flags is counter 10, bytes 40 to 43, holding 0x10+40 = 0x38 up to 0x3B.
  EXPECT_EQ(report.flags, 0x3B3A3938u);
  EXPECT_EQ(report.long_optical_packet_delay, 0x3D3Cu);  // its high half is never sent

  reply = {0x05};  // one counter byte: counts 2, enough
  ASSERT_TRUE(ReadErrorReport(&device_, &report));
  EXPECT_EQ(report.missing_rising_edge, 5u);
  // backward_time held a value from the first read; it reads 0 because the report is zeroed before
  // each read.
  EXPECT_EQ(report.backward_time, 0u);

  reply.clear();  // the id alone
  EXPECT_FALSE(ReadErrorReport(&device_, &report));
}

// Each call must fail at its open check without any traffic: the journal stays empty.
TEST_F(MaintenanceTest, AClosedDeviceIsNotAsked) {
  device_.Close();
  hidsim::ClearJournal();
  // A nonzero start shows that a failed read leaves *value alone.
  uint16_t value = 9;
  ErrorReport report;
  EXPECT_FALSE(FpgaReadRegister(&device_, 1, &value));
  EXPECT_FALSE(FpgaWriteRegister(&device_, 1, 2));
  EXPECT_FALSE(ReadErrorReport(&device_, &report));
  EXPECT_FALSE(SendRebootRequest(&device_, 1));
  EXPECT_FALSE(SendRebootToIspMessage(&device_));
  EXPECT_FALSE(SendFpgaResetMessage(&device_));
  EXPECT_EQ(value, 9);
  EXPECT_TRUE(hidsim::Journal().empty());
}

}  // namespace device_maintenance_test
}  // namespace corvan
