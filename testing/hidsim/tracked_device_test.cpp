/*
 * Drives the simulated tracked device through hidapi the way a host would. Each test builds
 * options, registers the device through the fixture's Add, opens interfaces by their enumerated
 * paths, and checks feature reports, input reports and the host state the device records.
 * Interface 0 carries IMU reports and the settings and maintenance feature reports; interface 1
 * carries pulse, event-stream and sample-data reports. Samples, pulses and streams go in through
 * the TrackedDevice object and come out through reads once their ticks on the device clock are
 * due; many tests set imu_rate_hz to 0 so that only fed samples appear. The last test builds the
 * same model from scene JSON and checks that bad settings fail with an error.
 */
#include "testing/hidsim/tracked_device.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <thread>

#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/scene.h"
#include "testing/hidsim/user_data_builder.h"
#include "testing/support/wait_until.h"

namespace hidsim {
namespace tracked_device_test {

// Opens one interface for the length of a test.
class Handle {
 public:
  // dev_ stays null when the path cannot be opened; the destructor then closes nothing.
  explicit Handle(const std::string& path) : dev_(hid_open_path(path.c_str())) {}
  ~Handle() {
    if (dev_ != nullptr) hid_close(dev_);
  }
  hid_device* get() const { return dev_; }

  // One input report within `timeout_ms`; empty when none came.
  Bytes Read(int timeout_ms = 200) const {
    // 64 bytes covers the largest input report the tests read. The report ID comes back as byte 0,
    // which is why tests check report[0] for it. A timeout (0) and an error (-1) both give an
    // empty result.
    unsigned char buffer[64];
    const int count = hid_read_timeout(dev_, buffer, sizeof(buffer), timeout_ms);
    return count > 0 ? Bytes(buffer, buffer + count) : Bytes();
  }
  int GetFeature(uint8_t id, Bytes* data) const {
    // hidapi takes the report ID in the first byte, so the buffer holds the ID plus up to 64 data
    // bytes. The returned count includes the ID: report 1 returning 3 means two data bytes.
    unsigned char buffer[65] = {id};
    const int count = hid_get_feature_report(dev_, buffer, sizeof(buffer));
    // A count of 1 (ID only) or -1 leaves data as it was, so callers check the count before
    // reading data.
    if (count > 1) data->assign(buffer + 1, buffer + count);
    return count;
  }
  int SetFeature(const Bytes& report) const {
    // The report's first byte is its ID; the result is the number of bytes taken, or -1 when the
    // device refuses the report.
    return hid_send_feature_report(dev_, report.data(), report.size());
  }

 private:
  hid_device* dev_;
};

// IMU input reports hold three 17-byte slots from byte 1, so they fill bytes 1..51, and each slot
// keeps a little-endian 32-bit tick at offset 12. For example, slot 2's tick is bytes 47..50.
uint32_t SlotTick(const Bytes& report, int slot) {
  const size_t at = 1 + 17 * slot + 12;
  // The top byte is widened first: shifted as a promoted int, a byte of 0x80 or more would
  // overflow into the sign bit.
  return report[at] | report[at + 1] << 8 | report[at + 2] << 16 | uint32_t{report[at + 3]} << 24;
}

// Values within a slot are little-endian int16 at 2 * value; value 2 is the accel z the tests
// check and value 3 is gyro x. For example, slot 0 value 2 reads bytes 5..6.
int16_t SlotValue(const Bytes& report, int slot, int value) {
  const size_t at = 1 + 17 * slot + 2 * value;
  return static_cast<int16_t>(report[at] | report[at + 1] << 8);
}

class TrackedDeviceTest : public ::testing::Test {
 protected:
  // Each call replaces device_ and paths_. Tests index paths_[0] as the IMU interface and
  // paths_[1] as the optical one.
  void Add(TrackedDeviceOptions options) {
    device_ = std::make_shared<TrackedDevice>(std::move(options));
    paths_ = PathsOf(AddDevice(device_));
  }

