// Whole-path tests of a wired tracked device held through a connection: its controller input,
// and the user-data image its IMU thread reads at open. The polling thread reads simulated
// devices; registry entries live for the whole process, so every test uses serials of its own.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_connection.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/devices/vr_controller_usb_thread.h"
#include "corvanlib/platform/host_clock.h"
#include "testing/devices/device_connection_test_peer.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/le_bytes.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/hidsim/user_data_builder.h"
#include "testing/hidsim/wired_controller.h"
#include "testing/support/message_capture.h"
#include "testing/support/recording_listener.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace wired_device_open_test {

using hidsim::Bytes;
using hidsim::Fn;
using Calls = std::vector<ListenerCall>;

// Bounded waits: generous, since a loaded machine (or a sanitizer) slows everything down.
constexpr double kWaitSeconds = 5.0;

constexpr uint64_t Bit(int n) { return uint64_t{1} << n; }

// The button calls of a record that carry a touched mask (the idle packets carry none).
Calls PressedButtons(const Calls& calls) {
  Calls pressed;
  for (const ListenerCall& call : calls) {
    if (call.name == "OnButtons" && call.args[0] != 0.0) pressed.push_back(call);
  }
  return pressed;
}

// Reads of feature reports 8 and 9 (the user-data area) on one interface since the journal
// was last cleared.
int UserDataTransfers(const std::string& path) {
  int count = 0;
  for (const hidsim::CallRecord& call : hidsim::Journal()) {
    if (call.path == path && (call.report_id == 8 || call.report_id == 9)) ++count;
  }
  return count;
}

class WiredDeviceOpenTest : public ::testing::Test {
 protected:
  std::shared_ptr<hidsim::TrackedDevice> AddTracker(hidsim::TrackedDeviceOptions options) {
    auto model = std::make_shared<hidsim::TrackedDevice>(options);
    device_id_ = hidsim::AddDevice(model);
    AttachedHid_Refresh(false);
    return model;
  }
  std::string Path(int interface) const { return hidsim::PathsOf(device_id_)[interface]; }

  // Sets a button state on a controller and returns once it has reached the listener, or
  // would have: the polling thread read the packet and finished the pass that handled it.
  static void SendButtons(const std::function<void(const hidsim::ControllerButtons&)>& set,
                          const std::string& path, const hidsim::ControllerButtons& state) {
    set(state);
    const uint32_t low_word = static_cast<uint32_t>(state.word);
    ASSERT_TRUE(hidsim::WaitUntil(
        [&] {
          for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kRead, path)) {
            // A buttons packet: version, type 1, length, sequence, then the button word.
            const Bytes& r = call.bytes;
            if (call.result < 12 || r.size() < 12 || r[2] != 1) continue;
            if ((r[8] | r[9] << 8 | r[10] << 16 | uint32_t{r[11]} << 24) == low_word) return true;
          }
          return false;
        },
        kWaitSeconds));
    UsbThread_WaitForPassEnd();
    hidsim::ClearJournal();
  }

  hidsim::ScopedSimulator sim_{/*strict=*/true};
  MessageCapture messages_;
  hidsim::DeviceId device_id_ = -1;
};

