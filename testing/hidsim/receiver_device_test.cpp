/*
 * Tests drive a simulated wireless receiver through the hidapi calls a host would make, and check
 * what comes back: command replies, stalls, input frames and host-side state. The ReceiverTest
 * fixture adds a ReceiverDevice to a ScopedSimulator and opens its first path. Command and Reply
 * form the set-then-get pair on feature report 255, and Read takes one input report. Frames and
 * link changes are pushed into the device object directly and then read back through hidapi. The
 * last test builds the device from scene JSON instead.
 */
#include "testing/hidsim/receiver_device.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/scene.h"

namespace hidsim {
namespace receiver_device_test {

class ReceiverTest : public ::testing::Test {
 protected:
  // Open can be called again after hid_close(dev_); it replaces both the device and the handle, so
  // a test can reopen with other options.
  void Open(ReceiverOptions options) {
    device_ = std::make_shared<ReceiverDevice>(std::move(options));
    dev_ = hid_open_path(PathsOf(AddDevice(device_))[0].c_str());
    ASSERT_NE(dev_, nullptr);
  }
  void TearDown() override {
    if (dev_ != nullptr) hid_close(dev_);
  }

  // Sends command `code` with `payload` as the host does (63 bytes after the id).
  int Command(uint8_t code, const Bytes& payload) {
    // Payload must fit the 61 bytes after the id, code and length; the rest stays zero, as the
    // header requires.
    Bytes report(64, 0);
    report[0] = 255;
    report[1] = code;
    report[2] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), report.begin() + 3);
    return hid_send_feature_report(dev_, report.data(), report.size());
  }
  int Reply(Bytes* data) {
    // The first byte selects report 255; on success the id comes back too, so 62 returned bytes
    // mean 61 data bytes after stripping it.
    unsigned char buffer[65] = {255};
    const int count = hid_get_feature_report(dev_, buffer, sizeof(buffer));
    if (count > 1) data->assign(buffer + 1, buffer + count);
    return count;
  }
  // An empty result means nothing arrived within the timeout or the read failed.
  Bytes Read(int timeout_ms = 200) {
    unsigned char buffer[64];
    const int count = hid_read_timeout(dev_, buffer, sizeof(buffer), timeout_ms);
    return count > 0 ? Bytes(buffer, buffer + count) : Bytes();
  }
  // With no synthetic IMU stream, the only input reports are the ones a test feeds.
  static ReceiverOptions Quiet() {
    ReceiverOptions options;
    options.imu_rate_hz = 0;
    return options;
  }

  ScopedSimulator sim_;
  std::shared_ptr<ReceiverDevice> device_;
  hid_device* dev_ = nullptr;
};

TEST_F(ReceiverTest, InfoReplyListsVersionsAndTheLinkedSerial) {
  ReceiverOptions options = Quiet();
  options.vrc_version = 0x01020304;
  options.linked_serial = 0xCAFE0001;
  Open(options);
  ASSERT_EQ(Command(0x83, {}), 64);
  Bytes reply;
  // The entries are {type, little-endian uint32}: 0x01020304 shows up as 04 03 02 01, and
  // 0xCAFE0001 as 01 00 FE CA. The length 25 is five entries of 5 bytes.
  ASSERT_EQ(Reply(&reply), 62);
  // {type, uint32}: versioning (bit 3), VRC, radio 1520000000, peripheral 1510000000, serial.
  const Bytes expected = {0x83, 25,   2,    8,    0,    0,    0,    4,    0x04,
                          0x03, 0x02, 0x01, 5,    0x00, 0x5C, 0x99, 0x5A, 13,
                          0x80, 0xC5, 0x00, 0x5A, 11,   0x01, 0x00, 0xFE, 0xCA};
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + expected.size()), expected);

  ReceiverOptions own = Quiet();
  own.linked_serial.reset();
  own.versioning_supported = false;
  hid_close(dev_);
  Open(own);
  ASSERT_EQ(Command(0x83, {}), 64);
  ASSERT_EQ(Reply(&reply), 62);
  // With versioning off, the first entry keeps type 2 but its value is zero.
  EXPECT_EQ(Bytes(reply.begin() + 2, reply.begin() + 7), (Bytes{2, 0, 0, 0, 0}));
  // The fifth entry starts at byte 22; with no linked serial it is type 0 with a zero value.
  EXPECT_EQ(Bytes(reply.begin() + 22, reply.begin() + 27), (Bytes{0, 0, 0, 0, 0}));
}