  // Declared first, so it is destroyed last, after the device and paths.
  ScopedSimulator sim_;
  std::shared_ptr<TrackedDevice> device_;
  std::vector<std::string> paths_;
};

TEST_F(TrackedDeviceTest, ProductsEnumerateTheirInterfaces) {
  struct Case {
    uint16_t product;
    size_t interfaces;
  };
  for (const Case& c :
       {Case{0x2000, 2}, Case{0x2012, 3}, Case{0x2022, 3}, Case{0x2150, 3}, Case{0x2300, 3}}) {
    SCOPED_TRACE(c.product);
    // Each case counts only its own product's entries, so the simulator starts empty for it.
    Reset();
    TrackedDeviceOptions options;
    options.product_id = c.product;
    options.serial = "PX-ABCD";
    Add(options);
    hid_device_info* list = hid_enumerate(0xC0DE, c.product);
    size_t count = 0;
    // The running count doubles as the expected interface number, so entries must come back in
    // interface order starting at 0.
    for (hid_device_info* entry = list; entry != nullptr; entry = entry->next, ++count) {
      EXPECT_EQ(entry->interface_number, static_cast<int>(count));
      EXPECT_STREQ(entry->serial_number, L"PX-ABCD");
    }
    hid_free_enumeration(list);
    EXPECT_EQ(count, c.interfaces);
  }
  TrackedDeviceOptions receiver;
  receiver.product_id = 0x2101;
  // Product 0x2101 is refused at construction, before anything is registered.
  EXPECT_THROW(TrackedDevice{receiver}, std::invalid_argument);
}

TEST_F(TrackedDeviceTest, ServesRangeModesAndVersionBlock) {
  TrackedDeviceOptions options;
  options.accel_range = 1;
  options.gyro_range = 3;
  options.version.firmware_version = 0x01020304;
  options.version.text_a = "AB";
  options.version.bootloader_version = 0x11223344;
  Add(options);
  Handle imu(paths_[0]);
  Bytes data;
  // Three bytes are the ID plus two ranges, the gyro range 3 and then the accel range 1.
  EXPECT_EQ(imu.GetFeature(1, &data), 3);
  EXPECT_EQ(data, (Bytes{3, 1}));  // gyro first
  // 64 is the ID plus the whole 63-byte version block.
  ASSERT_EQ(imu.GetFeature(19, &data), 64);
  // The firmware version is little-endian at block offset 0. text_a at offset 8 is followed by NUL
  // padding, and the bootloader version sits at 52..55.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), (Bytes{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(Bytes(data.begin() + 8, data.begin() + 11), (Bytes{'A', 'B', 0}));
  EXPECT_EQ(Bytes(data.begin() + 52, data.begin() + 56), (Bytes{0x44, 0x33, 0x22, 0x11}));
  // 53 is the ID plus the first 52 block bytes. Byte 0 still starts the firmware version.
  ASSERT_EQ(imu.GetFeature(5, &data), 53);  // report 5 stops before the bootloader version
  EXPECT_EQ(data[0], 0x04);

  Handle optical(paths_[1]);
  // -1 means the optical interface refuses report 1 outright.
  EXPECT_EQ(optical.GetFeature(1, &data), -1);  // the IMU interface's reports only
}

TEST_F(TrackedDeviceTest, OlderFirmwareHasNoReport19) {
  TrackedDeviceOptions options;
  options.has_version_report_19 = false;
  Add(options);
  Handle imu(paths_[0]);
  Bytes data;
  // Without report 19 the device refuses it outright, while report 5 still serves its 52 bytes.
  EXPECT_EQ(imu.GetFeature(19, &data), -1);
  EXPECT_EQ(imu.GetFeature(5, &data), 53);
}

TEST_F(TrackedDeviceTest, RecordsKeepalivesAndSettings) {
  Add({});
  Handle imu(paths_[0]);
  // The first byte of the all-zero report is 0, so the IMU interface rejects it.
  EXPECT_EQ(imu.SetFeature(Bytes(53, 0)), -1);  // report 0 belongs to controllers
  Bytes keepalive(53, 0);
  // A 53-byte report 5 counts as one keepalive in HostState.
  keepalive[0] = 5;
  EXPECT_EQ(imu.SetFeature(keepalive), 53);
  // The second byte of reports 4 and 7 is recorded as sync_mode_byte and report7_byte. Report 12
  // is stored and reads back, and each report 6 appends its byte to pairing_requests.
  EXPECT_EQ(imu.SetFeature({4, 3, 0, 0, 0}), 5);
  EXPECT_EQ(imu.SetFeature({7, 3, 0, 0, 0}), 5);
  EXPECT_EQ(imu.SetFeature({12, 4}), 2);
  EXPECT_EQ(imu.SetFeature({6, 1}), 2);
  Bytes data;
  EXPECT_EQ(imu.GetFeature(12, &data), 2);
  EXPECT_EQ(data, Bytes{4});
  const TrackedDeviceHostState state = device_->HostState();
  EXPECT_EQ(state.keepalives, 1);
  EXPECT_EQ(state.sync_mode_byte, 3);
  EXPECT_EQ(state.report7_byte, 3);
  EXPECT_EQ(state.pairing_requests, std::vector<int>{1});
}

TEST_F(TrackedDeviceTest, FedSamplesRotateThroughTheRing) {
  TrackedDeviceOptions options;
  // Rate 0 stops the synthetic stream, so only the four fed samples come out.
  options.imu_rate_hz = 0;
  options.accel_range = 1;
  options.gyro_range = 3;
  Add(options);
  Handle imu(paths_[0]);
  // Ticks 10000 in the past make all four samples due at once.
  const int64_t base = device_->TicksNow() - 10000;  // already due
  for (int i = 0; i < 4; ++i) {
    ImuSample sample;
    sample.accel = {0.0, 0.0, 9.80665};
    // The gyro is scaled so that the raw value is i * 100; the fourth sample reads 300.
    sample.gyro = {i * 100 * GyroScale(3), 0.0, 0.0};
    sample.tick = base + i * 1000;
    device_->FeedImuSample(sample);
  }
  std::vector<Bytes> reports;
  for (int i = 0; i < 4; ++i) reports.push_back(imu.Read());
  for (const Bytes& report : reports) {
    ASSERT_EQ(report.size(), 64u);
    EXPECT_EQ(report[0], 0x20);
    EXPECT_EQ(SlotValue(report, 0, 2), 8192);  // 1 g at +-4 g
  }
  const auto t = [&](int i) { return static_cast<uint32_t>(base + i * 1000); };
  // The first sample fills the ring; then each sample takes the next slot, wrapping.
  EXPECT_EQ(SlotTick(reports[0], 0), t(0));
  // Ring trace: sample 0 fills slots 0..2, sample 1 takes slot 1, sample 2 takes slot 2, and
  // sample 3 wraps to slot 0. So report 1 still shows t(0) in slot 2, and report 3 keeps t(1) in
  // slot 1.
  EXPECT_EQ(SlotTick(reports[0], 2), t(0));
  EXPECT_EQ(SlotTick(reports[1], 1), t(1));
  EXPECT_EQ(SlotTick(reports[1], 2), t(0));
  EXPECT_EQ(SlotTick(reports[2], 2), t(2));
  EXPECT_EQ(SlotTick(reports[3], 0), t(3));
  EXPECT_EQ(SlotTick(reports[3], 1), t(1));
  EXPECT_EQ(SlotValue(reports[3], 0, 3), 300);  // gyro x of the fourth sample
  // No fifth report: nothing else was fed and the stream is off.
  EXPECT_TRUE(imu.Read(0).empty());
}

TEST_F(TrackedDeviceTest, SyntheticStreamFollowsTheDeviceClock) {
  TrackedDeviceOptions options;
  options.start_ticks = 5 * kTicksPerSecond;
  options.imu_report_id = 0x2A;
  options.imu_rate_hz = 1000;
  Add(options);
  Handle imu(paths_[0]);
  // The first report only serves as the baseline for tick differences.
  Bytes previous = imu.Read();
  ASSERT_FALSE(previous.empty());
  for (int i = 0; i < 20; ++i) {
    const Bytes report = imu.Read();
    ASSERT_EQ(report[0], 0x2A);
    // The send tick follows the three slots at bytes 52..55.
    const uint32_t send_tick =
        report[52] | report[53] << 8 | report[54] << 16 | uint32_t{report[55]} << 24;
    const uint32_t previous_tick =
        previous[52] | previous[53] << 8 | previous[54] << 16 | uint32_t{previous[55]} << 24;
    // 48000 ticks per millisecond, since kTicksPerSecond is 48,000,000 here.
    EXPECT_EQ(send_tick - previous_tick, 48000u);  // one sample per millisecond
    EXPECT_GE(send_tick, 5u * 48000000u);
    EXPECT_LE(send_tick, static_cast<uint32_t>(device_->TicksNow()));
    // Bytes 56..57 hold the send tick in milliseconds, wrapped to 16 bits. For example, tick
    // 240,048,000 gives 5001.
    EXPECT_EQ(report[56] | report[57] << 8, static_cast<int>(send_tick / 48000 & 0xFFFF));
    EXPECT_EQ(SlotValue(report, 0, 2), 4096);  // 1 g at the default +-8 g
    previous = report;
  }
}

TEST_F(TrackedDeviceTest, PulsesGoOutOnceEndedInStartOrder) {
  TrackedDeviceOptions options;
  options.imu_rate_hz = 0;
  options.pulse_report_id = 0x25;
  Add(options);
  Handle optical(paths_[1]);
  const int64_t now = device_->TicksNow();
  // Starts fall by 10 ticks per sensor, so sensor 9 starts first and sensor 0 last. All ten have
  // ended by now.
  for (int i = 0; i < 10; ++i) device_->FeedPulse(i, now - 100000 + (9 - i) * 10, 500);
  device_->FeedPulse(20, now + 10 * kTicksPerSecond, 500);  // not ended yet
  const Bytes first = optical.Read();
  const Bytes second = optical.Read();
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(first[0], 0x25);
  // Report 0x25 packs 7-byte slots (sensor byte, 16-bit width, 32-bit start), so one report holds
  // nine pulses. These are sensors 9 down to 1, and slot 8 at byte 57 holds sensor 1.
  EXPECT_EQ(first[1], 9);  // the earliest start first
  EXPECT_EQ(first[1 + 7 * 8], 1);
  EXPECT_EQ(first[2] | first[3] << 8, 500);
  const uint32_t start = static_cast<uint32_t>(now - 100000);
  EXPECT_EQ(first[4] | first[5] << 8 | first[6] << 16 | uint32_t{first[7]} << 24, start);
  // The tenth pulse, sensor 0, opens the second report. The bytes of the empty slots read 0xFF.
  EXPECT_EQ(second[1], 0);
  EXPECT_EQ(second[1 + 7] | second[2 + 7] << 8, 0xFFFF);  // one pulse, eight empty slots
  // The pulse that has not ended stays queued.
  EXPECT_TRUE(optical.Read(0).empty());
}

TEST_F(TrackedDeviceTest, AuxPulsesAndPulsesWithoutWidth) {
  TrackedDeviceOptions options;
  options.imu_rate_hz = 0;
  Add(options);
  Handle optical(paths_[1]);
  const int64_t now = device_->TicksNow();
  device_->FeedAuxPulse(4, now - 2000);
  device_->FeedPulse(3, now - 1000, TrackedDevice::kNoWidthTicks);
  const Bytes report = optical.Read();
  // The default report 0x21 uses 8-byte slots at bytes 1, 9 and 17. The aux pulse, starting
  // earlier, comes first with 250 in its sensor byte and zero width.
  ASSERT_EQ(report[0], 0x21);
  EXPECT_EQ(report[1], 250);
  EXPECT_EQ(report[3] | report[4] << 8, 0);
  EXPECT_EQ(report[9], 3);
  // A pulse fed without a width reads 0xFFFF, and slot 2 shows an empty sensor byte of 255.
  EXPECT_EQ(report[11] | report[12] << 8, 0xFFFF);
  EXPECT_EQ(report[17], 255);
  // Passing 0xFFFF as a width directly is refused.
  EXPECT_THROW(device_->FeedPulse(3, now, 0xFFFF), std::invalid_argument);
}

TEST_F(TrackedDeviceTest, EventStreamsAndSampleDataWaitForTheirTick) {
  TrackedDeviceOptions options;
  options.imu_rate_hz = 0;
  Add(options);
  Handle optical(paths_[1]);
  const int64_t now = device_->TicksNow();
  // kTicksPerSecond / 50 puts the stream 20 ms ahead.
  const int64_t stream_tick = now + kTicksPerSecond / 50;
  device_->FeedEventStream({StreamItem::Channel(2), StreamItem::Sync(0x123456, true, false)},
                           stream_tick);
  // Sample data ticked 10 ticks in the past is due at once, so Read(0) already returns it as
  // report 0x27.
  device_->FeedSampleData({{5, 1, 7, 1, 1}}, 3, now - 10);
  const Bytes sample_data = optical.Read(0);
  ASSERT_FALSE(sample_data.empty());
  EXPECT_EQ(sample_data[0], 0x27);
  // The stream is 20 ms ahead: a read before its tick finds nothing. A loaded machine may pass
  // the tick before that read, so the device's clock, read around it, decides.
  const int64_t before_early_read = device_->TicksNow();
  Bytes stream = optical.Read(0);
  if (stream.empty()) {
    EXPECT_LT(before_early_read, stream_tick);
    stream = optical.Read(500);
  }
  EXPECT_GE(device_->TicksNow(), stream_tick);  // never before its tick
  ASSERT_EQ(stream.size(), 64u);
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 7),
            (Bytes{0x28, 5, 0x21, 0x58, 0xD1, 0x48, 0x04}));
}

