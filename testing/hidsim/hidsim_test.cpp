/*
 * Exercises the simulated hidapi: enumeration order and filtering, feature-report sizing,
 * per-handle input queues, read timeouts, scheduled input generators, unplug and replug, arrival
 * listeners, injected faults, strict-mode misuse reports and scene loading. Fixture tests run
 * under a ScopedSimulator, which resets the simulator and turns leftover violations or open
 * handles into failures. The fixture tests close each handle they open, since the strict scope
 * would report one left open. The HidsimStrict tests call Reset and SetStrict by hand so they can
 * read violations and leaks themselves and compare them with the expected messages.
 */
#include <hidapi/hidapi.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/scene.h"

namespace hidsim {
namespace hidsim_test {

// The product string is fixed for every interface. A nullopt serial gives an interface whose
// enumeration entry has a null serial_number, as the board's entry shows in the enumeration test.
InterfaceSpec MakeInterface(uint16_t vid, uint16_t pid, int number,
                            std::optional<std::wstring> serial) {
  InterfaceSpec iface_spec;
  iface_spec.vendor_id = vid;
  iface_spec.product_id = pid;
  iface_spec.interface_number = number;
  iface_spec.serial = std::move(serial);
  iface_spec.product = L"Widget";
  return iface_spec;
}

// Two devices: a tracker with interfaces 0 and 1, and a headset board without a serial.
class HidsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paths are given out in the order interfaces are added. After the reset, the tracker's
    // interfaces 0 and 1 come first, and the enumeration test expects them at /dev/hidraw0 and
    // /dev/hidraw1.
    tracker_ = AddDevice({MakeInterface(0xC0DE, 0x2000, 0, L"PX-1001"),
                          MakeInterface(0xC0DE, 0x2000, 1, L"PX-1001")});
    board_ = AddDevice({MakeInterface(0x0A1D, 0x2C10, 0, std::nullopt)});
    // The enumeration test shows that PathsOf lists a device's paths in interface order.
    path0_ = PathsOf(tracker_)[0];
    path1_ = PathsOf(tracker_)[1];
  }

  // This is declared first, so it is built, resetting the simulator, before SetUp adds devices. It
  // is destroyed after the other members.
  ScopedSimulator sim_;
  DeviceId tracker_ = 0;
  DeviceId board_ = 0;
  std::string path0_, path1_;
};

// Ids of zero list every interface, one entry each, in the order they were added. A vendor id
// alone narrows the list to one device. A product id that no device has gives a null list, not an
// empty entry.
TEST_F(HidsimTest, EnumeratesOneEntryPerInterfaceAsLinuxDoes) {
  hid_device_info* list = hid_enumerate(0, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->path, "/dev/hidraw0");
  EXPECT_EQ(list->vendor_id, 0xC0DE);
  EXPECT_STREQ(list->serial_number, L"PX-1001");
  EXPECT_STREQ(list->product_string, L"Widget");
  EXPECT_EQ(list->interface_number, 0);
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->next->path, "/dev/hidraw1");
  EXPECT_EQ(list->next->interface_number, 1);
  ASSERT_NE(list->next->next, nullptr);
  EXPECT_EQ(list->next->next->serial_number, nullptr);
  EXPECT_EQ(list->next->next->next, nullptr);
  hid_free_enumeration(list);

  hid_device_info* board_only = hid_enumerate(0x0A1D, 0);
  ASSERT_NE(board_only, nullptr);
  EXPECT_EQ(board_only->product_id, 0x2C10);
  EXPECT_EQ(board_only->next, nullptr);
  hid_free_enumeration(board_only);
  EXPECT_EQ(hid_enumerate(0xC0DE, 0x9999), nullptr);
}

TEST_F(HidsimTest, FeatureReportCountsTheIdByteAndFitsTheBuffer) {
  // The handler supplies only the payload. A get of report 5 returns the id byte plus three bytes,
  // 4 in all.
  SetGetFeatureHandler(path0_, 5, [](uint8_t) { return Bytes{0xA, 0xB, 0xC}; });
  hid_device* dev = hid_open_path(path0_.c_str());
  ASSERT_NE(dev, nullptr);
  unsigned char buffer[65] = {5};
  EXPECT_EQ(hid_get_feature_report(dev, buffer, sizeof(buffer)), 4);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(buffer[3], 0xC);
  // With a 3-byte buffer the reply is cut to fit: the id plus the first two payload bytes,
  // returning 3.
  unsigned char small[3] = {5};
  EXPECT_EQ(hid_get_feature_report(dev, small, sizeof(small)), 3);
  // Report 6 has no handler, so the get fails with -1. The journal still records the call, as
  // gets[2] shows.
  unsigned char unknown[65] = {6};
  EXPECT_EQ(hid_get_feature_report(dev, unknown, sizeof(unknown)), -1);

  // The journal keeps every call of a function, failed ones included. Each record holds the report
  // id, the bytes as returned, the path, the calling thread and the result.
  const std::vector<CallRecord> gets = Journal(Fn::kGetFeature);
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[0].report_id, 5);
  EXPECT_EQ(gets[0].bytes, (Bytes{5, 0xA, 0xB, 0xC}));
  EXPECT_EQ(gets[0].path, path0_);
  EXPECT_EQ(gets[0].thread, std::this_thread::get_id());
  EXPECT_EQ(gets[2].result, -1);
  hid_close(dev);
}