TEST_F(ReceiverTest, SettingsAreKeptAndQueried) {
  Open(Quiet());
  // Each setting travels as {type, little-endian uint16}, and one command may carry several.
  ASSERT_EQ(Command(0x87, {1, 1, 0, 2, 1, 0}), 64);  // sync detection and sync on beam on
  ASSERT_EQ(Command(0x87, {3, 2, 0}), 64);
  ASSERT_EQ(Command(0x89, {}), 64);
  Bytes reply;
  ASSERT_EQ(Reply(&reply), 62);
  // The 0x89 reply lists all four settings in type order, 12 bytes for 4 entries of 3. Protocol
  // version 0 stays unset.
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 14),
            (Bytes{0x89, 12, 0, 0, 0, 1, 1, 0, 2, 1, 0, 3, 2, 0}));
  EXPECT_EQ(device_->HostState().settings, (std::array<int, 4>{0, 1, 1, 2}));
}

TEST_F(ReceiverTest, KeepaliveStampLinkCheckAndUnknownCommands) {
  ReceiverOptions options = Quiet();
  options.keepalive_stamp = 1552517301;  // 0x5C8988B5
  Open(options);
  ASSERT_EQ(Command(0xA1, {}), 64);
  Bytes reply;
  ASSERT_EQ(Reply(&reply), 62);
  // The stamp is big-endian, unlike the little-endian info and settings values.
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 6), (Bytes{0xA1, 4, 0x5C, 0x89, 0x88, 0xB5}));
  // hidapi returns -1 for a stalled set.
  EXPECT_EQ(Command(0x8C, {}), -1);  // a live link refuses the check
  device_->DisconnectLink();
  EXPECT_EQ(Command(0x8C, {}), 64);
  EXPECT_EQ(Command(0x96, Bytes(16, 0x5A)), 64);
  EXPECT_EQ(Command(0x42, {}), -1);
  Bytes overlong(64, 0);
  overlong[0] = 255;
  overlong[1] = 0xA7;
  overlong[2] = 62;
  // Length 62 claims more payload than the 61 bytes after the code and length, so the command is
  // malformed.
  EXPECT_EQ(hid_send_feature_report(dev_, overlong.data(), overlong.size()), -1);
  const ReceiverHostState state = device_->HostState();
  EXPECT_EQ(state.keepalives, 1);
  // Both link checks count, the refused one and the taken one.
  EXPECT_EQ(state.link_checks, 2);
  ASSERT_EQ(state.commands.size(), 5u);
  // Index 3 is the 0x96 command after 0xA1 and the two 0x8C checks, with its payload kept whole.
  EXPECT_EQ(state.commands[3].payload, Bytes(16, 0x5A));
}

TEST_F(ReceiverTest, TaggedImuFramesCarryTheSample) {
  ReceiverOptions options = Quiet();
  options.accel_range = 1;
  Open(options);
  ImuSample sample;
  sample.accel = {0.0, 0.0, 9.80665};
  // Backdating the sample makes it due at once, so the next poll sends it.
  sample.tick = device_->TicksNow() - 1000;
  device_->FeedImuSample(sample);
  const Bytes report = Read();
  ASSERT_EQ(report.size(), 64u);
  const auto tick = static_cast<uint32_t>(sample.tick);
  EXPECT_EQ(
      Bytes(report.begin(), report.begin() + 5),
      (Bytes{0x23, static_cast<uint8_t>(tick >> 24), 15, static_cast<uint8_t>(tick >> 16), 0xE8}));
  EXPECT_EQ(report[5], static_cast<uint8_t>(tick >> 8));
  EXPECT_EQ(report[10] | report[11] << 8, 8192);  // accel z, 1 g at +-4 g
}

TEST_F(ReceiverTest, ProtocolHandshakeSwitchesToSectionedFrames) {
  Open(Quiet());
  ASSERT_EQ(Command(0x87, {0, 1, 0}), 64);
  const Bytes handshake = Read();
  ASSERT_FALSE(handshake.empty());
  EXPECT_EQ(handshake[0], 0x23);
  // The handshake frame holds 3 bytes: sequence, 0xE2 and the version.
  EXPECT_EQ(handshake[2], 3);
  EXPECT_EQ(Bytes(handshake.begin() + 4, handshake.begin() + 6), (Bytes{0xE2, 1}));
  EXPECT_EQ(device_->HostState().protocol_version, 1);

  ImuSample sample;
  sample.tick = device_->TicksNow() - 1000;
  device_->FeedImuSample(sample);
  const Bytes first = Read();
  ASSERT_FALSE(first.empty());
  // IMU block and a status section announcing optical mode 0 and input mode 0.
  EXPECT_EQ(first[2], 2 + 13 + 3);
  EXPECT_EQ(first[4], 0xC0);
  EXPECT_EQ(Bytes(first.begin() + 18, first.begin() + 21), (Bytes{0x30, 0, 0}));
  sample.tick += 48000;
  device_->FeedImuSample(sample);
  const Bytes second = Read();
  // The next frame, far short of the 500-frame repeat, carries no status section.
  EXPECT_EQ(second[2], 15);  // announced once
  EXPECT_EQ(second[4], 0x80);
}

