/*
 * Checks that in a build without a version record the file-tracking block cannot be made.
 * MakeFileTrackingBlock returns false, prints only the version failure message and leaves the
 * caller's value alone. WriteBaseConfigToFile then fails with that same message and creates
 * nothing in the folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvanlib/config/base_station_info.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/file_tracking.h"
#include "testing/support/temporary_folder.h"

namespace corvan {
namespace file_tracking_unversioned_test {

// This test is built without a version record, so the block cannot be made.
const char kMessage[] =
    "ERROR:  GetExeVersionInformation() failed.\n"
    "    error string: ERROR:  GetFileVersionInfoSize() failed in "
    "GetExeVersionInformation().\n\n";

TEST(FileTrackingUnversioned, BlockFailsWithTheVersionMessage) {
  // The sentinel value shows whether the failed call left the caller's value unchanged.
  Json::Value block("untouched");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(MakeFileTrackingBlock(&block));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kMessage);
  EXPECT_EQ(block, Json::Value("untouched"));
}

TEST(FileTrackingUnversioned, BaseConfigWriterWritesNothingWithoutABlock) {
  const TemporaryFolder folder("file_tracking");
  ASSERT_TRUE(folder.ok());
  const std::string path = folder.PathOf("auto_00000001.json");
  BaseStationInfo record;
  record.valid = true;
  record.serialNumber = 1;

  testing::internal::CaptureStdout();
  EXPECT_FALSE(WriteBaseConfigToFile(path, record));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kMessage);  // its message is the only one
  // Zero entries: the failed write neither creates the target file nor leaves any other file
  // behind.
  EXPECT_EQ(folder.EntryCount(), 0u);
}

}  // namespace file_tracking_unversioned_test
}  // namespace corvan