// Two handles on one path get separate copies of queued input. Handle a drains both reports and
// then reads 0 with a zero timeout, while b still finds the first report.
TEST_F(HidsimTest, EachHandleHasItsOwnInputQueue) {
  hid_device* a = hid_open_path(path1_.c_str());
  hid_device* b = hid_open_path(path1_.c_str());
  EXPECT_EQ(QueueInput(path1_, {Bytes{0x20, 1}, Bytes{0x20, 2}}), 2);
  unsigned char report[64];
  EXPECT_EQ(hid_read_timeout(a, report, sizeof(report), 0), 2);
  EXPECT_EQ(report[1], 1);
  EXPECT_EQ(hid_read_timeout(a, report, sizeof(report), 0), 2);
  EXPECT_EQ(report[1], 2);
  EXPECT_EQ(hid_read_timeout(a, report, sizeof(report), 0), 0);
  EXPECT_EQ(hid_read_timeout(b, report, sizeof(report), 0), 2);
  EXPECT_EQ(report[1], 1);
  hid_close(a);
  hid_close(b);
}

TEST_F(HidsimTest, ReadTimeoutsWaitAsAsked) {
  hid_device* dev = hid_open_path(path0_.c_str());
  unsigned char report[64];
  double start = Now();
  // With nothing queued, a 30 ms timeout returns 0 only after the wait; Now() is in seconds.
  EXPECT_EQ(hid_read_timeout(dev, report, sizeof(report), 30), 0);
  EXPECT_GE(Now() - start, 0.029);

  // A blocking read returns when a report arrives from another thread.
  std::thread feeder([&] {
    // The feeder waits until the main thread is inside its blocking read, so the report reaches a
    // waiting reader. The 5 s bound keeps a broken read from hanging the test.
    ASSERT_TRUE(WaitUntil([&] { return ReadsInProgress(path0_) == 1; }, 5.0));
    EXPECT_EQ(QueueInput(path0_, Bytes{0x21, 9}), 1);
  });
  EXPECT_EQ(hid_read_timeout(dev, report, sizeof(report), -1), 2);
  EXPECT_EQ(report[1], 9);
  feeder.join();
  hid_close(dev);
}

TEST_F(HidsimTest, GeneratorDeliversReportsOnItsSchedule) {
  int sent = 0;
  // The generator gets the current time and returns the time it next wants to run, here 5 ms
  // later. Each run pushes one report numbered by the run count, so three reads see 0, 1 and 2 in
  // order.
  SetInputGenerator(path0_, [&sent](double now, std::vector<Bytes>* reports) {
    reports->push_back(Bytes{0x20, static_cast<uint8_t>(sent++)});
    return now + 0.005;
  });
  hid_device* dev = hid_open_path(path0_.c_str());
  unsigned char report[64];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(hid_read_timeout(dev, report, sizeof(report), 1000), 2);
    EXPECT_EQ(report[1], i);
  }
  hid_close(dev);
}

// An unplug fails reads on a handle already open, refuses new opens and hides the device from
// enumeration.
TEST_F(HidsimTest, UnplugKillsOpenHandlesForGood) {
  hid_device* dev = hid_open_path(path0_.c_str());
  Unplug(tracker_);
  unsigned char report[64];
  EXPECT_EQ(hid_read_timeout(dev, report, sizeof(report), 0), -1);
  EXPECT_EQ(hid_open_path(path0_.c_str()), nullptr);
  hid_device_info* list = hid_enumerate(0xC0DE, 0);
  EXPECT_EQ(list, nullptr);
  // A replug does not revive the old handle, which keeps failing. A fresh open works and receives
  // queued input.
  Replug(tracker_);
  EXPECT_EQ(hid_read_timeout(dev, report, sizeof(report), 0), -1);
  hid_device* fresh = hid_open_path(path0_.c_str());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(QueueInput(path0_, Bytes{0x20}), 1);
  hid_close(dev);
  hid_close(fresh);

  RemoveDevice(board_);
  EXPECT_EQ(hid_enumerate(0x0A1D, 0), nullptr);
}