TEST_F(ReceiverTest, NoHandshakeWithoutVersioning) {
  ReceiverOptions options = Quiet();
  options.versioning_supported = false;
  Open(options);
  ASSERT_EQ(Command(0x87, {0, 1, 0}), 64);
  // A short timeout is enough here, since a handshake would already be queued.
  EXPECT_TRUE(Read(20).empty());
  EXPECT_EQ(device_->HostState().protocol_version, 0);
}

TEST_F(ReceiverTest, SyncOnBeamSendsChannelEventsInSectionedFrames) {
  Open(Quiet());
  // Protocol version 1 with sync on beam puts the optical section in mode 1, which carries channel
  // events and no hits.
  ASSERT_EQ(Command(0x87, {0, 1, 0, 2, 1, 0}), 64);
  ASSERT_FALSE(Read().empty());  // the handshake
  WirelessPacket packet;
  packet.tick = device_->TicksNow() - 100;
  packet.events = {StreamItem::Channel(3), StreamItem::Sync(0x111111, true, true)};
  packet.hits = {{2, static_cast<uint32_t>(packet.tick - 5000), 300}};  // dropped in this mode
  packet.battery = 0x80 | 42;
  device_->FeedPacket(packet);
  const Bytes report = Read();
  ASSERT_FALSE(report.empty());
  // Channel 3 sits in the top bits and the sync value is shifted up by two; the word is then
  // checked little-endian.
  const uint32_t word = 3u << 26 | 0x111111u << 2;
  EXPECT_EQ(Bytes(report.begin() + 2, report.begin() + 15),
            (Bytes{11, static_cast<uint8_t>(packet.tick >> 16), 0x53, 0xB0, 0xAA, 1, 0, 0x31,
                   static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                   static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24), 0}));
}

TEST_F(ReceiverTest, BigPacketsSplitAndTaggedHitsTravel) {
  Open(Quiet());
  WirelessPacket packet;
  ImuSample imu;
  imu.tick = device_->TicksNow() - 100;
  packet.imu = imu;
  packet.tick = imu.tick;
  for (uint8_t i = 0; i < 6; ++i) {
    packet.hits.push_back({i, static_cast<uint32_t>(imu.tick - 100000 + 1000 * i), 500});
  }
  device_->FeedPacket(packet);
  std::vector<Bytes> reports;
  // The first read waits 200 ms and the rest 20 ms, so the loop stops once the split frames run
  // out.
  for (Bytes report = Read(); !report.empty(); report = Read(20)) reports.push_back(report);
  // Six separate hits take 6 front bytes, 11 two-byte gaps of 500 ticks and the base: too
  // much beside the IMU block. So the IMU frame, then five hits (27 bytes), then one.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0][2], 15);
  EXPECT_EQ(reports[0][4], 0xE8);
  EXPECT_EQ(reports[1][2], 27);
  EXPECT_EQ(reports[1][4], 4 << 3);  // the newest falling edge of the five first
  EXPECT_EQ(reports[2][2], 7);
  EXPECT_EQ(reports[2][4], 5 << 3);
  // Zero drops shows the hits were split over frames rather than lost.
  EXPECT_EQ(device_->HostState().dropped_packets, 0);
}

TEST_F(ReceiverTest, ReportIdsPairFramesAndStampTime) {
  ReceiverOptions options = Quiet();
  options.frame_report_id = 0x27;
  Open(options);
  const int64_t tick = device_->TicksNow() - 10;
  device_->FeedTimeReport(tick);
  const Bytes report = Read();
  ASSERT_EQ(report[0], 0x27);
  // Byte 30 must be zero.
  EXPECT_EQ(report[30], 0);
  const auto word = [&](size_t at) {
    return report[at] | report[at + 1] << 8 | report[at + 2] << 16 | uint32_t{report[at + 3]} << 24;
  };
  // word(33) is the A word and word(37) the B word; the third word completes the tick.
  EXPECT_EQ((word(33) - word(37)) * 48 + word(41), static_cast<uint32_t>(tick));
  // B starts at 0xFFFFF000, so A wraps below it; unsigned subtraction still gives the right
  // difference.
  EXPECT_LT(word(33), word(37));  // the microsecond counter wrapped

  hid_close(dev_);
  options.frame_report_id = 0x24;
  Open(options);
  for (int i = 0; i < 3; ++i) {
    ImuSample sample;
    // All three samples are already due, so one poll sees them together: two fill the 0x24 pair
    // and the third goes out alone.
    sample.tick = device_->TicksNow() - 10000 + i;
    device_->FeedImuSample(sample);
  }
  const Bytes pair = Read();
  const Bytes single = Read();
  EXPECT_EQ(pair[0], 0x24);
  // The second slot begins at byte 30, so its length byte is at 31. That mirrors byte 2 in the
  // first slot.
  EXPECT_EQ(pair[31], 15);
  EXPECT_EQ(single[0], 0x23);
}