TEST_F(TrackedDeviceTest, ConfigurationRoundTripsThroughReports16And17) {
  TrackedDeviceOptions options;
  options.imu_rate_hz = 0;
  options.serial = "PX-CFG";
  Add(options);
  Handle imu(paths_[0]);
  Bytes data;
  ASSERT_EQ(imu.GetFeature(16, &data), 64);
  // Report 16 gives the compressed size high byte first.
  const size_t size = data[0] << 8 | data[1];
  Bytes compressed;
  for (;;) {
    ASSERT_EQ(imu.GetFeature(17, &data), 64);
    // Each report 17 carries a length byte and then that many bytes; a zero length ends the
    // download.
    if (data[0] == 0) break;
    compressed.insert(compressed.end(), data.begin() + 1, data.begin() + 1 + data[0]);
  }
  EXPECT_EQ(compressed.size(), size);
  const std::optional<std::string> text = InflateConfig(compressed);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"device_serial_number\":\"PX-CFG\""), std::string::npos);

  const Bytes upload = CompressConfig("{\"changed\":true}");
  // The size goes high byte first, so one byte carries it only while the upload stays under 256
  // bytes. A single chunk then holds it all.
  ASSERT_EQ(imu.SetFeature({16, 0, static_cast<uint8_t>(upload.size())}), 3);
  Bytes chunk = {17, static_cast<uint8_t>(upload.size())};
  chunk.insert(chunk.end(), upload.begin(), upload.end());
  chunk.resize(64, 0);
  ASSERT_EQ(imu.SetFeature(chunk), 64);
  EXPECT_EQ(device_->ConfigText(), "{\"changed\":true}");
  EXPECT_EQ(device_->HostState().config_uploads, 1);

  device_->ClearConfig();
  ASSERT_EQ(imu.GetFeature(16, &data), 64);
  // After ClearConfig the size reads 0xFFFF.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 2), (Bytes{0xFF, 0xFF}));
}