TEST_F(WiredDeviceOpenTest, ConnectionHooksItsControllerListenerIntoTheControllerThread) {
  hidsim::TrackedDeviceOptions options;
  options.product_id = 0x2012;
  options.serial = "OPN-CTL";
  options.imu_rate_hz = 0.0;
  options.controller.button_rate_hz = 0.0;  // a packet only when the buttons change
  auto model = AddTracker(options);
  auto set_buttons = [&](const hidsim::ControllerButtons& state) {
    model->SetControllerButtons(state);
  };

  RecordingListener imu_listener;
  RecordingListener controller_listener;
  DeviceConnection holder("OPN-CTL");
  holder.SetImuCallback(&imu_listener);
  DeviceConnectionTestPeer::SetVrcCallback(&holder, &controller_listener);  // kept until Connect
  ASSERT_TRUE(holder.Connect());
  SharedDeviceEntry* entry = holder.Entry();
  CVrControllerUsbThread* controller = entry->controllerThread;
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->clock, &entry->clock);
  EXPECT_EQ(controller->device.serial, "OPN-CTL");
  EXPECT_EQ(controller->device.interfaceNumber, 3);
  EXPECT_TRUE(controller->registered);
  EXPECT_EQ(entry->imuThread->vrcCallback.Get(), &controller_listener);
  ASSERT_TRUE(WaitUntil([&] { return controller->device.IsOpen(); }, kWaitSeconds));

  hidsim::ControllerButtons state;
  state.word = Bit(2) | Bit(18);
  state.trigger = 128;
  SendButtons(set_buttons, Path(2), state);
  EXPECT_EQ(PressedButtons(controller_listener.Take()),
            (Calls{{"OnButtons", {double(Bit(2) | Bit(33)), double(Bit(2) | Bit(32)), 0.0}}}));

  // A second connection without a controller listener leaves the first one's in place.
  DeviceConnection other("OPN-CTL");
  ASSERT_TRUE(other.Connect());
  ASSERT_EQ(other.Entry(), entry);
  state.word = Bit(13);
  state.trigger = 0;
  SendButtons(set_buttons, Path(2), state);
  EXPECT_EQ(PressedButtons(controller_listener.Take()),
            (Calls{{"OnButtons", {double(Bit(0)), double(Bit(0)), 0.0}}}));

  // Taking the listener away on the connection takes it out of the controller thread.
  DeviceConnectionTestPeer::SetVrcCallback(&holder, nullptr);
  state.word = Bit(2);
  SendButtons(set_buttons, Path(2), state);
  EXPECT_EQ(controller_listener.Take(), Calls{});
  DeviceConnectionTestPeer::SetVrcCallback(&holder, &controller_listener);
  state.word = Bit(13);
  SendButtons(set_buttons, Path(2), state);
  EXPECT_EQ(PressedButtons(controller_listener.Take()).size(), 1u);

  // Disconnecting removes it too, while the other connection keeps the threads running.
  holder.Disconnect();
  EXPECT_EQ(entry->controllerThread, controller);
  state.word = Bit(2);
  SendButtons(set_buttons, Path(2), state);
  EXPECT_EQ(controller_listener.Take(), Calls{});
  EXPECT_EQ(entry->imuThread->vrcCallback.Get(), nullptr);

  // The last release unregisters and deletes the controller thread with the others.
  other.Disconnect();
  EXPECT_EQ(entry->controllerThread, nullptr);
  EXPECT_EQ(entry->imuThread, nullptr);
  EXPECT_EQ(entry->referenceCount, 0);
  EXPECT_TRUE(hidsim::WaitUntil([] { return hidsim::OpenHandleCount() == 0; }, kWaitSeconds));
}

TEST_F(WiredDeviceOpenTest, IsOpenFollowsTheControllerThread) {
  hidsim::TrackedDeviceOptions options;
  options.product_id = 0x2022;
  options.serial = "OPN-ISOPEN";
  options.imu_rate_hz = 0.0;
  AddTracker(options);
  DeviceConnection connection("OPN-ISOPEN");
  ASSERT_TRUE(connection.Connect());
  SharedDeviceEntry* entry = connection.Entry();
  CVrControllerUsbThread* controller = entry->controllerThread;
  ASSERT_NE(controller, nullptr);
  EXPECT_TRUE(entry->IsOpen());

  // A controller thread that is not registered keeps the entry from counting as open.
  controller->Unregister();
  EXPECT_FALSE(entry->IsOpen());
  EXPECT_FALSE(connection.Connect());
  UsbThread_Register(controller);
  EXPECT_TRUE(entry->IsOpen());
  EXPECT_TRUE(connection.Connect());
  connection.Disconnect();
  EXPECT_EQ(entry->controllerThread, nullptr);
}

