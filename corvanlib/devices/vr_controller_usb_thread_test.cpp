/*
 * Tests the wired controller thread in four layers. Hand-built packets go into OnReport directly,
 * and the calls are compared against a RecordingListener. The info request and the commands are
 * checked against a simulated interface whose feature report 0 handlers record requests and hand
 * out queued replies. Device kinds are checked through CreateVrControllerThread, and the
 * simulator's own encoders are decoded. A last test registers a thread with the polling thread
 * over a simulated tracked device and follows versions, buttons and a command through it.
 */
#include "corvanlib/devices/vr_controller_usb_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanlib/devices/attached_controller_search.h"
#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "testing/devices/controller_test_packets.h"
#include "testing/hidsim/controller_packets.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/hidsim/wired_controller.h"
#include "testing/support/message_capture.h"
#include "testing/support/recording_listener.h"

namespace corvan {
namespace vr_controller_usb_thread_test {

using hidsim::Bytes;
using hidsim::Fn;
using Calls = std::vector<ListenerCall>;
using controller_test::ButtonsPayload;
using controller_test::Packet;
using controller_test::Put16;
using controller_test::Put32;
using controller_test::Put64;

// A mask with bit n set, unlike the decoder's Bit(word, bit), which tests a bit.
constexpr uint64_t Bit(int n) { return uint64_t{1} << n; }

// Button word with the trigger in byte 4.
uint64_t Word(uint64_t bits, uint8_t trigger) { return bits | uint64_t{trigger} << 32; }

// A type-7 payload in DeliverButtons' layout: sequence at bytes 0..3, word at 4..11, joystick at
// 12..15 and the eight analog bytes at 16..23.
Bytes AnalogPayload(uint32_t sequence, uint64_t word, int16_t x, int16_t y,
                    std::array<uint8_t, 8> analog) {
  Bytes payload(24, 0);
  Put32(&payload, 0, sequence);
  Put64(&payload, 4, word);
  Put16(&payload, 12, static_cast<uint16_t>(x));
  Put16(&payload, 14, static_cast<uint16_t>(y));
  std::copy(analog.begin(), analog.end(), payload.begin() + 16);
  return payload;
}

// A 60-byte axis fragment with byte 0 left zero and 28 consecutive values starting at first_value.
Bytes AxisBlock(uint8_t start, uint8_t total, uint8_t block, int first_value) {
  Bytes payload(60, 0);
  payload[1] = start;
  payload[2] = total;
  payload[3] = block;
  // A negative first_value is written as its 16-bit two's complement, which the decoder reads back
  // as signed.
  for (int i = 0; i < 28; ++i) Put16(&payload, 4 + 2 * i, static_cast<uint16_t>(first_value + i));
  return payload;
}

// Fills every field of the 20-byte form, then cuts it to length. At 17 bytes the vsync flag at
// byte 17 and the time at bytes 18..19 are gone.
Bytes HeadsetPayload(size_t length, uint32_t status, uint16_t ipd, uint16_t proximity,
                     uint8_t proximity_flag, uint8_t vsync_flag, uint16_t vsync_us) {
  Bytes payload(std::max<size_t>(length, 20), 0);
  Put32(&payload, 0, status);
  Put16(&payload, 8, ipd);
  Put16(&payload, 10, proximity);
  payload[16] = proximity_flag;
  payload[17] = vsync_flag;
  Put16(&payload, 18, vsync_us);
  payload.resize(length);
  return payload;
}

// The expected OnButtons call with its masks as doubles; bit 35 and below are exact in a double.
ListenerCall Buttons(uint64_t touched, uint64_t pressed) {
  return {"OnButtons", {double(touched), double(pressed), 0.0}};
}
// The expected OnAxis call: the id first, then the values.
ListenerCall Axis(int id, std::vector<float> values) {
  ListenerCall call{"OnAxis", {double(id)}};
  for (float v : values) call.args.push_back(v);
  return call;
}

class ControllerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built with a null clock and never opened or registered, so reports arrive only through
    // Deliver.
    thread_ = std::make_unique<CVrControllerUsbThread>(nullptr, "CTL-1", 3);
    thread_->SetVrcCallback(this, &listener_);
  }
  void Deliver(const Bytes& report) {
    // The host time and the last flag are ignored by OnReport.
    thread_->OnReport(report.data(), static_cast<int32_t>(report.size()), 1.0, true);
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
  RecordingListener listener_;
  std::unique_ptr<CVrControllerUsbThread> thread_;
};

TEST_F(ControllerThreadTest, PacketTable) {
  // Joystick 16384 scaled by 32767, just over one half.
  const float third = 16384 / 32767.0f;
  struct Case {
    const char* name;
    Bytes report;
    Calls calls;
  };
  // The cases run in order on one thread, so the repeat cases rely on the sequences of the cases
  // before them. "the same sequence again" repeats sequence 3, and "analog buttons share the
  // sequence" repeats 4.
  const Case kCases[] = {
      {"buttons: each mapped bit, trigger 64 touches",
       Packet(1, ButtonsPayload(1, Word(Bit(13) | Bit(5) | Bit(2) | Bit(20) | Bit(18), 64), 16384,
                                -32768)),
       {Buttons(Bit(0) | Bit(1) | Bit(2) | Bit(32) | Bit(33), Bit(0) | Bit(1) | Bit(2) | Bit(32)),
        Axis(101, {third, -1.0f}), Axis(100, {64 / 255.0f})}},
      {"buttons: bit 12 is button 1 too, trigger 63 does not touch",
       Packet(1, ButtonsPayload(2, Word(Bit(12), 63), 32767, -32767)),
       {Buttons(Bit(1), Bit(1)), Axis(101, {1.0f, -1.0f}), Axis(100, {63 / 255.0f})}},
      {"buttons: the click is a full trigger",
       Packet(1, ButtonsPayload(3, Word(Bit(0), 10), 0, 0)),
       {Buttons(Bit(33), Bit(33)), Axis(101, {0.0f, 0.0f}), Axis(100, {1.0f})}},
      {"buttons: the same sequence again",
       Packet(1, ButtonsPayload(3, Word(Bit(13), 0), 0, 0)),
       {}},
      {"analog buttons: the flag byte adds touches",
       Packet(7, AnalogPayload(4, Word(Bit(18), 0), -16384, 16384,
                               {9, 0x79, 20, 30, 40, 50, 60, 255})),
       {Buttons(Bit(33) | Bit(0) | Bit(2) | Bit(1) | Bit(35), Bit(32)), Axis(100, {0.0f}),
        Axis(101, {-16384 / 32767.0f, third}),
        Axis(102, {50 / 255.0f, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f}), Axis(104, {60 / 255.0f}),
        Axis(105, {1.0f})}},
      {"analog buttons share the sequence",
       Packet(7, AnalogPayload(4, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0})),
       {}},
      {"battery, charging",
       Packet(4, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80 | 57}),
       {{"OnBattery", {0.57f, 1.0}}}},
      {"battery",
       Packet(4, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100}),
       {{"OnBattery", {1.0f, 0.0}}}},
      {"headset, 17 bytes: no vsync time",
       Packet(8, HeadsetPayload(17, Bit(13), 65535, 32768, 1, 1, 500)),
       {Buttons(1, 1), {"OnIpd", {1.0f}}, {"OnProximity", {32768 / 65535.0f, 1.0}}}},
      {"headset, 20 bytes",
       Packet(8, HeadsetPayload(20, 0, 1000, 0, 0, 1, 11500)),
       {Buttons(0, 0),
        {"OnIpd", {1000 / 65535.0f}},
        {"OnProximity", {0.0f, 0.0}},
        {"OnVsyncToPhotons", {static_cast<float>(11500 * 1e-6)}}}},
      {"headset, vsync flag off",
       Packet(8, HeadsetPayload(20, 0, 0, 0, 0, 0, 11500)),
       {Buttons(0, 0), {"OnIpd", {0.0f}}, {"OnProximity", {0.0f, 0.0}}}},
      {"headset, 18 bytes", Packet(8, HeadsetPayload(18, Bit(13), 1, 1, 1, 1, 1)), {}},
      {"headset, 19 bytes", Packet(8, HeadsetPayload(19, Bit(13), 1, 1, 1, 1, 1)), {}},
      {"raw input, cut to 32",
       Packet(9, Bytes(40, 7)),
       {{"OnRawInput", std::vector<double>(32, 7.0)}}},
      {"raw input", Packet(9, Bytes{1, 2, 3}), {{"OnRawInput", {1, 2, 3}}}},
      {"payload longer than the report", Packet(1, ButtonsPayload(9, 0, 0, 0), 20, 23), {}},
      {"unknown type", Packet(3, Bytes(20, 1)), {}},
      {"buttons one byte short", Packet(1, Bytes(19, 1)), {}},
      {"battery one byte short", Packet(4, Bytes(10, 1)), {}},
      {"report of 3 bytes", Bytes{1, 0, 9}, {}},
  };
  // Every case takes all recorded calls, so a case with no calls shows that nothing reached the
  // listener.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Deliver(c.report);
    EXPECT_EQ(listener_.Take(), c.calls);
  }
  // Any packet version but 1 is ignored, whatever its type.
  for (uint16_t version : {0, 2, 0x0101}) {
    Bytes report = Packet(9, Bytes{1, 2, 3});
    Put16(&report, 0, version);
    Deliver(report);
  }
  EXPECT_EQ(listener_.Take(), Calls{});
  // Decoding prints nothing, even for dropped packets.
  EXPECT_EQ(messages_.Take(), "");
}