TEST_F(TrackedDeviceTest, UserDataAreaReadsByAddressUpToItsMaximum) {
  TrackedDeviceOptions options;
  options.imu_rate_hz = 0;
  options.user_data_files = {{"cal.json", Bytes(100, 'c')}};
  options.user_data_size = 0x200;
  Add(options);
  Handle imu(paths_[0]);
  // The image is 24 + 16 + 9 ("cal.json" plus NUL) + 100 = 149 bytes, so it lies well inside the
  // 0x200 area.
  const Bytes image = BuildUserDataImage(options.user_data_files, options.user_data_version);
  // Report 8 sets a little-endian 32-bit read address, here 0x10.
  ASSERT_EQ(imu.SetFeature({8, 0x10, 0, 0, 0, 0, 0, 0, 0}), 9);
  Bytes data;
  ASSERT_EQ(imu.GetFeature(8, &data), 64);
  // Report 8 reads back the address and then the area's maximum, 0x200, both little-endian.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 8), (Bytes{0x10, 0, 0, 0, 0x00, 0x02, 0, 0}));
  ASSERT_EQ(imu.GetFeature(9, &data), 64);
  // Report 9 returns 63 bytes of the image from the set address.
  EXPECT_EQ(data, Bytes(image.begin() + 0x10, image.begin() + 0x10 + 63));
  // 0x1F0 is past the 149-byte image, so those bytes read as 0xFF, and only 16 remain before
  // 0x200.
  ASSERT_EQ(imu.SetFeature({8, 0xF0, 0x01, 0, 0, 0, 0, 0, 0}), 9);  // 16 bytes before the end
  ASSERT_EQ(imu.GetFeature(9, &data), 17);
  EXPECT_EQ(data, Bytes(16, 0xFF));
  EXPECT_EQ(imu.GetFeature(9, &data), 1);  // nothing past the maximum
}