// Only an interface that comes onto the bus is announced: added, or back after an unplug.
TEST_F(HidsimTest, ArrivalsAreAnnouncedPerInterface) {
  std::vector<std::string> first, second;
  const int first_id = AddArrivalListener([&](const std::string& path) { first.push_back(path); });
  AddArrivalListener([&](const std::string& path) { second.push_back(path); });
  // Replug on a device that is still plugged announces nothing, and neither unplug nor removal
  // announces anything.
  Replug(tracker_);  // never left
  Unplug(tracker_);
  RemoveDevice(board_);
  EXPECT_TRUE(first.empty());
  // The tracker's replug announces both interfaces in order, while replugging interface 1 alone
  // announces only it.
  Replug(tracker_);
  UnplugInterface(path1_);
  ReplugInterface(path1_);
  EXPECT_EQ(first, (std::vector<std::string>{path0_, path1_, path1_}));

  // Once the first listener is removed, only the second one hears the new device.
  RemoveArrivalListener(first_id);
  const DeviceId added = AddDevice({MakeInterface(0xC0DE, 0x2000, 0, L"PX-1002")});
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(second, (std::vector<std::string>{path0_, path1_, path1_, PathsOf(added)[0]}));

  // Reset forgets the listeners.
  Reset();
  AddDevice({MakeInterface(0xC0DE, 0x2000, 0, L"PX-1003")});
  EXPECT_EQ(second.size(), 4u);
}

TEST_F(HidsimTest, InjectedFaultsFailShortenAndDelay) {
  // This accepts every set-feature report, so below, a send fails only because of an injected
  // fault.
  SetSetFeatureHandler(path0_, kAnyReport, [](const Bytes&) { return true; });
  FailNext(Fn::kOpen, path0_, 1);
  EXPECT_EQ(hid_open_path(path0_.c_str()), nullptr);
  hid_device* dev = hid_open_path(path0_.c_str());
  ASSERT_NE(dev, nullptr);

  const unsigned char report[4] = {7, 1, 2, 3};
  // An empty path makes the fault apply to any path. A count of 2 fails exactly the next two
  // sends.
  FailNext(Fn::kSetFeature, "", 2);
  EXPECT_EQ(hid_send_feature_report(dev, report, 4), -1);
  EXPECT_EQ(hid_send_feature_report(dev, report, 4), -1);
  EXPECT_EQ(hid_send_feature_report(dev, report, 4), 4);

  // The next write returns the shortened length 2 once; the write after it is whole again.
  ShortReplies(Fn::kWrite, path0_, 2, 1);
  EXPECT_EQ(hid_write(dev, report, 4), 2);
  EXPECT_EQ(hid_write(dev, report, 4), 4);

  Fault only_id_9;
  only_id_9.fn = Fn::kSetFeature;
  only_id_9.report_id = 9;
  // kForever keeps the fault until ClearFaults. Setting report_id limits it to sends of report 9,
  // so report 7 still succeeds.
  only_id_9.times = kForever;
  InjectFault(only_id_9);
  EXPECT_EQ(hid_send_feature_report(dev, report, 4), 4);
  const unsigned char id9[2] = {9, 0};
  EXPECT_EQ(hid_send_feature_report(dev, id9, 2), -1);
  EXPECT_EQ(hid_send_feature_report(dev, id9, 2), -1);
  ClearFaults();
  EXPECT_EQ(hid_send_feature_report(dev, id9, 2), 2);

  // The next write on path0_ is held for 0.03 s before it completes normally.
  DelayCalls(Fn::kWrite, path0_, 0.03, 1);
  const double start = Now();
  EXPECT_EQ(hid_write(dev, report, 4), 4);
  EXPECT_GE(Now() - start, 0.029);
  hid_close(dev);
}