TEST_F(ControllerThreadTest, AxisBlocksGatherUntilTheirTotal) {
  // Total 70 counts as 64: 28 + 28 + 8 values, delivered once, after the last fragment.
  Deliver(Packet(5, AxisBlock(0, 70, 2, 100)));
  Deliver(Packet(5, AxisBlock(28, 70, 2, 200)));
  EXPECT_EQ(listener_.Take(), Calls{});
  Deliver(Packet(5, AxisBlock(56, 70, 2, 300)));
  std::vector<float> values;
  for (int i = 0; i < 28; ++i) values.push_back(float(100 + i));
  for (int i = 0; i < 28; ++i) values.push_back(float(200 + i));
  for (int i = 0; i < 8; ++i) values.push_back(float(300 + i));
  EXPECT_EQ(listener_.Take(), Calls{Axis(203, values)});

  // Values are signed and unscaled.
  Deliver(Packet(5, AxisBlock(0, 3, 0, -2)));
  EXPECT_EQ(listener_.Take(), Calls{Axis(201, {-2.0f, -1.0f, 0.0f})});

  // A fragment that starts beyond its total copies nothing.
  Deliver(Packet(5, AxisBlock(200, 3, 0, 5000)));
  EXPECT_EQ(listener_.Take(), Calls{Axis(201, {-2.0f, -1.0f, 0.0f})});
  Deliver(Packet(5, AxisBlock(60, 64, 1, 9000)));  // 4 values fill the block's end
  // The call carries 64 values after the id, so args[61] is value 60 and args[64] is value 63.
  const Calls calls = listener_.Take();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].args.size(), 65u);
  EXPECT_EQ(calls[0].args[61], 9000.0);
  EXPECT_EQ(calls[0].args[64], 9003.0);
  // Value 0 still holds -2 from block 0's fragment, because all blocks share one value array.
  EXPECT_EQ(calls[0].args[1], -2.0);  // earlier values stay
}

