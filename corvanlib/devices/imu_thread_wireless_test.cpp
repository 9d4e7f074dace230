// Delivery of wireless frames by the IMU report thread: hand-built frames in, listener calls
// out.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/vrc_decode_tagged.h"
#include "corvanlib/devices/wireless_decoder_wv2.h"
#include "corvanlib/platform/host_clock.h"
#include "corvanlib/platform/thread_utils.h"
#include "testing/devices/wireless_frame_summary.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/support/listener_call_log.h"
#include "testing/support/message_capture.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace imu_thread_wireless_test {

using hidsim::Bytes;
using hidsim::Fn;

// A 29-byte slot: MSB byte, payload length, payload, zeros.
Bytes Slot(uint8_t msb, const Bytes& payload, int length = -1) {
  // The slot is built at payload size and then padded with zeros to kWirelessFrameSize; a given
  // length overrides the length byte, so a test can claim more bytes than the payload has.
  Bytes slot(2 + payload.size());
  slot[0] = msb;
  slot[1] = static_cast<uint8_t>(length >= 0 ? length : payload.size());
  std::copy(payload.begin(), payload.end(), slot.begin() + 2);
  slot.resize(kWirelessFrameSize, 0);
  return slot;
}

// Bit layout used by these tests: sensor from bit 27, time in bits 3 to 26, half-tick flag at bit
// 2, low bits 10.
uint32_t HitWord(uint32_t sensor, uint32_t time, bool half_tick) {
  return sensor << 27 | time << 3 | uint32_t{half_tick} << 2 | 2;
}
// Sync flag b at bit 27, flag a at bit 26, time from bit 2, and the low bits zero.
uint32_t SyncWord(uint32_t time, bool a, bool b) {
  return uint32_t{b} << 27 | uint32_t{a} << 26 | time << 2;
}
// The four bytes of w, low byte first.
Bytes Word(uint32_t w) {
  Bytes bytes;
  AppendLe(&bytes, w, 4);
  return bytes;
}

// The samples include both int16 extremes, and the expected imu lines show them unchanged.
const int16_t kRaw[6] = {100, -200, 300, 32767, -32768, 5};

// A simulated receiver (range modes 0 and 0) and IMU report threads on it, each with its own
// clock and every listener set to `log`.
class WirelessDeliveryTest : public ::testing::Test {
 protected:
  // A receiver on interface 0 that accepts every set-feature and answers report 1 with two zero
  // bytes; refreshing the attached-HID table lets threads open it by serial.
  void SetUp() override {
    hidsim::InterfaceSpec iface_spec;
    iface_spec.vendor_id = 0xC0DE;
    iface_spec.product_id = 0x2101;
    iface_spec.serial = L"RCV-W";
    iface_spec.interface_number = 0;
    path_ =
        hidsim::PathsOf(hidsim::AddDevice(std::vector<hidsim::InterfaceSpec>{iface_spec})).at(0);
    hidsim::SetSetFeatureHandler(path_, hidsim::kAnyReport, [](const Bytes&) { return true; });
    hidsim::SetGetFeatureHandler(path_, 1, [](uint8_t) {
      return std::optional<Bytes>(Bytes{0, 0});
    });
    AttachedHid_Refresh(false);
  }

  // A fresh thread whose range modes are fetched; listeners as given.
  std::unique_ptr<CPhotonarchIMUThread> NewThread(bool with_vrc = true) {
    // Each thread gets a fresh clock, owned here so that it outlives the thread holding a pointer
    // to it.
    clocks_.push_back(std::make_unique<DeviceClock>());
    auto thread = std::make_unique<CPhotonarchIMUThread>(clocks_.back().get(), "RCV-W", 1, 0, 0);
    EXPECT_TRUE(thread->device.Open(false));
    thread->SetCallback(this, &log_);
    if (with_vrc) thread->SetVrcCallback(this, &log_);
    thread->SetAuxEventCallback(this, &log_);
    thread->AddImuCallback(this, &log_);
    // One report carrying a one-byte frame runs the thread's first-report work here, and the logs
    // and journal are then cleared so that a test sees only its own calls.
    const Bytes report = JoinBytes({{0x23}, Slot(0, {0x00})});
    thread->OnReport(report.data(), static_cast<int32_t>(report.size()), HostClock_GetSeconds(),
                     false);
    log_.Take();
    messages_.Take();
    hidsim::ClearJournal();
    return thread;
  }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
  ListenerCallLog log_;
  std::vector<std::unique_ptr<DeviceClock>> clocks_;
  std::string path_;
};

