// The user-data commands, run through the console's body against a simulated tracked device.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corvanlib/platform/file_io.h"
#include "corvanlib/platform/paths.h"
#include "photonarch_console/console_program_test.h"
#include "testing/hidsim/le_bytes.h"
#include "testing/hidsim/user_data_builder.h"
#include "testing/support/scratch_working_folder.h"

namespace corvan {
namespace user_data_commands_test {

using hidsim::Bytes;
using hidsim::Fn;

// The simulated device's user-data allocation, 1024 bytes; the raw-read test places reads exactly
// at and just past its end.
constexpr uint32_t kAllocation = 0x400;
// Holds an ESC control sequence: the listing must show it as the text esc\x1B[2Jname, and
// downloading must refuse it.
const char kEscapeName[] = "esc\x1b[2Jname";

// Eight uppercase hex digits, matching how the commands print a checksum.
std::string Hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08X", value);
  return text;
}

// The reply without its "Downloaded ... KBps" line, which holds a time; checks that line's
// start, with the byte count.
std::string WithoutRate(const std::string& reply, size_t bytes) {
  // Only the start of the line is fixed. The time and rate after it vary, so everything up to
  // "KBps)\n" is cut.
  const std::string start = "Downloaded " + std::to_string(bytes) + " bytes in ";
  const size_t at = reply.find("Downloaded ");
  if (at == std::string::npos) return reply;
  EXPECT_EQ(reply.substr(at, start.size()), start);
  const size_t end = reply.find("KBps)\n", at);
  EXPECT_NE(end, std::string::npos);
  // Adding 6 skips the six characters of "KBps)\n".
  return reply.substr(0, at) + reply.substr(end + 6);
}

class UserDataCommandsTest : public ConsoleProgramTest {
 protected:
  // A device whose image lists `files`; the last file's data then loses its last byte's
  // value, so its checksum no longer matches.
  void AddDevice(const std::vector<hidsim::UserDataFile>& files, bool spoil_last) {
    hidsim::TrackedDeviceOptions options;
    options.serial = "PX-1101";
    options.user_data_size = kAllocation;
    AddTracker(options);
    image_ = hidsim::BuildUserDataImage(files, 1);
    // The 32-bit value at byte 4 is the header length; the listing expectations use it as the
    // first entry's data offset.
    headerLength_ = hidsim::GetLe32(image_, 4);
    if (spoil_last) image_.back() ^= 0xFF;
    // area_ is the whole allocation the test expects to read back: the image, including any
    // spoiled byte, followed by 0xFF fill up to kAllocation.
    area_ = image_;
    area_.resize(kAllocation, 0xFF);
    tracker_->SetUserDataArea(image_, kAllocation);
  }
  // Sets entry `index`'s data length and the header's checksum to go with it.
  void PatchLength(int index, uint32_t length) {
    // The directory offset is the 16-bit value at byte 18. Each entry takes 16 bytes, with its
    // data length at entry offset 8.
    const uint32_t directory = hidsim::GetLe16(image_, 18);
    hidsim::PutLe32(&image_, directory + 16 * index + 8, length);
    // The header checksum at byte 8 covers bytes 12 up to the header length, so it is refreshed to
    // match the patched length.
    hidsim::PutLe32(&image_, 8, hidsim::UserDataCrc32(image_.data() + 12, headerLength_ - 12));
    tracker_->SetUserDataArea(image_, kAllocation);
  }
  // Reads of the user-data area that the host started at `address`.
  int ReadsStartedAt(uint32_t address) {
    int reads = 0;
    // Counts set-feature calls with report id 8 on the IMU path whose little-endian 32-bit value
    // at byte 1 equals address.
    for (const hidsim::CallRecord& call : hidsim::Journal(Fn::kSetFeature, imuPath_)) {
      if (call.report_id == 8 && hidsim::GetLe32(call.bytes, 1) == address) ++reads;
    }
    return reads;
  }