TEST_F(TrackedDeviceTest, MaintenanceReportsAndSimpleMessages) {
  TrackedDeviceOptions options;
  options.imu_rate_hz = 0;
  options.error_counters[0] = 0x01020304;
  options.error_counters[11] = 0xAABBCCDD;
  Add(options);
  Handle imu(paths_[0]);
  // Report 10 writes an FPGA register: address byte, then a little-endian 16-bit value.
  ASSERT_EQ(imu.SetFeature({10, 0x21, 0x34, 0x12}), 4);
  EXPECT_EQ(device_->FpgaRegister(0x21), 0x1234);
  ASSERT_EQ(imu.SetFeature({11, 0x21, 0, 0}), 4);
  Bytes data;
  ASSERT_EQ(imu.GetFeature(11, &data), 4);
  // Setting report 11 selects a register; getting it returns a status byte 0 and then the value.
  EXPECT_EQ(data, (Bytes{0, 0x34, 0x12}));
  device_->FailFpgaReads(true);
  ASSERT_EQ(imu.GetFeature(11, &data), 4);
  // With reads failing, the status byte turns 0xFF.
  EXPECT_EQ(data[0], 0xFF);

  // Report 3 holds twelve 32-bit counters, 48 bytes plus the ID. Counter 0 is at 0..3 and counter
  // 11 at 44..47.
  ASSERT_EQ(imu.GetFeature(3, &data), 49);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(Bytes(data.begin() + 44, data.end()), (Bytes{0xDD, 0xCC, 0xBB, 0xAA}));

  // Report 22's little-endian int32 is recorded as a reboot mode.
  ASSERT_EQ(imu.SetFeature({22, 1, 0, 0, 0}), 5);
  Bytes message(64, 0);
  message[0] = 1;
  message[1] = 3;  // FPGA reset, no payload
  EXPECT_EQ(hid_write(imu.get(), message.data(), message.size()), 64);
  // A payload length of 62 runs past the 64-byte output report (3 + 62 = 65), so the write is
  // refused and not recorded.
  message[2] = 62;
  EXPECT_EQ(hid_write(imu.get(), message.data(), message.size()), -1);
  const TrackedDeviceHostState state = device_->HostState();
  EXPECT_EQ(state.reboot_modes, std::vector<int32_t>{1});
  EXPECT_EQ(state.simple_messages, std::vector<Bytes>{Bytes{3}});
}