TEST_F(ControllerThreadTest, ListenerPairAndClose) {
  int other_owner = 0;
  // A clear from an owner that never set the pair changes nothing.
  thread_->ClearVrcCallback(&other_owner);
  Deliver(Packet(9, Bytes{5}));
  EXPECT_EQ(listener_.Take(), (Calls{{"OnRawInput", {5}}}));
  thread_->OnClose();
  EXPECT_EQ(listener_.Take(), (Calls{{"OnDisconnected", {1}}}));

  // After the real owner clears, neither raw input nor OnClose reaches the listener.
  thread_->ClearVrcCallback(this);
  Deliver(Packet(9, Bytes{5}));
  thread_->OnClose();
  EXPECT_EQ(listener_.Take(), Calls{});
  // Without a listener a button packet is not taken in: its sequence still counts later.
  Deliver(Packet(1, ButtonsPayload(77, 0, 0, 0)));
  thread_->SetVrcCallback(this, &listener_);
  Deliver(Packet(1, ButtonsPayload(77, 0, 0, 0)));
  // Sequence 77 was not recorded while no listener was set, so it now gives buttons, joystick and
  // trigger.
  EXPECT_EQ(listener_.Take().size(), 3u);
}

// A controller interface that answers on feature report 0.
class ControllerDeviceTest : public ControllerThreadTest {
 protected:
  // A simulated device with interfaces 0..2 and product 0x2012. The handlers attach to the third
  // interface's path, and a new, opened thread replaces the base fixture's, so it has no listener.
  void SetUp() override {
    ControllerThreadTest::SetUp();
    hidsim::InterfaceSpec iface_spec;
    iface_spec.vendor_id = 0xC0DE;
    iface_spec.product_id = 0x2012;
    iface_spec.serial = L"CTL-1";
    std::vector<hidsim::InterfaceSpec> interfaces;
    for (int i = 0; i < 3; ++i) {
      iface_spec.interface_number = i;
      interfaces.push_back(iface_spec);
    }
    path_ = hidsim::PathsOf(hidsim::AddDevice(interfaces))[2];
    AttachedHid_Refresh(false);
    // Every set-feature is recorded whole and accepted.
    hidsim::SetSetFeatureHandler(path_, 0, [this](const Bytes& report) {
      requests_.push_back(report);
      return true;
    });
    // With no replies queued the get fails. Otherwise the front reply is returned, and the last
    // reply repeats forever.
    hidsim::SetGetFeatureHandler(path_, 0, [this](uint8_t) -> std::optional<Bytes> {
      if (replies_.empty()) return std::nullopt;
      Bytes reply = replies_.front();
      if (replies_.size() > 1) replies_.erase(replies_.begin());
      return reply;
    });
    thread_ = std::make_unique<CVrControllerUsbThread>(nullptr, "CTL-1", 3);
    ASSERT_TRUE(thread_->device.Open(false));
    // Messages from opening the device are dropped, so tests start empty.
    messages_.Take();
  }
  void TearDown() override { thread_->device.Close(); }