// One frame handed straight to DispatchWirelessFrame, with the result expected from it and the
// listener calls expected in order.
struct Step {
  bool sectioned;  // decoder: the sectioned one, else the tagged one
  Bytes slot;
  bool imu;  // DispatchWirelessFrame's result
  std::vector<std::string> calls;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Times are ticks past 2^32, where a fresh clock puts the first counter values.
TEST_F(WirelessDeliveryTest, WorkedExamples) {
  const Bytes imu_block = ImuBlock(0x03, kRaw);
  const Bytes announce = {0x01, 0x40, 0x30, 1, 0};  // events and tagged inputs
  // Worked values: the imu tick 16909056 is 0x01020300; battery 0xB2 gives 178 & 0x7F = 50, so
  // 0.5, and bit 7 marks charging; analog byte 0x7B sets bits 0, 1, 3, 4, 5 and 6, which
  // AnalogButtonMask maps to bits 33, 32, 0, 2, 1 and 35, giving b00000007; joystick -32768 /
  // 32767 falls below -1 and is clamped to -1.
  const Case kCases[] = {
      {"imu sample; flags mark gyro x and y saturated",
       {{false,
         Slot(1, JoinBytes({{0x02, 0xE8}, imu_block})),
         true,
         {"imu 16909056 100 -200 300 32767 -32768 5 flags 24"}}}},
      {"optical hit re-based near the frame time",
       {{false,
         Slot(1, JoinBytes({{0x80}, OneHitSection(3, 10, 0x7F0000)})),
         false,
         {"optical 3 25100278 width 10"}}}},
      {"buttons, trigger and joystick, the joystick clamped",
       {{false,
         Slot(1, {0x00, 0xF7, 0x09, 0xFF, 0x00, 0x80, 0xFF, 0x7F}),
         false,
         {"buttons 200000001 200000001 0", "axis 100 1", "axis 101 -1 1"}}}},
      {"buttons byte bits 1 and 2: touched and pressed differ",
       {{false, Slot(1, {0x00, 0xF1, 0x06}), false, {"buttons 100000000 100000000 0"}}}},
      {"analog block: pad, two more axes, then the buttons it carries",
       {{false,
         Slot(1, {0x00, 0xF0, 9, 0x7B, 51, 102, 153, 204, 255, 0}),
         false,
         {"axis 102 0.8 0.2 0.4 0.6", "axis 104 1", "axis 105 0", "buttons b00000007 0 0"}},
        // The same analog mask again: no buttons call.
        {false,
         Slot(1, {0x00, 0xF0, 9, 0x7B, 51, 102, 153, 204, 255, 0}),
         false,
         {"axis 102 0.8 0.2 0.4 0.6", "axis 104 1", "axis 105 0"}},
        // Buttons keep the analog mask in the touched bits.
        {false, Slot(1, {0x00, 0xF1, 0x10}), false, {"buttons b00000007 4 0"}}}},
      {"battery: level and charging bit",
       {{false, Slot(1, {0x00, 0xE1, 0xB2}), false, {"battery 0.5 1"}},
        {false, Slot(1, {0x00, 0xE1, 0x64}), false, {"battery 1 0"}}}},
      {"version byte of the current protocol: the rest is delivered",
       {{false, Slot(1, {0x00, 0xE3, 0x32, 0x00}), false, {"battery 0.5 0"}}}},
      {"version byte of another protocol: nothing else is delivered",
       {{false, Slot(1, JoinBytes({{0x02, 0xE3, 0x32, 0x01, 0xE8}, imu_block})), false, {}}}},
      {"sectioned: handshake, announcement, then imu, demod and channel events",
       {{true, Slot(1, {0x01, 0xE2, 1}), false, {}},
        {true, Slot(1, announce), false, {}},
        {true,
         Slot(1, JoinBytes({{0x02, 0xD1},
                            imu_block,
                            {0x40, 7, 0x31},
                            Word(HitWord(17, 0x020310, true)),
                            {0x21},
                            Word(SyncWord(0x020320, true, false))})),
         true,
         {"imu 16909056 100 -200 300 32767 -32768 5 flags 24", "demod 16909056 7",
          "hit ch3 s17 16909072.5", "sync ch2 1 0 16909088"}}}},
      {"sectioned: raw input and tagged hits",
       {{true, Slot(1, {0x01, 0xE2, 1}), false, {}},
        {true, Slot(1, {0x01, 0x40, 0x30, 0, 1}), false, {}},
        {true,
         Slot(1, JoinBytes({{0x80, 0x32, 9, 8, 7}, OneHitSection(6, 4, 0x7F0000)})),
         false,
         {"optical 6 25100284 width 4", "raw 9 8 7"}}}},
      {"sectioned: demodulated pulses at the frame time",
       {{true, Slot(1, {0x01, 0xE2, 1}), false, {}},
        {true, Slot(1, announce), false, {}},
        {true, Slot(2, {0x05, 0x40, 0x40, 3}), false, {"demod 33882112 3"}}}},
  };
  // Each case gets a new thread and new decoders, so version and announcement state carry over
  // only between the steps of one case.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CPhotonarchIMUThread> thread = NewThread();
    CVrcDecodeTagged tagged;
    CWirelessDecoderWv2 sectioned;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const Step& step = c.steps[i];
      int64_t tick = 0;
      CWirelessDecoder* decoder = step.sectioned ? static_cast<CWirelessDecoder*>(&sectioned)
                                                 : static_cast<CWirelessDecoder*>(&tagged);
      // Calling DispatchWirelessFrame directly skips DecodeWirelessFrame's choice of decoder, so a
      // step picks its decoder itself.
      EXPECT_EQ(thread->DispatchWirelessFrame(decoder, step.slot.data(), &tick), step.imu);
      EXPECT_EQ(log_.Take(), step.calls);
    }
  }
}

