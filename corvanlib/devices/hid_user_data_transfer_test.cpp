// User-data reads against a user-data area built in the test from the report layouts: set 8
// moves the read address, get 8 tells the top address, get 9 hands out the bytes that follow.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvanlib/devices/hid_device.h"
#include "corvanlib/devices/hid_transfer_codes.h"
#include "corvanlib/devices/user_data_image_read.h"
#include "corvanlib/platform/crc32.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/support/message_capture.h"

namespace corvan {
namespace hid_user_data_transfer_test {

using hidsim::Bytes;
using hidsim::Fn;

// Writes `size` bytes of `value` little-endian from `at`; the caller keeps at + size within the
// bytes.
void PutLe(Bytes* bytes, size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Simulated user-data area behind the device's reports; its handlers capture `this`, so it must
// live as long as they are registered.
class UserDataArea {
 public:
  UserDataArea(const std::string& path, Bytes contents) : bytes(std::move(contents)) {
    max_address = static_cast<uint32_t>(bytes.size());
    // Byte 0 is the report id and bytes 1..4 the little-endian start. For example, the start
    // report {8, 0x12, 0, ...} sets the cursor to 0x12. A report under 5 bytes is refused.
    hidsim::SetSetFeatureHandler(path, 8, [this](const Bytes& report) {
      if (report.size() < 5) return false;
      cursor =
          report[1] | report[2] << 8 | report[3] << 16 | static_cast<uint32_t>(report[4]) << 24;
      return true;
    });
    // Eight data bytes with the top address at 4..7; with the id byte, GetUserDataSize sees a
    // count of 9, just enough.
    hidsim::SetGetFeatureHandler(path, 8, [this](uint8_t) -> std::optional<Bytes> {
      Bytes reply(8, 0);
      PutLe(&reply, 4, max_address, 4);
      return reply;
    });
    // Hands out `chunk` bytes from the cursor, zeros past the end, and always moves the cursor by
    // a whole chunk.
    hidsim::SetGetFeatureHandler(path, 9, [this](uint8_t) -> std::optional<Bytes> {
      Bytes reply(chunk, 0);
      for (size_t i = 0; i < chunk; ++i) {
        if (cursor + i < bytes.size()) reply[i] = bytes[cursor + i];
      }
      cursor += static_cast<uint32_t>(chunk);
      ++chunks_served;
      return reply;
    });
  }

  Bytes bytes;
  uint32_t max_address = 0;
  uint32_t cursor = 0;
  size_t chunk = 63;  // data bytes per report 9: 63 is a full report
  int chunks_served = 0;
};

// Because 7 is odd, i * 7 repeats only every 256 bytes, and adding i / 256 makes each 256-byte
// page differ, so a read off by a whole page still shows.
Bytes Counting(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

// One simulated interface 0 that the device opens in SetUp. Members are destroyed in reverse
// order, so the area and the device go before the simulator.
class UserDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hidsim::InterfaceSpec iface_spec;
    iface_spec.vendor_id = 0xC0DE;
    iface_spec.product_id = 0x2000;
    iface_spec.serial = L"PXR-2";
    iface_spec.interface_number = 0;
    path_ = hidsim::PathsOf(hidsim::AddDevice({iface_spec}))[0];
    device_.SetTarget(0xC0DE, 0x2000, "PXR-2", 1);
    ASSERT_TRUE(device_.Open(true));
    // Drops what opening printed, so each test sees only its own messages.
    messages_.Take();
  }

  // The new area registers its handlers before the old one is destroyed.
  void Hold(Bytes contents) { area_ = std::make_unique<UserDataArea>(path_, std::move(contents)); }

  hidsim::ScopedSimulator sim_;
  MessageCapture messages_;
  std::string path_;
  CHidDevice device_;
  std::unique_ptr<UserDataArea> area_;
};

TEST_F(UserDataTest, RequestsAreCheckedAgainstTheTopAddress) {
  Hold(Counting(0x2000));
  struct Case {
    const char* name;
    uint32_t start;
    int32_t length;
    int32_t max_address;  // negative: asked from the device (0x2000)
    int code;
  };
  // A request passes while start + length <= top. For example, 0x100 + 0x20 = 0x120 passes at top
  // 0x120 and fails at 0x11F. With max -1 the top is 0x2000, so 0x1F00 + 0x100 just fits and
  // 0x1F01 does not. A zero length at 0 still sends the start report and reads nothing.
  const Case kCases[] = {
      {"ends at the top", 0x100, 0x20, 0x120, kTransferOk},
      {"ends one past the top", 0x100, 0x20, 0x11F, kUserDataOutOfRange},
      {"nothing at 0 of 0", 0, 0, 0, kTransferOk},
      {"asked, ends at the top", 0x1F00, 0x100, -1, kTransferOk},
      {"asked, one past", 0x1F01, 0x100, -1, kUserDataOutOfRange},
      // 32-bit sums would wrap below the top and pass.
      {"start near 4 GiB", 0xFFFFFFF0u, 0x20, 0x7FFFFFFF, kUserDataOutOfRange},
      {"end past 2 GiB", 0x7FFFFFF0u, 0x20, 0x7FFFFFFF, kUserDataOutOfRange},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    hidsim::ClearJournal();
    // The 0xEE byte shows that a read appends and that a refused one leaves the vector as it was.
    std::vector<uint8_t> out = {0xEE};
    EXPECT_EQ(device_.ReadUserData(c.start, c.length, c.max_address, &out, {}), c.code);
    if (c.code == kTransferOk) {
      Bytes want = {0xEE};
      want.insert(want.end(), area_->bytes.begin() + c.start,
                  area_->bytes.begin() + c.start + c.length);
      EXPECT_EQ(out, want);
      EXPECT_EQ(messages_.Take(), "");
    } else {
      EXPECT_EQ(out, Bytes{0xEE});
      // The range check comes before the start report, so a refused request moves nothing on the
      // device.
      EXPECT_TRUE(hidsim::Journal(Fn::kSetFeature).empty());  // nothing was started
      const std::string printed = messages_.Take();
      EXPECT_EQ(
          printed.rfind("UserData Error: Data request is out of range, request starting:0x", 0), 0u)
          << printed;
    }
  }
  // A null output is never touched here, because the range check refuses first. The message prints
  // the numbers in lowercase hex.
  EXPECT_EQ(device_.ReadUserData(0x100, 0x20, 0x11F, nullptr, {}), kUserDataOutOfRange);
  EXPECT_EQ(messages_.Take(),
            "UserData Error: Data request is out of range, request starting:0x100, ending:0x120, "
            "max address:0x11f\n");
}

TEST_F(UserDataTest, StartReportAndChunkCounts) {
  Hold(Counting(0x200));
  std::vector<uint8_t> out;
  // Start 0x12 and 100 bytes need two data reports: 63 from the first and 37 of the second.
  ASSERT_EQ(device_.ReadUserData(0x12, 100, -1, &out, {}), kTransferOk);
  EXPECT_EQ(out, Bytes(area_->bytes.begin() + 0x12, area_->bytes.begin() + 0x12 + 100));
  const std::vector<hidsim::CallRecord> sets = hidsim::Journal(Fn::kSetFeature);
  ASSERT_EQ(sets.size(), 1u);
  // The id byte and then 8 address bytes, the start little-endian in the first four.
  EXPECT_EQ(sets[0].bytes, Bytes({8, 0x12, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(area_->chunks_served, 2);  // 63 + 37: a full report carries 63 bytes

  // A one-byte chunk (count 2) still moves on.
  area_->chunk = 1;
  area_->chunks_served = 0;
  out.clear();
  // 0x1FD + 3 ends exactly at the top 0x200. Each reply of count 2 carries one byte, so three
  // reports are needed.
  ASSERT_EQ(device_.ReadUserData(0x1FD, 3, -1, &out, {}), kTransferOk);
  EXPECT_EQ(out, Bytes(area_->bytes.end() - 3, area_->bytes.end()));
  EXPECT_EQ(area_->chunks_served, 3);
}

TEST_F(UserDataTest, TransferFailuresHaveTheirCodes) {
  Hold(Counting(0x200));
  std::vector<uint8_t> out;

  // A data report that carries nothing fails, even with bytes left; what came stays.
  area_->chunk = 63;
  // The first reply is full and the second empty. The second gives a count of 1, under the 2 that
  // a byte needs.
  hidsim::SetGetFeatureHandler(path_, 9, [this](uint8_t) -> std::optional<Bytes> {
    if (area_->chunks_served++ == 0) return Bytes(63, 0xAB);
    return Bytes{};
  });
  EXPECT_EQ(device_.ReadUserData(0, 100, -1, &out, {}), kUserDataReadFailed);
  EXPECT_EQ(out, Bytes(63, 0xAB));
  // bytesRead is the raw count with the id byte, and 100 - 63 leaves 37.
  EXPECT_EQ(messages_.Take(),
            "UserData Error: Unable to request user data from device (PXR-2), bytesRead 1, "
            "bytesRemaining 37\n");

  hidsim::SetSetFeatureHandler(path_, 8, [](const Bytes&) { return false; });
  // With the top given as 0x200 there is no size request, so the refused start report is the first
  // failure.
  EXPECT_EQ(device_.ReadUserData(0, 10, 0x200, &out, {}), kUserDataStartFailed);
  EXPECT_EQ(messages_.Take(), "UserData Error: Unable to send start user data feature report \n");

  hidsim::SetGetFeatureHandler(path_, 8,
                               [](uint8_t) -> std::optional<Bytes> { return std::nullopt; });
  uint32_t top = 77;
  EXPECT_EQ(device_.GetUserDataSize(&top), kUserDataSizeFailed);
  // A failed size request leaves the caller's value untouched.
  EXPECT_EQ(top, 77u);
  // With max -1, the size failure stops the read before any start report.
  EXPECT_EQ(device_.ReadUserData(0, 10, -1, &out, {}), kUserDataSizeFailed);
  EXPECT_EQ(hidsim::Journal(Fn::kGetFeature, path_).back().function,
            std::string("hid_get_feature_report"));

  // A size reply too short to hold the top address is no size.
  hidsim::SetGetFeatureHandler(
      path_, 8, [](uint8_t) -> std::optional<Bytes> { return Bytes{0, 0, 0, 0, 0x10, 0}; });
  EXPECT_EQ(device_.GetUserDataSize(&top), kUserDataSizeFailed);
  EXPECT_EQ(top, 77u);
  // Size failures print nothing.
  EXPECT_EQ(messages_.Take(), "");
}

TEST_F(UserDataTest, SizeReplyGivesTheTopAddress) {
  Hold(Counting(16));
  // Above INT32_MAX. ReadUserData takes the asked top as unsigned into 64 bits, so 0x80000000 + 16
  // still fits under it.
  area_->max_address = 0x8001F000u;
  uint32_t top = 0;
  EXPECT_EQ(device_.GetUserDataSize(&top), kTransferOk);
  EXPECT_EQ(top, 0x8001F000u);
  EXPECT_EQ(device_.GetUserDataSize(nullptr), kTransferOk);
  // A top above 2 GiB still bounds requests as the unsigned number it is.
  std::vector<uint8_t> out;
  EXPECT_EQ(device_.ReadUserData(0x80000000u, 16, -1, &out, {}), kTransferOk);
  // Bytes past the 16 held come back as zeros from the handler, so the length is still met.
  EXPECT_EQ(out.size(), 16u);

  // A device never opened gets no reply to the size report.
  CHidDevice closed;
  EXPECT_EQ(closed.GetUserDataSize(&top), kUserDataSizeFailed);
}

TEST_F(UserDataTest, CancelStopsBeforeTheNextChunk) {
  Hold(Counting(0x200));
  std::vector<uint8_t> out;
  int asked = 0;
  // The check runs before each data report; the third returns true, after two chunks of 63.
  EXPECT_EQ(device_.ReadUserData(0, 0x200, -1, &out, [&] { return ++asked > 2; }),
            kUserDataCancelled);
  EXPECT_EQ(out, Bytes(area_->bytes.begin(), area_->bytes.begin() + 126));
  EXPECT_EQ(area_->chunks_served, 2);
  EXPECT_EQ(messages_.Take(), "");
}

// An image of the user-data layout: header, two directory entries, names, then file data.
Bytes MakeImage() {
  // Two NUL-ended names of 11 and 9 bytes. The directory at 24 holds two 16-byte entries, so the
  // names start at 56 and the header region is 76 bytes, followed by 40 data bytes.
  const std::string names = std::string("calib.json") + '\0' + "mesh.bin" + '\0';
  const uint32_t directory = 24;
  const uint32_t name_table = directory + 2 * 16;
  const uint32_t header_length = name_table + static_cast<uint32_t>(names.size());
  Bytes image(header_length + 40, 0);
  PutLe(&image, 0, 0x85736572u, 4);
  PutLe(&image, 4, header_length, 4);
  PutLe(&image, 12, 3, 4);  // version
  PutLe(&image, 16, 2, 2);
  PutLe(&image, 18, directory, 2);
  PutLe(&image, 20, name_table, 2);
  // Entry 0 covers data 0..29 and entry 1 data 30..39. Their name offsets 0 and 11 point at the
  // two names.
  PutLe(&image, directory + 4, 0, 4);
  PutLe(&image, directory + 8, 30, 4);
  PutLe(&image, directory + 12, 0, 2);
  PutLe(&image, directory + 16 + 4, 30, 4);
  PutLe(&image, directory + 16 + 8, 10, 4);
  PutLe(&image, directory + 16 + 12, 11, 2);
  std::memcpy(image.data() + name_table, names.data(), names.size());
  for (size_t i = header_length; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
  // The CRC covers bytes 12 to the end of the header region, not the data. It is written last, and
  // any change to the header needs it recomputed.
  PutLe(&image, 8, Crc32(0, image.data() + 12, header_length - 12), 4);
  return image;
}

TEST_F(UserDataTest, ImageReadTakesTheHeaderRegion) {
  const Bytes image = MakeImage();
  // The header length 76 fits in its low byte.
  const uint32_t header_length = image[4];
  Hold(image);
  std::vector<uint8_t> read = {1, 2, 3};
  // The output is replaced by the 76-byte header region; the three bytes already there are gone.
  EXPECT_EQ(ReadUserDataImage(&device_, &read, {}), kTransferOk);
  EXPECT_EQ(read, Bytes(image.begin(), image.begin() + header_length));
  // The header first, then the whole region, each from address 0.
  const std::vector<hidsim::CallRecord> sets = hidsim::Journal(Fn::kSetFeature);
  ASSERT_EQ(sets.size(), 2u);
  // Both reads start at address 0: one data report for the header, then two for the region, 63 +
  // 13.
  EXPECT_EQ(sets[0].bytes, sets[1].bytes);
  EXPECT_EQ(messages_.Take(), "");
}

TEST_F(UserDataTest, ImageReadRefusesABadImage) {
  struct Case {
    const char* name;
    std::function<void(Bytes*)> damage;
    int code;
    int data_requests;  // report 9 reads made: 1 for the header, 2 more for the 76-byte region
  };
  const Case kCases[] = {
      {"no magic", [](Bytes* b) { (*b)[0] ^= 1; }, kUserDataOutOfRange, 1},
      {"empty region", [](Bytes* b) { PutLe(b, 4, 0, 4); }, kUserDataOutOfRange, 1},
      {"damaged name", [](Bytes* b) { (*b)[60] ^= 0x20; }, kUserDataOutOfRange, 3},
      {"region past the top", [](Bytes* b) { PutLe(b, 4, 0x200, 4); }, kUserDataOutOfRange, 1},
      // The header, two entries and two names of 256 bytes make 568.
      {"region longer than two files need", [](Bytes* b) { PutLe(b, 4, 569, 4); },
       kUserDataOutOfRange, 1},
      // Whatever the entry count, never more than 64 KiB.
      {"region of 64 KiB + 1",
       [](Bytes* b) {
         PutLe(b, 16, 1000, 2);
         PutLe(b, 4, 0x10001, 4);
       },
       kUserDataOutOfRange, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes image = MakeImage();
    c.damage(&image);
    // Padding puts the top at 0x20000, far above every region, so only the damaged field can cause
    // a refusal.
    image.resize(0x20000);
    Hold(image);
    // A region of 0x200 then ends one byte past the top.
    if (std::string(c.name) == "region past the top") area_->max_address = 0x1FF;
    std::vector<uint8_t> read;
    EXPECT_EQ(ReadUserDataImage(&device_, &read, {}), c.code);
    EXPECT_EQ(area_->chunks_served, c.data_requests);
    messages_.Take();
  }
  // The 569-byte length is refused before the region is read, so the CRC, not updated, plays no
  // part.
  Hold(MakeImage());
  PutLe(&area_->bytes, 4, 569, 4);
  std::vector<uint8_t> read;
  EXPECT_EQ(ReadUserDataImage(&device_, &read, {}), kUserDataOutOfRange);
  EXPECT_EQ(messages_.Take(),
            "PXR-2: User data header of 569 bytes is larger than 568, not reading it\n");

  // Regions of exactly the limits are read.
  const struct {
    int entries;
    uint32_t length;
  } kLimits[] = {{2, 568}, {1000, 0x10000}};
  for (const auto& limit : kLimits) {
    SCOPED_TRACE(limit.length);
    Bytes large = MakeImage();
    large.resize(limit.length + 10);
    PutLe(&large, 16, limit.entries, 2);
    PutLe(&large, 4, limit.length, 4);
    PutLe(&large, 8, Crc32(0, large.data() + 12, limit.length - 12), 4);
    Hold(large);
    read.clear();
    EXPECT_EQ(ReadUserDataImage(&device_, &read, {}), kTransferOk);
    EXPECT_EQ(read.size(), limit.length);
  }

  // The caller may stop the read between chunks.
  int chunks_allowed = 2;
  EXPECT_EQ(ReadUserDataImage(&device_, &read, [&] { return chunks_allowed-- <= 0; }),
            kUserDataCancelled);

  // The device's own failures come through as they are.
  hidsim::FailAlways(Fn::kGetFeature, path_);
  EXPECT_EQ(ReadUserDataImage(&device_, &read, {}), kUserDataSizeFailed);
  EXPECT_TRUE(read.empty());
}

}  // namespace hid_user_data_transfer_test
}  // namespace corvan
