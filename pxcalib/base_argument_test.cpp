/*
 * Checks the three outcomes of LoadBaseArgument: an eight-character name read as a serial, two
 * file names read back after being written, and a missing file reported. Each test runs in a
 * scratch working folder, so the files it writes or looks for are relative to that folder.
 */
#include "pxcalib/base_argument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pxcalib/solvers/base_config_file.h"
#include "testing/support/scratch_working_folder.h"

namespace corvan {
namespace base_argument_test {

class BaseArgumentTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  // A new folder is created for each test, and SetUp stops the test if the folder could not be
  // made.
  ScratchWorkingFolder folder_{"base_argument_test"};
};

TEST_F(BaseArgumentTest, EightCharactersWithoutExtensionAreASerialWithZeroCalibration) {
  BaseStationInfo base;
  ASSERT_TRUE(LoadBaseArgument("1234abcd", &base));
  EXPECT_TRUE(base.valid);
  EXPECT_EQ(base.serialNumber, 0x1234ABCDu);
  EXPECT_EQ(base.baseCalibration, std::vector<double>(14, 0.0));
}

TEST_F(BaseArgumentTest, AnythingElseNamesABaseConfigurationFile) {
  BaseStationInfo written;
  written.valid = true;
  written.serialNumber = 0x0BADCAFE;
  written.baseCalibration.assign(14, 0.0);
  written.baseCalibration[BaseStationInfo::phase] = 0.125;
  // The serial's digits followed by ".json" name a file, as does a longer name.
  for (const std::string name : {"1234abcd.json", "base_station"}) {
    SCOPED_TRACE(name);
    const std::string path = name;
    // Capture starts before the write, so any text printed while writing or reading fails the
    // empty-output check.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(WriteBaseConfigToFile(path, written));
    BaseStationInfo base;
    ASSERT_TRUE(LoadBaseArgument(path, &base));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(base.serialNumber, 0x0BADCAFEu);
    EXPECT_EQ(base.baseCalibration, written.baseCalibration);
  }
}

TEST_F(BaseArgumentTest, AFileThatCannotBeReadIsReported) {
  const std::string path = "absent.json";
  BaseStationInfo base;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(LoadBaseArgument(path, &base));
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string ours = "ERROR:  Could not read basestation config file ( " + path + " ).\n";
  // The reader's message must come first and ours last; the size check keeps the substr in range.
  ASSERT_GT(printed.size(), ours.size());
  EXPECT_EQ(printed.substr(printed.size() - ours.size()), ours);
  // rfind at position 0 tests that the output begins with the reader's message.
  EXPECT_EQ(printed.rfind("ERROR:  Failed to read base configuration", 0), 0u);
}

}  // namespace base_argument_test
}  // namespace corvan