  ScratchWorkingFolder folder_{"user_data_commands"};
  Bytes image_;
  Bytes area_;
  uint32_t headerLength_ = 0;
};

TEST_F(UserDataCommandsTest, ListsAndDownloadsEntriesWhoseChecksumHolds) {
  ASSERT_TRUE(folder_.ok());
  const Bytes good = {'c', 'a', 'l', 'i', 'b', 'r', 'a', 't', 'e', 'd'};
  const Bytes bad = {1, 2, 3, 4, 5, 6};
  // With spoil_last, bad.bin's stored bytes no longer match the checksum its header entry lists.
  AddDevice({{"good.bin", good}, {"bad.bin", bad}}, true);
  const uint32_t good_crc = hidsim::UserDataCrc32(good.data(), good.size());
  const uint32_t bad_crc = hidsim::UserDataCrc32(bad.data(), bad.size());
  Bytes spoiled = bad;
  spoiled.back() ^= 0xFF;
  const uint32_t spoiled_crc = hidsim::UserDataCrc32(spoiled.data(), spoiled.size());

  const std::vector<std::string> replies =
      Replies({"userdata", "userdatadownload good.bin", "userdatadownload bad.bin",
               "userdatadownload other.bin", "userdatadownload", "userdataalloc"});
  // good.bin's data starts right after the header, and bad.bin's starts 10 bytes later.
  EXPECT_EQ(replies[0],
            "User data (2 files)\n    good.bin crc=" + Hex8(good_crc) + " dataStartOffset=" +
                std::to_string(headerLength_) + " dataLength=10\n    bad.bin crc=" + Hex8(bad_crc) +
                " dataStartOffset=" + std::to_string(headerLength_ + 10) + " dataLength=6\n");
  EXPECT_EQ(WithoutRate(replies[1], good.size()),
            "CRC valid (" + Hex8(good_crc) + ")\nWriting... good.bin\n");
  // The computed checksum is that of the spoiled bytes, while the expected one is still the
  // header's value.
  EXPECT_EQ(
      WithoutRate(replies[2], bad.size()),
      "CRC (" + Hex8(spoiled_crc) + ") does not match expected value (" + Hex8(bad_crc) + ")\n");
  EXPECT_EQ(replies[3], "Could not find entry named other.bin\n");
  EXPECT_EQ(replies[4], "userdatadownload name\n");
  EXPECT_EQ(replies[5], "User Data size allocation is 0x400\n");
  EXPECT_EQ(Path_ReadTextFile("good.bin"), std::string(good.begin(), good.end()));
  // A checksum mismatch writes no file.
  EXPECT_FALSE(Path_Exists("bad.bin"));
}

TEST_F(UserDataCommandsTest, NamesThatAreNoSafeFileNamesAreRefused) {
  ASSERT_TRUE(folder_.ok());
  // One level down, so that "../x" would land in the scratch folder.
  std::filesystem::create_directory("inner");
  std::filesystem::current_path("inner");
  AddDevice({{"../x", {1}}, {kEscapeName, {2}}}, false);
  const std::vector<std::string> replies = Replies(
      {"userdata", "userdatadownload ../x", std::string("userdatadownload ") + kEscapeName});
  const std::string listing = replies[0];
  // ../x is listed as it is. The ESC byte appears only as escaped text, never raw.
  EXPECT_NE(listing.find("\n    ../x crc="), std::string::npos) << listing;
  EXPECT_NE(listing.find("\n    esc\\x1B[2Jname crc="), std::string::npos) << listing;
  EXPECT_EQ(listing.find('\x1b'), std::string::npos);
  const std::string refusal = "ERROR: Refusing the file name \"";
  const std::string reason = "\": it comes from the device and is not a safe name.\n";
  // Both names are refused before any data read, and the reply prints the escaped form.
  EXPECT_EQ(replies[1], refusal + "../x" + reason);
  EXPECT_EQ(replies[2], refusal + "esc\\x1B[2Jname" + reason);
  EXPECT_FALSE(Path_Exists("../x"));
  EXPECT_FALSE(Path_Exists(kEscapeName));
  EXPECT_EQ(ReadsStartedAt(headerLength_), 0);  // neither entry's data was read
}

TEST_F(UserDataCommandsTest, ReadsStayWithinTheAllocation) {
  ASSERT_TRUE(folder_.ok());
  AddDevice({{"first.bin", {1, 2, 3}}, {"long.bin", {4, 5}}}, false);
  PatchLength(1, kAllocation);  // reaches past the end of the area
  const std::vector<std::string> replies = Replies({
      "userdatadownloadraw 0x3C0 0x40 end.bin",
      "userdatadownloadraw 0x3C0 0x41 past.bin",
      "userdatadownloadraw 0xFFFFFFF0 0x20 wrap.bin",
      "userdatadownloadraw 0 -1 all.bin",
      "userdatadownload long.bin",
      "userdatadownloadraw 0 16",
  });
  // 0x3C0 + 0x40 is exactly 0x400, so this read is allowed and its reply is only the rate line.
  EXPECT_EQ(WithoutRate(replies[0], 0x40), "");
  EXPECT_EQ(Path_ReadTextFile("end.bin"), std::string(area_.begin() + 0x3C0, area_.end()));
  const std::string beyond =
      "ERROR: Refusing to read 0x%x bytes at 0x%x: the user data "
      "allocation is 0x400\n";
  char text[128];
  std::snprintf(text, sizeof(text), beyond.c_str(), 0x41, 0x3C0);
  // 0x3C0 + 0x41 = 0x401, one byte past the end.
  EXPECT_EQ(replies[1], text);
  std::snprintf(text, sizeof(text), beyond.c_str(), 0x20, 0xFFFFFFF0);
  // In 32 bits, 0xFFFFFFF0 + 0x20 would wrap to 0x10. The check's 64-bit sum, 0x100000010, exceeds
  // the allocation.
  EXPECT_EQ(replies[2], text);
  std::snprintf(text, sizeof(text), beyond.c_str(), 0xFFFFFFFF, 0);
  // -1 comes through as 0xFFFFFFFF and is refused.
  EXPECT_EQ(replies[3], text);
  std::snprintf(text, sizeof(text), beyond.c_str(), kAllocation, headerLength_ + 3);
  // long.bin starts after first.bin's three bytes. Its patched length of 0x400 from there passes
  // the end.
  EXPECT_EQ(replies[4], text);
  // Without a filename, the command prints its usage.
  EXPECT_EQ(replies[5], "userdatadownloadraw address size filename\n");
  for (const char* file : {"past.bin", "wrap.bin", "all.bin", "long.bin"}) {
    EXPECT_FALSE(Path_Exists(file)) << file;
  }
  // Only the one allowed read reached the device, and the refused ones started none.
  EXPECT_EQ(ReadsStartedAt(0x3C0), 1);
  EXPECT_EQ(ReadsStartedAt(0xFFFFFFF0), 0);
  EXPECT_EQ(ReadsStartedAt(headerLength_ + 3), 0);
}

TEST_F(UserDataCommandsTest, FailedDeviceCallsAreReported) {
  ASSERT_TRUE(folder_.ok());
  AddDevice({{"a.bin", {1}}}, false);
  tracker_->SetUserDataArea(Bytes(16, 0xFF), kAllocation);  // no image to be read at open
  // With every get-feature call for report 9 on the IMU path failing, the raw read below fails.
  hidsim::InjectFault(
      {Fn::kGetFeature, hidsim::Fault::Action::kFail, imuPath_, 9, 0, hidsim::kForever});
  const std::vector<std::string> replies =
      Replies({"userdata", "userdatadownload a.bin", "userdatadownloadraw 0 4 raw.bin"});
  const std::string no_image = "User data not supported (or no image present on device)\n";
  EXPECT_EQ(replies[0], no_image);
  EXPECT_EQ(replies[1], no_image);
  // The failed read leaves no bytes, so any rate line shows 0 bytes, and no file is written.
  EXPECT_EQ(WithoutRate(replies[2], 0), "Unable to read UserData\n");
  EXPECT_FALSE(Path_Exists("raw.bin"));

  hidsim::ClearFaults();
  // Failing report 8 makes the size query fail. Both userdataalloc and the raw read, which checks
  // the allocation before reading, report that.
  hidsim::InjectFault(
      {Fn::kGetFeature, hidsim::Fault::Action::kFail, imuPath_, 8, 0, hidsim::kForever});
  EXPECT_EQ(Replies({"userdataalloc", "userdatadownloadraw 0 4 raw.bin"}),
            (std::vector<std::string>{"Unable to read UserData Size\n",
                                      "Unable to read UserData Size\n"}));
}

}  // namespace user_data_commands_test
}  // namespace corvan