TEST_F(WiredDeviceOpenTest, ASeparateControllerIsFoundByTheAttachedDeviceId) {
  // Product 0x2000 has no controller interface of its own: without an id it gets no
  // controller thread and is open without one.
  hidsim::TrackedDeviceOptions options;
  options.product_id = 0x2000;
  options.serial = "OPN-NOID";
  options.imu_rate_hz = 0.0;
  AddTracker(options);
  DeviceConnection without_id("OPN-NOID");
  ASSERT_TRUE(without_id.Connect());
  EXPECT_EQ(without_id.Entry()->controllerThread, nullptr);
  EXPECT_TRUE(without_id.Entry()->IsOpen());
  EXPECT_NE(messages_.Take().find(
                "OPN-NOID: Attached device ID not set.  No controller input available.\n"),
            std::string::npos);
  without_id.Disconnect();

  // With the id of a controller plugged in, that controller's input reaches the connection.
  hidsim::ControllerOptions controller_options;
  controller_options.controller_id = 0x00030004;
  auto wired = std::make_shared<hidsim::WiredController>("OPN-WIRED", controller_options);
  const hidsim::DeviceId controller_device = hidsim::AddDevice(wired);
  options.serial = "OPN-ID";
  AddTracker(options);
  DeviceRegistry_SetAttachedDeviceId("OPN-ID", 0x00030004);

  RecordingListener controller_listener;
  DeviceConnection connection("OPN-ID");
  DeviceConnectionTestPeer::SetVrcCallback(&connection, &controller_listener);
  ASSERT_TRUE(connection.Connect());
  CVrControllerUsbThread* controller = connection.Entry()->controllerThread;
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->device.serial, "OPN-WIRED");
  EXPECT_EQ(controller->device.interfaceNumber, 1);
  ASSERT_TRUE(WaitUntil([&] { return controller->device.IsOpen(); }, kWaitSeconds));

  hidsim::ControllerButtons state;
  state.word = Bit(5);
  SendButtons([&](const hidsim::ControllerButtons& s) { wired->SetButtons(s); },
              hidsim::PathsOf(controller_device)[0], state);
  ASSERT_TRUE(controller_listener.WaitFor(
      [](const Calls& calls) { return !PressedButtons(calls).empty(); }, kWaitSeconds));
  EXPECT_EQ(PressedButtons(controller_listener.Take())[0],
            (ListenerCall{"OnButtons", {double(Bit(1)), double(Bit(1)), 0.0}}));
  connection.Disconnect();
}

TEST_F(WiredDeviceOpenTest, TheUserDataImageIsReadAtOpen) {
  hidsim::TrackedDeviceOptions options;
  options.serial = "OPN-IMAGE";
  options.imu_rate_hz = 0.0;
  options.user_data_files = {{"calib.json", {'{', '}'}}, {"mesh.bin", Bytes(500, 7)}};
  auto model = AddTracker(options);
  const Bytes area = model->UserDataArea();
  const uint32_t region = area[4] | area[5] << 8 | area[6] << 16 | uint32_t{area[7]} << 24;
  const Bytes expected(area.begin(), area.begin() + region);

  DeviceConnection connection("OPN-IMAGE");
  ASSERT_TRUE(connection.Connect());
  CPhotonarchIMUThread* imu = connection.Entry()->imuThread;
  std::vector<uint8_t> image;
  ASSERT_TRUE(WaitUntil([&] { return imu->GetUserDataImage(&image); }, kWaitSeconds));
  // The header region only: header, directory and names, not the files' data.
  EXPECT_EQ(image, expected);
  EXPECT_LT(image.size(), area.size());
  EXPECT_TRUE(imu->GetUserDataImage(nullptr));

  // Once loaded it is kept: a reopen reads no user data again.
  ASSERT_TRUE(WaitUntil([&] { return connection.Entry()->IsReady(); }, kWaitSeconds));
  hidsim::Unplug(device_id_);
  ASSERT_TRUE(WaitUntil([&] { return !imu->device.IsOpen(); }, kWaitSeconds));
  hidsim::ClearJournal();
  hidsim::Replug(device_id_);
  NotifyUsbDeviceChange();
  ASSERT_TRUE(WaitUntil([&] { return connection.Entry()->IsReady(); }, kWaitSeconds));
  UsbThread_WaitForPassEnd();  // the open sequence runs in the pass that opened the device
  EXPECT_EQ(UserDataTransfers(Path(0)), 0);
  image.clear();
  EXPECT_TRUE(imu->GetUserDataImage(&image));
  EXPECT_EQ(image, expected);
  connection.Disconnect();
}