// The tick returned is the full extended value, 2^32 + 0x01020300, while the log shows only the
// part past 2^32.
TEST_F(WirelessDeliveryTest, ImuFrameGivesItsTick) {
  std::unique_ptr<CPhotonarchIMUThread> thread = NewThread();
  CVrcDecodeTagged tagged;
  const Bytes slot = Slot(1, JoinBytes({{0x02, 0xE8}, ImuBlock(0x03, kRaw)}));
  int64_t tick = 0;
  ASSERT_TRUE(thread->DispatchWirelessFrame(&tagged, slot.data(), &tick));
  EXPECT_EQ(tick, (int64_t{1} << 32) + 0x01020300);
}

// Without a controller listener, DispatchWirelessFrame returns once the hits are delivered, so the
// input bytes produce no calls while the imu sample and the optical hit still do.
TEST_F(WirelessDeliveryTest, InputsWithoutAControllerListenerAreDropped) {
  std::unique_ptr<CPhotonarchIMUThread> thread = NewThread(/*with_vrc=*/false);
  CVrcDecodeTagged tagged;
  // Inputs, an IMU block and a hit in one frame.
  const Bytes slot = Slot(
      1, JoinBytes({{0x80, 0xF9, 0x09}, ImuBlock(0x03, kRaw), OneHitSection(3, 10, 0x7F0000)}));
  int64_t tick = 0;
  EXPECT_TRUE(thread->DispatchWirelessFrame(&tagged, slot.data(), &tick));
  EXPECT_EQ(log_.Take(),
            (std::vector<std::string>{"imu 25166592 100 -200 300 32767 -32768 5 flags 24",
                                      "optical 3 25100278 width 10"}));
}