TEST_F(TrackedDeviceTest, FeedsFromAnotherThreadReachABlockedReader) {
  TrackedDeviceOptions options;
  options.imu_rate_hz = 2000;  // the IMU interface runs on alongside
  Add(options);
  Handle optical(paths_[1]);
  Handle imu(paths_[0]);
  constexpr int kPulses = 50;
  std::thread feeder([&] {
    // Each start is taken from a clock that moves on, so start order equals feed order. The
    // sensors must come out as 0..31, then 0..17.
    for (int i = 0; i < kPulses; ++i) device_->FeedPulse(i % 32, device_->TicksNow() - 1000, 100);
  });
  std::vector<int> sensors;
  // Not the simulator's own wait: reading takes the simulator's lock.
  corvan::WaitUntil(
      [&] {
        const Bytes report = optical.Read(500);
        for (size_t slot = 0; slot < 7 && !report.empty(); ++slot) {
          // The optical report has up to seven 8-byte slots; 255 in the sensor byte marks an empty
          // one.
          if (report[1 + 8 * slot] != 255) sensors.push_back(report[1 + 8 * slot]);
        }
        imu.Read(0);
        return static_cast<int>(sensors.size()) >= kPulses;
      },
      10.0);
  feeder.join();
  ASSERT_EQ(static_cast<int>(sensors.size()), kPulses);
  for (int i = 0; i < kPulses; ++i) EXPECT_EQ(sensors[i], i % 32);
}

