#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "corvanlib/config/base_station_info.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/file_tracking.h"

namespace corvan {
namespace {

namespace fs = std::filesystem;

// This test is built without a version record, so the block cannot be made.
const char kMessage[] =
    "ERROR:  GetExeVersionInformation() failed.\n"
    "    error string: ERROR:  GetFileVersionInfoSize() failed in "
    "GetExeVersionInformation().\n\n";

TEST(FileTrackingUnversioned, BlockFailsWithTheVersionMessage) {
  Json::Value block("untouched");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(MakeFileTrackingBlock(&block));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kMessage);
  EXPECT_EQ(block, Json::Value("untouched"));
}

TEST(FileTrackingUnversioned, BaseConfigWriterWritesNothingWithoutABlock) {
  std::string pattern = (fs::temp_directory_path() / "file_tracking_XXXXXX").string();
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  const std::string path = pattern + "/auto_00000001.json";
  BaseStationInfo record;
  record.valid = true;
  record.serialNumber = 1;

  testing::internal::CaptureStdout();
  EXPECT_FALSE(WriteBaseConfigToFile(path, record));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kMessage);  // its message is the only one
  EXPECT_TRUE(fs::is_empty(pattern));
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace corvan