// The first malformed frame sends a version request at once because none has been sent yet;
// exactly one set-feature goes out, and its leading bytes are checked.
TEST_F(WirelessDeliveryTest, MalformedFramesAreReportedAndAskForTheVersion) {
  std::unique_ptr<CPhotonarchIMUThread> thread = NewThread();
  CVrcDecodeTagged tagged;
  int64_t tick = 0;
  const Bytes second_tag = Slot(1, {0x00, 0xE1, 7, 0xE3});
  EXPECT_FALSE(thread->DispatchWirelessFrame(&tagged, second_tag.data(), &tick));
  EXPECT_TRUE(log_.Take().empty());
  // No request was sent yet, so the retry goes out at once: version 0 (no versioning).
  EXPECT_EQ(messages_.Take(),
            ": WARNING: Malformed wireless packet v0: MSB 1 len 4 { 0, 225, 7, 227, }\n"
            ": Retry protocol version request for 0\n");
  std::vector<Bytes> sent;
  for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kSetFeature, path_)) {
    sent.push_back(call.bytes);
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 6), (Bytes{255, 0x87, 3, 0, 0, 0}));

  // Within 5 s of that request, a malformed frame only warns.
  EXPECT_FALSE(thread->DispatchWirelessFrame(&tagged, second_tag.data(), &tick));
  EXPECT_EQ(messages_.Take(),
            ": WARNING: Malformed wireless packet v0: MSB 1 len 4 { 0, 225, 7, 227, }\n");
}

// The length byte says 28, but DescribeFrame lists only kMaxWirelessPayload bytes: 2 + 8 + 3 + 14
// = 27. Only a prefix is compared because a retry message may follow.
TEST_F(WirelessDeliveryTest, LengthAboveTheSlotIsMalformed) {
  std::unique_ptr<CPhotonarchIMUThread> thread = NewThread();
  CVrcDecodeTagged tagged;
  // 27 bytes of a valid frame, then a length byte that claims one more.
  Bytes payload = JoinBytes({{0x00, 0xF0}, Bytes(8, 1), {0x00, 0xE1, 0x10}});
  payload.resize(27, 0);
  const Bytes slot = Slot(1, payload, 28);
  int64_t tick = 0;
  EXPECT_FALSE(thread->DispatchWirelessFrame(&tagged, slot.data(), &tick));
  EXPECT_TRUE(log_.Take().empty());
  std::string expected = ": WARNING: Malformed wireless packet v0: MSB 1 len 28 { 0, 240, ";
  for (int i = 0; i < 8; ++i) expected += "1, ";
  expected += "0, 225, 16, ";
  for (int i = 0; i < 14; ++i) expected += "0, ";
  expected += "}\n";
  EXPECT_EQ(messages_.Take().substr(0, expected.size()), expected);
}

// The handshake frame makes the sectioned decoder report version 1, which differs from state 0, so
// the state switches and nothing from this frame is delivered.
TEST_F(WirelessDeliveryTest, VersionByteSwitchesTheProtocol) {
  std::unique_ptr<CPhotonarchIMUThread> thread = NewThread();
  CWirelessDecoderWv2 sectioned;
  int64_t tick = 0;
  const Bytes handshake = Slot(1, {0x01, 0xE2, 1});
  EXPECT_FALSE(thread->DispatchWirelessFrame(&sectioned, handshake.data(), &tick));
  EXPECT_EQ(messages_.Take(), ": Transition to protocol version 1\n");
  // Now the state is 1: the same frame changes nothing; a malformed one says v1.
  EXPECT_FALSE(thread->DispatchWirelessFrame(&sectioned, handshake.data(), &tick));
  EXPECT_EQ(messages_.Take(), "");
  // The warning now says v1, which shows that the state set by the handshake frame stayed in
  // place.
  const Bytes unannounced = Slot(1, {0x01, 0x00});
  EXPECT_FALSE(thread->DispatchWirelessFrame(&sectioned, unannounced.data(), &tick));
  EXPECT_EQ(messages_.Take().substr(0, 46), ": WARNING: Malformed wireless packet v1: MSB 1");
}