  // A 64-byte info reply: the command byte at byte 0, the claimed length at byte 1, then 5-byte
  // entries of an id and a little-endian value.
  static Bytes InfoReply(uint8_t length, const std::vector<std::pair<uint8_t, uint32_t>>& entries) {
    Bytes reply(64, 0);
    reply[0] = 0x83;
    reply[1] = length;
    size_t at = 2;
    for (const auto& entry : entries) {
      // Entries stop at 12: the 12th ends at byte 62, and a 13th would need 67 bytes.
      if (at + 5 > reply.size()) break;
      reply[at] = entry.first;
      Put32(&reply, at + 1, entry.second);
      at += 5;
    }
    return reply;
  }

  std::string path_;
  std::vector<Bytes> requests_;
  std::vector<Bytes> replies_;
};

TEST_F(ControllerDeviceTest, OpenAsksForTheVersions) {
  // Length 20 claims four 5-byte entries. Id 7 is among them and must be ignored.
  replies_ = {InfoReply(20, {{4, 1001}, {5, 2002}, {7, 99}, {13, 3003}})};
  thread_->OnOpen();
  // The request is recorded with the report id 0 first, then the 64 padded bytes.
  Bytes request(65, 0);
  request[1] = 0x83;
  EXPECT_EQ(requests_, std::vector<Bytes>{request});
  uint32_t version = 0;
  EXPECT_TRUE(thread_->GetVrcVersion(&version));
  EXPECT_EQ(version, 1001u);
  EXPECT_TRUE(thread_->GetRadioVersion(&version));
  EXPECT_EQ(version, 2002u);
  EXPECT_TRUE(thread_->GetPeripheralMcuVersion(&version));
  EXPECT_EQ(version, 3003u);
}