TEST(HidsimStrict, ReportsMisuseOfHandles) {
  std::vector<std::string> violations;
  {
    Reset();
    SetStrict(true);
    AddDevice({MakeInterface(0xC0DE, 0x2000, 0, L"X")});
    hid_device* dev = hid_open_path("/dev/hidraw0");
    hid_device* leaked = hid_open_path("/dev/hidraw0");
    hid_close(dev);
    hid_close(dev);
    unsigned char buffer[65] = {1};
    EXPECT_EQ(hid_get_feature_report(dev, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(hid_read_timeout(dev, buffer, 64, 0), -1);
    violations = TakeViolations();
    const std::vector<std::string> leaks = LeakReport();
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_NE(leaks[0].find("left open"), std::string::npos);
    hid_close(leaked);
    EXPECT_TRUE(LeakReport().empty());
    Reset();
  }
  ASSERT_EQ(violations.size(), 3u);
  EXPECT_NE(violations[0].find("double close"), std::string::npos);
  EXPECT_NE(violations[1].find("hid_get_feature_report called on closed"), std::string::npos);
  EXPECT_NE(violations[2].find("hid_read_timeout called on closed"), std::string::npos);
}

// A handle held across a reset fails as a closed one; one closed before it is forgotten, so
// that long runs of resets (fuzzing) do not keep every handle they ever opened.
TEST(HidsimStrict, ResetFailsHeldHandlesAndForgetsClosedOnes) {
  // Here Reset runs while one handle is held open and another has already been closed.
  Reset();
  AddDevice({MakeInterface(0xC0DE, 0x2000, 0, L"X")});
  hid_device* closed = hid_open_path("/dev/hidraw0");
  hid_device* held = hid_open_path("/dev/hidraw0");
  hid_close(closed);
  Reset();
  SetStrict(true);
  unsigned char buffer[65] = {1};
  // The held handle now fails like a closed one.
  EXPECT_EQ(hid_read_timeout(held, buffer, 64, 0), -1);
  // The handle closed before the reset is no longer known, so using it is reported as a handle the
  // simulator never gave out.
  EXPECT_EQ(hid_get_feature_report(closed, buffer, sizeof(buffer)), -1);
  const std::vector<std::string> violations = TakeViolations();
  ASSERT_EQ(violations.size(), 2u);
  EXPECT_NE(violations[0].find("hid_read_timeout called on closed"), std::string::npos);
  EXPECT_NE(violations[1].find("never gave out"), std::string::npos);
  Reset();
}

TEST(HidsimStrict, ReportsOverlappingCallsOnOneHandle) {
  Reset();
  SetStrict(true);
  AddDevice({MakeInterface(0xC0DE, 0x2000, 0, L"X")});
  hid_device* dev = hid_open_path("/dev/hidraw0");
  // The empty path delays the next write on any path by 50 ms, keeping the writer thread inside
  // hid_write.
  DelayCalls(Fn::kWrite, "", 0.05, 1);
  std::thread writer([dev] {
    const unsigned char report[2] = {1, 2};
    hid_write(dev, report, 2);
  });
  // Once the delayed write is inside the call, a feature request overlaps it.
  EXPECT_TRUE(WaitUntil([] { return OtherCallsInProgress("/dev/hidraw0") == 1; }, 5.0));
  const unsigned char report[2] = {3, 0};
  // This send overlaps the delayed write on the same handle. Strict mode reports one violation
  // naming both calls.
  hid_send_feature_report(dev, report, 2);
  writer.join();
  hid_close(dev);
  const std::vector<std::string> violations = TakeViolations();
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_NE(violations[0].find("hid_send_feature_report overlaps hid_write"), std::string::npos);
  Reset();
}

TEST(HidsimScene, LoadsPlainDevicesAndRejectsBrokenScenes) {
  ScopedSimulator sim;
  std::string error;
  // The vendor id may be a hex string and the product id a decimal number: 8192 is 0x2000. An
  // empty serial stays an empty string, while a null product gives a null product_string. Features
  // map report-id strings to hex-pair bytes.
  ASSERT_TRUE(LoadSceneText(R"({"devices": [{"model": "plain", "vendor_id": "0xC0DE",
      "product_id": 8192, "serial": "", "product": null, "interfaces": [1],
      "features": {"0x05": "0a 0b"}}]})",
                            &error))
      << error;
  hid_device_info* list = hid_enumerate(0xC0DE, 0x2000);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->serial_number, L"");
  EXPECT_EQ(list->product_string, nullptr);
  EXPECT_EQ(list->interface_number, 1);
  hid_device* dev = hid_open_path(list->path);
  hid_free_enumeration(list);
  unsigned char buffer[65] = {5};
  // Report 5 returns its id plus the two scene bytes, 3 in all.
  EXPECT_EQ(hid_get_feature_report(dev, buffer, sizeof(buffer)), 3);
  EXPECT_EQ(buffer[2], 0x0B);
  hid_close(dev);

  struct Case {
    const char* scene;
    const char* error;
  };
  const Case kCases[] = {
      {"[1]", "scene must be a JSON object"},
      {R"({"devices": [{"model": "robot"}]})", "device 0: unknown model \"robot\""},
      {R"({"devices": [{"model": "plain", "vendor_id": 70000}]})",
       "device 0: \"vendor_id\" must be a number from 0 to 0xFFFF"},
      {R"({"devices": [{"model": "plain", "features": {"5": "0x1"}}]})",
       "device 0: report bytes must be a string of hex pairs"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.scene);
    // The error is cleared first so that each case's message is checked on its own.
    error.clear();
    EXPECT_FALSE(LoadSceneText(c.scene, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace hidsim_test
}  // namespace hidsim