// Reports 0x23, 0x24 and 0x27 as the polling thread hands them over.
class WirelessReportTest : public WirelessDeliveryTest {
 protected:
  void Feed(CPhotonarchIMUThread* thread, const Bytes& report, double host_seconds) {
    thread->OnReport(report.data(), static_cast<int32_t>(report.size()), host_seconds, true);
  }
  const Bytes imu_slot_ = Slot(1, JoinBytes({{0x02, 0xE8}, ImuBlock(0x03, kRaw)}));
  const Bytes hit_slot_ = Slot(1, JoinBytes({{0x80}, OneHitSection(3, 10, 0x7F0000)}));
  // The extended tick of the ImuBlock(0x03, ...) sample, as checked by ImuFrameGivesItsTick.
  static constexpr int64_t kImuTick = (int64_t{1} << 32) + 0x01020300;
};

TEST_F(WirelessReportTest, OneFrameFeedsTheClockOffset) {
  std::unique_ptr<CPhotonarchIMUThread> thread = NewThread();
  Feed(thread.get(), JoinBytes({{0x23}, imu_slot_}), 100.0);
  EXPECT_EQ(log_.Take(),
            std::vector<std::string>{"imu 16909056 100 -200 300 32767 -32768 5 flags 24"});
  // Wireless frames arrive 4.4 ms after their time.
  EXPECT_DOUBLE_EQ(clocks_.back()->Offset(), 100.0 - 0.0044 - kImuTick * kSecondsPerTick);
}

// A 0x24 report carries two frames, and the tick of the later one that has an imu sample sets the
// offset; when only the first has one, its host time is taken 1.5 ms earlier.
TEST_F(WirelessReportTest, TwoFramesTakeTheNewerTick) {
  struct Case {
    const char* name;
    bool first_imu;
    bool second_imu;
    double offset_seconds;  // host time taken for the tick, before the 4.4 ms
  };
  const Case kCases[] = {
      {"second frame has the sample", false, true, 100.0},
      {"both have one: the second counts", true, true, 100.0},
      {"only the first: 1.5 ms older", true, false, 100.0 - 0.0015},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CPhotonarchIMUThread> thread = NewThread();
    const Bytes later_imu = Slot(1, JoinBytes({{0x02, 0xE8}, ImuBlock(0x04, kRaw)}));
    // The 0x04 block used in the second frame lies 0x100 ticks after the 0x03 one.
    const int64_t tick = c.second_imu ? kImuTick + 0x100 : kImuTick;
    Feed(thread.get(),
         JoinBytes(
             {{0x24}, c.first_imu ? imu_slot_ : hit_slot_, c.second_imu ? later_imu : hit_slot_}),
         100.0);
    // Each report yields two calls: two imu samples, or one imu sample and one optical hit.
    EXPECT_EQ(log_.Take().size(), 2u);
    EXPECT_DOUBLE_EQ(clocks_.back()->Offset(), c.offset_seconds - 0.0044 - tick * kSecondsPerTick);
  }
}

// With byte 30 left at zero the embedded frame is ignored; setting it to 1 delivers the same
// frame.
TEST_F(WirelessReportTest, TimedReportCarriesAFrameWhenMarked) {
  std::unique_ptr<CPhotonarchIMUThread> thread = NewThread();
  // Bytes 1..29 the frame, 30 the mark, 33.. the time words A, B, C: (A - B) * 48 + C.
  Bytes report = JoinBytes({{0x27}, imu_slot_, {0, 0, 0}});
  AppendLe(&report, 1000, 4);
  AppendLe(&report, 1000, 4);
  AppendLe(&report, 0x01020000, 4);
  report.resize(64, 0);
  Feed(thread.get(), report, 100.0);
  EXPECT_TRUE(log_.Take().empty());
  report[30] = 1;
  Feed(thread.get(), report, 100.0);
  EXPECT_EQ(log_.Take(),
            std::vector<std::string>{"imu 16909056 100 -200 300 32767 -32768 5 flags 24"});
}