// The version getters, like the IMU thread's, take a null output: they then only tell whether
// the version is known.
TEST_F(ControllerDeviceTest, VersionGettersTakeANullOutput) {
  using Getter = bool (IVrControllerUsb::*)(uint32_t*);
  // Called through the interface, as callers other than the thread see them.
  const Getter kGetters[] = {&IVrControllerUsb::GetVrcVersion, &IVrControllerUsb::GetRadioVersion,
                             &IVrControllerUsb::GetPeripheralMcuVersion};
  IVrControllerUsb& controller = *thread_;
  // Before any open, every version is 0, so each getter returns false.
  for (const Getter get : kGetters) EXPECT_FALSE((controller.*get)(nullptr));
  // Length 15 claims exactly the three entries given.
  replies_ = {InfoReply(15, {{4, 1001}, {5, 2002}, {13, 3003}})};
  thread_->OnOpen();
  for (const Getter get : kGetters) {
    EXPECT_TRUE((controller.*get)(nullptr));
    uint32_t version = 0;
    EXPECT_TRUE((controller.*get)(&version));
    EXPECT_NE(version, 0u);
  }
}

TEST_F(ControllerDeviceTest, OpenReadsOnlyTheEntriesThatFit) {
  // Length 255 claims 51 entries: only the 12 within the 62 bytes are read. The 13th entry
  // would start at byte 62.
  std::vector<std::pair<uint8_t, uint32_t>> entries(12, {0, 0});
  // The 12th entry is the last that fits. The 13th, carrying id 4, starts at byte 62 and stays
  // unread.
  entries[11] = {5, 77};
  entries.push_back({4, 88});
  replies_ = {InfoReply(255, entries)};
  thread_->OnOpen();
  uint32_t version = 0;
  EXPECT_TRUE(thread_->GetRadioVersion(&version));
  EXPECT_EQ(version, 77u);
  EXPECT_FALSE(thread_->GetVrcVersion(&version));
  // An unknown version is still written out, as 0.
  EXPECT_EQ(version, 0u);

  // A reply too short for the entries its length claims gives only what came.
  hidsim::ShortReplies(Fn::kGetFeature, path_, 2 + 5 + 4, hidsim::kForever);
  replies_ = {InfoReply(10, {{13, 5}, {4, 6}})};
  thread_->OnOpen();
  EXPECT_TRUE(thread_->GetPeripheralMcuVersion(&version));
  EXPECT_EQ(version, 5u);
  EXPECT_FALSE(thread_->GetVrcVersion(&version));
}

// Every reply carries another command byte, so all ten attempts are used.
TEST_F(ControllerDeviceTest, OpenRetriesAnotherReplyTenTimes) {
  Bytes other(64, 0);
  other[0] = 0x84;
  replies_ = {other};
  thread_->OnOpen();
  EXPECT_EQ(requests_.size(), 10u);
  uint32_t version = 1;
  // The getter returns false after the ten unanswered attempts.
  EXPECT_FALSE(thread_->GetVrcVersion(&version));

  // A stalled reply ends the attempts at once.
  requests_.clear();
  replies_.clear();
  // With no reply queued, the get fails and OnOpen stops after one request.
  thread_->OnOpen();
  EXPECT_EQ(requests_.size(), 1u);
}

TEST_F(ControllerDeviceTest, CommandsOnFeatureReport0) {
  // on_us 2000 and off_us 0x1234 go out little-endian, as D0 07 and 34 12 in heads.
  ASSERT_TRUE(thread_->TriggerHapticPulse(0, 2000, 0x1234, 3, 255));
  ASSERT_TRUE(thread_->TrackpadCalibrate());
  ASSERT_TRUE(thread_->CapSenseCalibrate());
  ASSERT_TRUE(thread_->SetPowerState(4));
  ASSERT_TRUE(thread_->SetTrackpadDebug(1));
  EXPECT_FALSE(thread_->SetPowerState(3));  // no name: nothing sent
  // The leading bytes each accepted command must send; everything after them in the 64 bytes must
  // be zero. SetPowerState(3) sent nothing, so there are five requests.
  const std::vector<Bytes> heads = {
      {0x8F, 8, 0, 0xD0, 0x07, 0x34, 0x12, 3, 0, 255},
      {0xA7, 0},
      {0xB2, 0},
      {0x9F, 4, 'o', 'f', 'f', '!'},
      {0xA8, 0, 1, 0xFF},
  };
  ASSERT_EQ(requests_.size(), heads.size());
  for (size_t i = 0; i < heads.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes want(65, 0);  // the id 0, then 64 bytes
    std::copy(heads[i].begin(), heads[i].end(), want.begin() + 1);
    EXPECT_EQ(requests_[i], want);
  }

  // The haptic pulse is tried once; the others up to 100 times within 0.1 s.
  hidsim::FailNext(Fn::kSetFeature, path_, 1);
  EXPECT_FALSE(thread_->TriggerHapticPulse(0, 1, 1, 1, 1));
  hidsim::FailNext(Fn::kSetFeature, path_, 1);
  EXPECT_TRUE(thread_->TrackpadCalibrate());
}