TEST_F(ReceiverTest, DisconnectStopsFramesUntilReconnect) {
  ReceiverOptions options = Quiet();
  options.imu_rate_hz = 1000;
  Open(options);
  ASSERT_EQ(Command(0x87, {0, 1, 0}), 64);
  ASSERT_FALSE(Read().empty());
  device_->DisconnectLink();
  Bytes report = Read();
  while (!report.empty() && report[0] != 0x26) report = Read();
  ASSERT_EQ(Bytes(report.begin(), report.begin() + 2), (Bytes{0x26, 1}));
  EXPECT_TRUE(Read(20).empty());
  device_->ReconnectLink();
  report = Read();
  ASSERT_EQ(report[0], 0x23);
  // The device came back in protocol version 0, so its frames use the tagged form even though the
  // host had switched it to version 1.
  EXPECT_EQ(report[4], 0xE8);  // tagged again
}

TEST_F(ReceiverTest, TheLinkedDevicesConfigurationTravelsThroughTheReceiver) {
  ReceiverOptions options = Quiet();
  options.linked_config_json = "{\"device_class\":\"controller\"}";
  Open(options);
  unsigned char buffer[65] = {16};
  ASSERT_EQ(hid_get_feature_report(dev_, buffer, sizeof(buffer)), 64);
  // Report 16 gives the stored size as a big-endian 16-bit count.
  const size_t size = buffer[1] << 8 | buffer[2];
  Bytes compressed;
  for (;;) {
    buffer[0] = 17;
    ASSERT_EQ(hid_get_feature_report(dev_, buffer, sizeof(buffer)), 64);
    // Each report 17 chunk holds its byte count at byte 1; a zero count ends the transfer.
    if (buffer[1] == 0) break;
    compressed.insert(compressed.end(), buffer + 2, buffer + 2 + buffer[1]);
  }
  EXPECT_EQ(compressed.size(), size);
  EXPECT_EQ(InflateConfig(compressed), options.linked_config_json);

  const Bytes upload = CompressConfig("{\"changed\":true}");
  // The announce puts the size big-endian after the id, so an upload under 256 bytes has a zero
  // high byte.
  const Bytes announce = {16, 0, static_cast<uint8_t>(upload.size())};
  ASSERT_EQ(hid_send_feature_report(dev_, announce.data(), announce.size()), 3);
  Bytes chunk = {17, static_cast<uint8_t>(upload.size())};
  chunk.insert(chunk.end(), upload.begin(), upload.end());
  chunk.resize(64, 0);
  // One chunk holds the whole upload, after which the store inflates to the new text.
  ASSERT_EQ(hid_send_feature_report(dev_, chunk.data(), chunk.size()), 64);
  EXPECT_EQ(device_->LinkedConfigText(), "{\"changed\":true}");

  // Without a linked device there is nobody to ask.
  device_->DisconnectLink();
  buffer[0] = 16;
  // Once unlinked, reports 16 and 17 stall both ways.
  EXPECT_EQ(hid_get_feature_report(dev_, buffer, sizeof(buffer)), -1);
  EXPECT_EQ(hid_send_feature_report(dev_, announce.data(), announce.size()), -1);
}

TEST(ReceiverScene, LoadsAndRefusesBadMembers) {
  ScopedSimulator sim;
  std::string error;
  ASSERT_TRUE(LoadSceneText(R"({"devices": [{"model": "receiver", "product_id": "0x2102",
      "serial": "DGL-7F01-L1B", "linked_serial": null, "frame_report": "0x24"}]})",
                            &error))
      << error;
  hid_device_info* list = hid_enumerate(0xC0DE, 0x2102);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->serial_number, L"DGL-7F01-L1B");
  // The scene holds one device, so the enumeration has exactly one entry.
  EXPECT_EQ(list->next, nullptr);
  hid_free_enumeration(list);
  EXPECT_FALSE(
      LoadSceneText(R"({"devices": [{"model": "receiver", "product_id": "0x2000"}]})", &error));
  EXPECT_FALSE(
      LoadSceneText(R"({"devices": [{"model": "receiver", "frame_report": "0x25"}]})", &error));
}

}  // namespace receiver_device_test
}  // namespace hidsim