// A receiver that supports protocol versioning: its info reply sets the thread awaiting the
// handshake.
class HandshakeTest : public WirelessDeliveryTest {
 protected:
  // Report 255 answers with this reply, and after QueryReceiverInfo the thread awaits the
  // handshake; messages then carry the serial PXR-11223344, where the plain fixture's carry none.
  std::unique_ptr<CPhotonarchIMUThread> AwaitingThread() {
    Bytes reply = {0x83, 10, 11, 0x44, 0x33, 0x22, 0x11, 2, 0x08, 0, 0, 0};
    reply.resize(62, 0);
    hidsim::SetGetFeatureHandler(path_, 255,
                                 [reply](uint8_t) { return std::optional<Bytes>(reply); });
    std::unique_ptr<CPhotonarchIMUThread> thread = NewThread();
    EXPECT_TRUE(thread->QueryReceiverInfo());
    messages_.Take();
    hidsim::ClearJournal();
    return thread;
  }
  // Counts set-features whose second byte is 0x87, the command byte seen in the version request
  // checked above.
  size_t VersionRequests() {
    size_t count = 0;
    for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kSetFeature, path_)) {
      count += call.bytes.size() > 2 && call.bytes[1] == 0x87;
    }
    return count;
  }
  // Waits in real time, polling every 5 ms, because the retry intervals are measured with
  // HostClock.
  static void WaitSeconds(double seconds) {
    const double until = HostClock_GetSeconds() + seconds;
    while (HostClock_GetSeconds() < until) Thread_Sleep(5);
  }
  int64_t tick_ = 0;
};

// QueryReceiverInfo already sent a request, so a frame within kHandshakeRetrySeconds (0.1 s) of it
// sends nothing, and a frame after 0.11 s sends one retry.
TEST_F(HandshakeTest, FramesWaitForTheReplyAndTheRequestIsRepeated) {
  std::unique_ptr<CPhotonarchIMUThread> thread = AwaitingThread();
  const Bytes imu_frame = Slot(1, JoinBytes({{0x02, 0xE8}, ImuBlock(0x03, kRaw)}));
  // Within 0.1 s of the request: dropped, nothing sent.
  EXPECT_FALSE(thread->DecodeWirelessFrame(imu_frame.data(), &tick_));
  EXPECT_EQ(VersionRequests(), 0u);
  WaitSeconds(0.11);
  EXPECT_FALSE(thread->DecodeWirelessFrame(imu_frame.data(), &tick_));
  EXPECT_EQ(VersionRequests(), 1u);
  EXPECT_EQ(messages_.Take(), "PXR-11223344: Retry protocol version request for 1\n");
  EXPECT_TRUE(log_.Take().empty());

  // The reply: {sequence, 0xE2, 1}. Sectioned frames follow.
  const Bytes reply = Slot(1, {0x05, 0xE2, 1});
  // Version 1 differs from the waiting state, so it is taken: the pending request is cancelled and
  // the request time is reset to zero.
  EXPECT_FALSE(thread->DecodeWirelessFrame(reply.data(), &tick_));
  EXPECT_EQ(messages_.Take(), "PXR-11223344: Transition to protocol version 1\n");
  const Bytes announce = Slot(1, {0x01, 0x40, 0x30, 1, 0});
  const Bytes sectioned_imu = Slot(1, JoinBytes({{0x02, 0x80}, ImuBlock(0x03, kRaw)}));
  EXPECT_FALSE(thread->DecodeWirelessFrame(announce.data(), &tick_));
  EXPECT_TRUE(thread->DecodeWirelessFrame(sectioned_imu.data(), &tick_));
  EXPECT_EQ(log_.Take(),
            std::vector<std::string>{"imu 16909056 100 -200 300 32767 -32768 5 flags 24"});
  // The request time was cleared: a malformed frame asks again at once.
  const Bytes all_sections = Slot(1, {0x01, 0x70});
  EXPECT_FALSE(thread->DecodeWirelessFrame(all_sections.data(), &tick_));
  EXPECT_EQ(VersionRequests(), 2u);
}

// While the thread awaits the handshake, a reply naming version 0 (tagged) prints nothing, and
// tagged frames then decode.
TEST_F(HandshakeTest, FallingBackToTaggedFramesIsQuiet) {
  std::unique_ptr<CPhotonarchIMUThread> thread = AwaitingThread();
  const Bytes reply = Slot(1, {0x05, 0xE2, 0});
  EXPECT_FALSE(thread->DecodeWirelessFrame(reply.data(), &tick_));
  EXPECT_EQ(messages_.Take(), "");
  const Bytes imu_frame = Slot(1, JoinBytes({{0x02, 0xE8}, ImuBlock(0x03, kRaw)}));
  EXPECT_TRUE(thread->DecodeWirelessFrame(imu_frame.data(), &tick_));
}