TEST(TrackedDeviceScene, LoadsWithItsSettingsAndRejectsBadOnes) {
  ScopedSimulator sim;
  std::string error;
  ASSERT_TRUE(LoadSceneText(R"({"devices": [{"model": "tracked_device", "product_id": "0x2300",
      "serial": "PX-SCENE", "imu_report": "0x2A", "accel_range": 0, "imu_rate_hz": 500}]})",
                            &error))
      << error;
  hid_device_info* list = hid_enumerate(0xC0DE, 0x2300);
  ASSERT_NE(list, nullptr);
  Handle imu(list->path);
  EXPECT_STREQ(list->serial_number, L"PX-SCENE");
  hid_free_enumeration(list);
  Bytes data;
  EXPECT_EQ(imu.GetFeature(1, &data), 3);
  // accel_range 0 shows as the second byte of report 1.
  EXPECT_EQ(data[1], 0);
  const Bytes report = imu.Read();
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report[0], 0x2A);

  // Null config, an object config, user-data files and a schedule with jitter are all accepted.
  ASSERT_TRUE(LoadSceneText(R"({"devices": [{"model": "tracked_device", "serial": "PX-NOCFG",
      "config": null}, {"model": "tracked_device", "serial": "PX-OWN", "config": {"a": 1},
      "user_data_files": {"x.txt": "hello"}}, {"model": "tracked_device", "serial": "PX-TURN",
      "imu_schedule": [{"seconds": 0.5, "accel": [9.8, 0, 0]}, {"seconds": 0.1, "jitter": 2}]}]})",
                            &error))
      << error;

  // Each scene breaks one setting: a refused product, an out-of-range or unaccepted value, a wrong
  // JSON type or length, or a schedule step without seconds or with negative seconds. Each must
  // fail with a non-empty error.
  const char* kBad[] = {
      R"({"devices": [{"model": "tracked_device", "product_id": "0x2101"}]})",
      R"({"devices": [{"model": "tracked_device", "accel_range": 4}]})",
      R"({"devices": [{"model": "tracked_device", "start_seconds": 0.5}]})",
      R"({"devices": [{"model": "tracked_device", "accel": [1, 2]}]})",
      R"({"devices": [{"model": "tracked_device", "config": "text"}]})",
      R"({"devices": [{"model": "tracked_device", "user_data_files": {"a": 1}}]})",
      R"({"devices": [{"model": "tracked_device", "imu_schedule": {"seconds": 1}}]})",
      R"({"devices": [{"model": "tracked_device", "imu_schedule": [{"accel": [0, 0, 1]}]}]})",
      R"({"devices": [{"model": "tracked_device", "imu_schedule": [{"seconds": -1}]}]})",
      R"({"devices": [{"model": "tracked_device", "imu_schedule": [{"seconds": 1, "gyro": 0}]}]})",
  };
  for (const char* scene : kBad) {
    SCOPED_TRACE(scene);
    error.clear();
    EXPECT_FALSE(LoadSceneText(scene, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace tracked_device_test
}  // namespace hidsim