class CreateControllerThreadTest : public ::testing::Test {
 protected:
  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
};

// Four devices, one of them (0x2101) of a product the factory does not handle. The controller
// CTL-A carries the attached id asked for below.
TEST_F(CreateControllerThreadTest, ByTheDeviceKind) {
  auto device = [](const char* serial, uint16_t product_id) {
    hidsim::InterfaceSpec iface_spec;
    iface_spec.vendor_id = 0xC0DE;
    iface_spec.product_id = product_id;
    iface_spec.serial = std::wstring(serial, serial + strlen(serial));
    hidsim::AddDevice({iface_spec});
  };
  device("PX-2000", 0x2000);
  device("PX-2300", 0x2300);
  device("PX-2022", 0x2022);
  device("RCV-2101", 0x2101);
  controller_test::AddSimController({"CTL-A", 0x2010, controller_test::IdPacket(0x00010002)});
  AttachedHid_Refresh(false);

  std::unique_ptr<CVrControllerUsbThread> thread(
      CreateVrControllerThread(nullptr, "PX-2000", 0x00010002));
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->device.serial, "CTL-A");
  EXPECT_EQ(thread->device.interfaceNumber, 1);
  EXPECT_EQ(thread->device.productId, 0x2010u);

  // These products use their own serial and interface 3; the attached id 0 does not matter for
  // them.
  for (const char* serial : {"PX-2300", "PX-2022"}) {
    SCOPED_TRACE(serial);
    thread.reset(CreateVrControllerThread(nullptr, serial, 0));
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->device.serial, serial);
    EXPECT_EQ(thread->device.interfaceNumber, 3);
  }
  thread.reset();
  // The creation messages are dropped, so the next check sees only the missing-id message.
  messages_.Take();

  EXPECT_EQ(CreateVrControllerThread(nullptr, "PX-2000", 0), nullptr);
  EXPECT_EQ(messages_.Take(),
            "PX-2000: Attached device ID not set.  No controller input available.\n");
  // An id that no attached controller carries gives null.
  EXPECT_EQ(CreateVrControllerThread(nullptr, "PX-2000", 0x00099999), nullptr);
  EXPECT_EQ(CreateVrControllerThread(nullptr, "RCV-2101", 1), nullptr);
  // A serial with no device, and an empty serial, both give null.
  EXPECT_EQ(CreateVrControllerThread(nullptr, "PX-NONE", 1), nullptr);
  EXPECT_EQ(CreateVrControllerThread(nullptr, "", 1), nullptr);
}

// Packets from the simulator's own encoders, written apart from this decoder.
TEST_F(ControllerThreadTest, DecodesTheSimulatorsEncoders) {
  // Word bits 13 and 20 with trigger 255 give touched bits 0, 32 and 33. Only bit 0 is pressed,
  // since no click bit is set.
  hidsim::ControllerButtons buttons;
  buttons.sequence = 41;
  buttons.word = Bit(13) | Bit(20);
  buttons.trigger = 255;
  buttons.joystick_x = -32767;
  Deliver(hidsim::EncodeButtonsPacket(buttons, 0x00010002));
  // Top bit set and 99: level 0.99, charging.
  Deliver(hidsim::EncodeBatteryPacket(0x80 | 99));
  // Block 4 is delivered once, as axis 205, with all 40 values.
  for (const Bytes& fragment : hidsim::EncodeAxisBlock(4, std::vector<int16_t>(40, -7))) {
    Deliver(fragment);
  }
  hidsim::ControllerHeadsetStatus headset;
  headset.status_word = Bit(13);
  headset.ipd = 65535;
  headset.proximity = 0;
  Deliver(hidsim::EncodeHeadsetStatusPacket(headset));
  headset.vsync_to_photons_us = 12000;
  headset.proximity_flag = true;
  // The second headset packet sets the proximity flag and a vsync time, and the expected calls now
  // include OnVsyncToPhotons.
  Deliver(hidsim::EncodeHeadsetStatusPacket(headset));
  Deliver(hidsim::EncodeRawInputPacket(Bytes{9, 8, 7}));
  const Calls expected = {
      Buttons(Bit(0) | Bit(32) | Bit(33), Bit(0)),
      Axis(101, {-1.0f, 0.0f}),
      Axis(100, {1.0f}),
      {"OnBattery", {0.99f, 1.0}},
      Axis(205, std::vector<float>(40, -7.0f)),
      Buttons(1, 1),
      {"OnIpd", {1.0f}},
      {"OnProximity", {0.0f, 0.0}},
      Buttons(1, 1),
      {"OnIpd", {1.0f}},
      {"OnProximity", {0.0f, 1.0}},
      {"OnVsyncToPhotons", {static_cast<float>(12000 * 1e-6)}},
      {"OnRawInput", {9, 8, 7}},
  };
  EXPECT_EQ(listener_.Take(), expected);
}

