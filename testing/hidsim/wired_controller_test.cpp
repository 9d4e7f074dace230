/*
 * Tests a simulated wired controller through the hidapi calls a host would make. The first test
 * enumerates and opens it, sends the 0x83 information request on feature report 0, reads its
 * periodic and state-change input reports, and checks that an unknown request is refused. The
 * second runs the same controller interface on a tracked device. The third loads a scene text that
 * declares both models and checks that it rejects two malformed ones. Each test keeps a
 * ScopedSimulator alive while it runs.
 */
#include "testing/hidsim/wired_controller.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/scene.h"
#include "testing/hidsim/tracked_device.h"

namespace hidsim {
namespace wired_controller_test {

// The host's information request and the read of its reply, as on feature report 0.
Bytes Info(hid_device* dev) {
  // Byte 0 is the report number 0, as hidapi expects, and the 64-byte request follows it, so the
  // request code sits at index 1.
  Bytes request(65, 0);
  request[1] = 0x83;
  if (hid_send_feature_report(dev, request.data(), request.size()) != 65) return {};
  unsigned char buffer[65] = {0};
  const int count = hid_get_feature_report(dev, buffer, sizeof(buffer));
  // hidapi returns the report number in buffer[0], so the reply starts at buffer + 1. A failed
  // send or a count of 1 or less gives an empty result.
  return count > 1 ? Bytes(buffer + 1, buffer + count) : Bytes();
}

uint32_t ControllerIdOf(const Bytes& report) {  // as the host finds a controller
  // Two little-endian 16-bit halves are joined, with bytes 16..17 as the high half. Bytes {0x12,
  // 0x00, 0x34, 0x00} give 0x0012 * 65536 + 0x0034 = 0x00120034. The report must hold at least 20
  // bytes.
  return (report[16] | report[17] << 8) * 65536u + (report[18] | report[19] << 8);
}

class WiredControllerTest : public ::testing::Test {
 protected:
  ScopedSimulator sim_;
};

TEST_F(WiredControllerTest, AnswersTheInformationRequestAndSendsItsId) {
  ControllerOptions options;
  options.controller_id = 0x00120034;
  options.vrc_version = 0x01020304;
  auto controller = std::make_shared<WiredController>("CTL-7", options);
  const std::string path = PathsOf(AddDevice(controller))[0];
  hid_device_info* list = hid_enumerate(0xC0DE, 0x2010);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->interface_number, 0);
  hid_free_enumeration(list);

  hid_device* dev = hid_open_path(path.c_str());
  ASSERT_NE(dev, nullptr);
  const Bytes info = Info(dev);
  ASSERT_EQ(info.size(), 63u);
  // The echoed code 0x83, then 15 and 4, then vrc_version in little-endian order: 0x01020304
  // becomes 04 03 02 01.
  EXPECT_EQ(Bytes(info.begin(), info.begin() + 7), (Bytes{0x83, 15, 4, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(info[7], 5);
  EXPECT_EQ(info[12], 13);

  unsigned char buffer[64];
  // The first input report arrives with no state change having been set, within a 1 s timeout.
  ASSERT_EQ(hid_read_timeout(dev, buffer, sizeof(buffer), 1000), 64);
  const Bytes first(buffer, buffer + 64);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 4), (Bytes{1, 0, 1, 20}));
  EXPECT_EQ(ControllerIdOf(first), 0x00120034u);

  ControllerButtons state;
  state.word = 1;
  state.trigger = 255;
  controller->SetButtons(state);
  // The same state is set twice and still yields two packets, with sequence numbers 1 and 2 in
  // bytes 4..5.
  controller->SetButtons(state);
  // The sequence advances only on a packet with a nonzero sequence, so periodic packets in between
  // do not end the loop.
  for (uint32_t sequence = 1; sequence <= 2;) {
    ASSERT_EQ(hid_read_timeout(dev, buffer, sizeof(buffer), 200), 64);
    const uint32_t seen = buffer[4] | buffer[5] << 8;
    if (seen == 0) continue;  // a periodic packet of the old state
    EXPECT_EQ(seen, sequence);
    EXPECT_EQ(buffer[12], 255);
    ++sequence;
  }
  Bytes unknown(65, 0);
  unknown[1] = 0x42;
  // An unknown request code makes the send return -1.
  EXPECT_EQ(hid_send_feature_report(dev, unknown.data(), unknown.size()), -1);
  hid_close(dev);
  // Two feature reports were sent on this handle, and the controller records two commands.
  EXPECT_EQ(controller->Commands().size(), 2u);
}

TEST_F(WiredControllerTest, TrackedDeviceControllerInterfaceBehavesAlike) {
  TrackedDeviceOptions options;
  options.product_id = 0x2012;
  options.imu_rate_hz = 0;
  // Both rates are 0, so no periodic IMU or button reports arrive. The single read after the
  // battery packet returns only what that packet causes.
  options.controller.button_rate_hz = 0;
  auto device = std::make_shared<TrackedDevice>(options);
  // The tracked device's third path is the one opened here as its controller interface.
  const std::string path = PathsOf(AddDevice(device))[2];
  hid_device* dev = hid_open_path(path.c_str());
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(Info(dev).at(0), 0x83);
  device->FeedControllerPacket(EncodeBatteryPacket(42));
  unsigned char buffer[64];
  ASSERT_EQ(hid_read_timeout(dev, buffer, sizeof(buffer), 200), 64);
  EXPECT_EQ(buffer[2], 4);
  EXPECT_EQ(buffer[14], 42);
  EXPECT_EQ(hid_read_timeout(dev, buffer, sizeof(buffer), 20), 0);  // no periodic buttons
  hid_close(dev);
}

TEST(WiredControllerScene, Loads) {
  ScopedSimulator sim;
  std::string error;
  ASSERT_TRUE(LoadSceneText(R"({"devices": [{"model": "wired_controller", "serial": "CTL-9",
      "controller_id": "0xABCD0001"}, {"model": "tracked_device", "product_id": "0x2012",
      "controller": {"controller_id": 7}}]})",
                            &error))
      << error;
  hid_device_info* list = hid_enumerate(0xC0DE, 0x2010);
  ASSERT_NE(list, nullptr);
  hid_device* dev = hid_open_path(list->path);
  hid_free_enumeration(list);
  ASSERT_NE(dev, nullptr);
  unsigned char buffer[64];
  ASSERT_EQ(hid_read_timeout(dev, buffer, sizeof(buffer), 1000), 64);
  // The scene gives controller_id as a hex string, and it reaches the report unchanged.
  EXPECT_EQ(ControllerIdOf(Bytes(buffer, buffer + 64)), 0xABCD0001u);
  hid_close(dev);
  // A negative button rate and a non-object controller member each make loading fail.
  EXPECT_FALSE(LoadSceneText(
      R"({"devices": [{"model": "wired_controller", "button_rate_hz": -1}]})", &error));
  EXPECT_FALSE(
      LoadSceneText(R"({"devices": [{"model": "tracked_device", "controller": 3}]})", &error));
}

}  // namespace wired_controller_test
}  // namespace hidsim