TEST_F(WiredDeviceOpenTest, AnOversizedImageIsRefusedUnread) {
  // The header claims a region of 128 KiB in an area that really holds that much.
  hidsim::TrackedDeviceOptions options;
  options.serial = "OPN-HUGE";
  options.imu_rate_hz = 1000.0;
  auto model = AddTracker(options);
  Bytes image = hidsim::BuildUserDataImage({{"a", Bytes(10, 1)}}, 1);
  hidsim::PutLe32(&image, 4, 0x20000);
  model->SetUserDataArea(image, 0x40000);
  hidsim::ClearJournal();

  RecordingListener listener;
  DeviceConnection connection("OPN-HUGE");
  connection.SetImuCallback(&listener);
  ASSERT_TRUE(connection.Connect());
  CPhotonarchIMUThread* imu = connection.Entry()->imuThread;
  ASSERT_TRUE(WaitUntil([&] { return connection.Entry()->IsReady(); }, kWaitSeconds));
  // Samples flow once the open sequence is over.
  ASSERT_TRUE(listener.WaitForCount("OnImuSample", 20, kWaitSeconds));
  EXPECT_NE(messages_.Take().find("OPN-HUGE: User data header of 131072 bytes is larger than "
                                  "296, not reading it\n"),
            std::string::npos);
  // The top address, the read address and the 24-byte header; the region itself would take
  // some two thousand more.
  EXPECT_EQ(UserDataTransfers(Path(0)), 3);
  EXPECT_FALSE(imu->GetUserDataImage(nullptr));
  connection.Disconnect();
}

// The load on the IMU thread itself, driven by hand: no polling thread.
class ImuThreadImageTest : public WiredDeviceOpenTest {};

TEST_F(ImuThreadImageTest, AFailedLoadIsTriedAgainAtAnOpenASecondLater) {
  hidsim::TrackedDeviceOptions options;
  options.serial = "OPN-RETRY";
  options.imu_rate_hz = 0.0;
  AddTracker(options);
  DeviceClock clock;
  CPhotonarchIMUThread thread(&clock, "OPN-RETRY", 1, 0, 0);
  ASSERT_TRUE(thread.device.Open(false));
  EXPECT_FALSE(thread.GetUserDataImage(nullptr));  // not tried yet

  hidsim::Fault fault;
  fault.fn = Fn::kGetFeature;
  fault.path = Path(0);
  fault.report_id = 9;
  fault.times = hidsim::kForever;
  hidsim::InjectFault(fault);
  thread.OnOpen();
  EXPECT_FALSE(thread.GetUserDataImage(nullptr));
  const double failed = HostClock_GetSeconds();

  // Each read holds the polling thread: the next open leaves the image alone ...
  hidsim::ClearFaults();
  hidsim::ClearJournal();
  thread.OnOpen();
  EXPECT_EQ(UserDataTransfers(Path(0)), 0);
  EXPECT_FALSE(thread.GetUserDataImage(nullptr));
  // ... and an open a second later reads it.
  ASSERT_TRUE(WaitUntil([&] { return HostClock_GetSeconds() > failed + 1.0; }, kWaitSeconds));
  thread.OnOpen();
  EXPECT_GT(UserDataTransfers(Path(0)), 0);
  std::vector<uint8_t> image;
  ASSERT_TRUE(thread.GetUserDataImage(&image));
  EXPECT_FALSE(image.empty());

  // Loaded: later opens leave the area alone, and the image stays through a reset.
  hidsim::ClearJournal();
  thread.OnOpen();
  EXPECT_EQ(UserDataTransfers(Path(0)), 0);
  std::vector<uint8_t> again;
  EXPECT_TRUE(thread.GetUserDataImage(&again));
  EXPECT_EQ(again, image);
  thread.device.Close();
}

TEST_F(ImuThreadImageTest, AReceiverHasNoImage) {
  hidsim::InterfaceSpec iface_spec;
  iface_spec.vendor_id = 0xC0DE;
  iface_spec.product_id = 0x2101;
  iface_spec.serial = L"OPN-RCV";
  const std::string path = hidsim::PathsOf(hidsim::AddDevice({iface_spec}))[0];
  hidsim::SetSetFeatureHandler(path, 255, [](const Bytes&) { return true; });
  AttachedHid_Refresh(false);
  DeviceClock clock;
  CPhotonarchIMUThread thread(&clock, "OPN-RCV", 1, 0, 0);
  ASSERT_TRUE(thread.device.Open(false));
  hidsim::ClearJournal();
  thread.OnOpen();
  EXPECT_EQ(UserDataTransfers(path), 0);
  EXPECT_FALSE(thread.GetUserDataImage(nullptr));
  thread.device.Close();
}

}  // namespace wired_device_open_test
}  // namespace corvan