// The polling thread over the simulated tracked device's controller interface.
TEST(ControllerWholePath, VersionsAtOpenThenButtons) {
  hidsim::ScopedSimulator sim;
  hidsim::TrackedDeviceOptions options;
  options.product_id = 0x2012;
  options.serial = "PX-CTL1";
  options.imu_rate_hz = 0.0;
  // IMU and periodic buttons are off, so the controller sends reports only when its state changes.
  options.controller.button_rate_hz = 0.0;  // buttons only when they change
  auto model = std::make_shared<hidsim::TrackedDevice>(options);
  hidsim::AddDevice(model);
  AttachedHid_Refresh(false);

  DeviceClock clock;
  RecordingListener listener;
  std::unique_ptr<CVrControllerUsbThread> thread(CreateVrControllerThread(&clock, "PX-CTL1", 0));
  ASSERT_NE(thread, nullptr);
  // The listener is its own owner.
  thread->SetVrcCallback(&listener, &listener);
  // From here the polling thread opens the device and runs OnOpen and OnReport.
  UsbThread_Register(thread.get());
  uint32_t version = 0;
  // The versions appear once OnOpen has run on the polling thread.
  ASSERT_TRUE(hidsim::WaitUntil([&] { return thread->GetPeripheralMcuVersion(&version); }, 5.0));
  EXPECT_EQ(version, options.controller.peripheral_version);
  EXPECT_TRUE(thread->GetVrcVersion(&version));
  EXPECT_EQ(version, options.controller.vrc_version);
  EXPECT_TRUE(thread->GetRadioVersion(&version));
  EXPECT_EQ(version, options.controller.radio_version);

  hidsim::ControllerButtons state;
  // Bits 2 and 18 with trigger 128 (0.502) give touched bits 2 and 33 and pressed bits 2 and 32.
  state.word = Bit(2) | Bit(18);
  state.trigger = 128;
  state.joystick_y = 32767;
  model->SetControllerButtons(state);
  // Waits for the first OnButtons with a nonzero touched mask, up to 5 seconds.
  ASSERT_TRUE(listener.WaitFor(
      [](const Calls& calls) {
        for (const ListenerCall& call : calls) {
          if (call.name == "OnButtons" && call.args[0] != 0.0) return true;
        }
        return false;
      },
      5.0));
  bool seen = false;
  // Only the first nonzero OnButtons is checked. Earlier all-zero ones are skipped.
  for (const ListenerCall& call : listener.Named("OnButtons")) {
    if (call.args[0] == 0.0) continue;
    EXPECT_EQ(call, Buttons(Bit(2) | Bit(33), Bit(2) | Bit(32)));
    seen = true;
    break;
  }
  EXPECT_TRUE(seen);

  // A command reaches the controller.
  EXPECT_TRUE(thread->TrackpadCalibrate());
  const std::vector<hidsim::ReceiverCommand> commands = model->ControllerCommands();
  ASSERT_FALSE(commands.empty());
  // Destroying the thread unregisters it, after which the simulator should see no open handles.
  thread.reset();  // unregisters
  EXPECT_TRUE(hidsim::WaitUntil([] { return hidsim::OpenHandleCount() == 0; }, 5.0));
}

}  // namespace vr_controller_usb_thread_test
}  // namespace corvan