// A reply naming 2, the value of the waiting state itself, is not taken; the code falls through to
// the retry, which is due after 0.11 s.
TEST_F(HandshakeTest, AReplyNamingTheWaitingStateChangesNothing) {
  std::unique_ptr<CPhotonarchIMUThread> thread = AwaitingThread();
  const Bytes reply = Slot(1, {0x05, 0xE2, 2});
  WaitSeconds(0.11);
  EXPECT_FALSE(thread->DecodeWirelessFrame(reply.data(), &tick_));
  EXPECT_EQ(messages_.Take(), "PXR-11223344: Retry protocol version request for 1\n");
  // Any other version is taken, and leaves the thread waiting.
  const Bytes odd = Slot(1, {0x05, 0xE2, 7});
  // Version 7 is neither the tagged nor the sectioned value, so DecodeWirelessFrame keeps treating
  // frames as awaiting the handshake and drops the imu frame.
  EXPECT_FALSE(thread->DecodeWirelessFrame(odd.data(), &tick_));
  EXPECT_EQ(messages_.Take(), "PXR-11223344: Transition to protocol version 7\n");
  const Bytes imu_frame = Slot(1, JoinBytes({{0x02, 0xE8}, ImuBlock(0x03, kRaw)}));
  EXPECT_FALSE(thread->DecodeWirelessFrame(imu_frame.data(), &tick_));
}

// A refused request is not retried in one go: each report the receiver sends brings at most
// one more attempt, until 100 attempts or 0.1 s have passed; then it is given up, and asked
// anew when the handshake is still awaited.
TEST_F(HandshakeTest, ARefusedRequestMakesOneAttemptPerReport) {
  // Set-features on report 255 now fail for the version command only, so each request is refused.
  std::unique_ptr<CPhotonarchIMUThread> thread = AwaitingThread();
  hidsim::SetSetFeatureHandler(
      path_, 255, [](const Bytes& sent) { return sent.size() < 2 || sent[1] != 0x87; });
  const Bytes report =
      JoinBytes({{0x23}, Slot(1, JoinBytes({{0x02, 0xE8}, ImuBlock(0x03, kRaw)}))});
  std::string text;
  size_t attempts = 0;
  bool one_at_a_time = true;
  // Feeds one report per poll until the message appears; one_at_a_time turns false if any single
  // report raised the request count by more than one.
  const auto feed_until = [&](const std::string& message) {
    return WaitUntil(
        [&] {
          thread->OnReport(report.data(), static_cast<int32_t>(report.size()),
                           HostClock_GetSeconds(), true);
          const size_t now = VersionRequests();
          one_at_a_time = one_at_a_time && now <= attempts + 1;
          attempts = now;
          text += messages_.Take();
          return text.find(message) != std::string::npos;
        },
        10.0);
  };
  // The give-up warning arrives after more than one attempt and no more than 100.
  ASSERT_TRUE(feed_until("PXR-11223344: Warning, can't request wireless protocol version\n"));
  EXPECT_TRUE(one_at_a_time);
  EXPECT_GT(attempts, 1u);
  EXPECT_LE(attempts, 100u);
  EXPECT_EQ(text,
            "PXR-11223344: Retry protocol version request for 1\n"
            "PXR-11223344: Warning, can't request wireless protocol version\n");

  // The handshake is still awaited: another request follows, one attempt at a time again.
  const size_t first_request = attempts;
  text.clear();
  ASSERT_TRUE(feed_until("PXR-11223344: Retry protocol version request for 1\n"));
  EXPECT_GT(attempts, first_request);
  EXPECT_TRUE(one_at_a_time);
  EXPECT_TRUE(log_.Take().empty());  // frames wait for the handshake
}

}  // namespace imu_thread_wireless_test
}  // namespace corvan
