/*
 * Writes each case's text to a file in a scratch folder, reads it back with
 * ReadRobotJointPathFile, and compares the result, the list left behind and the printed text. A
 * separate test covers a file that does not exist.
 */
#include "pxcalib/driver/clients/robot_joint_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/support/temporary_folder.h"

namespace corvan {
namespace robot_joint_path_test {

namespace fs = std::filesystem;

// A scratch folder for the path files.
class RobotJointPathTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  std::string Put(const std::string& content) { return folder_.Write("path.txt", content); }

  TemporaryFolder folder_{"robot_joint_path_test"};
};

TEST_F(RobotJointPathTest, ReadsGoodAndBadFiles) {
  const RobotJointSet kA = {0, 0, 0, 0, -90, 0};
  const RobotJointSet kB = {1.5f, -2.25f, 3, 4e2f, 5, 6};
  struct Case {
    const char* name;
    std::string content;
    bool result;
    RobotJointPath joints;
    const char* printed;  // "%s": the file's path
  };
  // "blanks only" fails on its first line and leaves an empty list. The five-number and word cases
  // keep the set read before them. The empty-line case shows that nothing after the empty line is
  // read.
  const Case kCases[] = {
      {"two lines", "0 0 0 0 -90 0\n1.5 -2.25 3 4e2 5 6\n", true, {kA, kB}, ""},
      {"no newline at the end", "0 0 0 0 -90 0\n1.5 -2.25 3 4e2 5 6", true, {kA, kB}, ""},
      {"tabs, blanks and CR LF",
       "\t0 0  0 0 -90 0 \r\n 1.5\t-2.25 3 4e2 5 6\r\n",
       true,
       {kA, kB},
       ""},
      {"text after the sixth number",
       "0 0 0 0 -90 0 speed=3\n1.5 -2.25 3 4e2 5 6 7\n",
       true,
       {kA, kB},
       ""},
      {"empty third line ends the file",
       "0 0 0 0 -90 0\n1.5 -2.25 3 4e2 5 6\n\nnot read\n",
       true,
       {kA, kB},
       "exiting on line length 0\n"},
      {"empty file", "", true, {}, ""},
      {"five numbers",
       "0 0 0 0 -90 0\n1 2 3 4 5\n0 0 0 0 -90 0\n",
       false,
       {kA},
       "Error: Malformed line in Robot joint path file ( %s ).\n"},
      {"a word",
       "0 0 0 0 -90 0\n1 2 x 4 5 6\n",
       false,
       {kA},
       "Error: Malformed line in Robot joint path file ( %s ).\n"},
      {"blanks only",
       "   \n0 0 0 0 -90 0\n",
       false,
       {},
       "Error: Malformed line in Robot joint path file ( %s ).\n"},
      {"beyond single precision",
       "1e39 0 0 0 0 0\n",
       false,
       {},
       "Error: Malformed line in Robot joint path file ( %s ).\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Put(c.content);
    // The list starts with three kB entries, so each case shows that opening clears it and shows
    // exactly what a failure leaves behind.
    RobotJointPath joints = {kB, kB, kB};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadRobotJointPathFile(path, &joints), c.result);
    std::string printed = c.printed;
    // The expected text holds "%s" where the file's path appears, because the path is known only
    // once the file is written.
    const size_t at = printed.find("%s");
    if (at != std::string::npos) printed.replace(at, 2, path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
    EXPECT_EQ(joints, c.joints);
  }
}

TEST_F(RobotJointPathTest, MissingFileLeavesTheListAlone) {
  const std::string path = folder_.PathOf("missing.txt");
  RobotJointPath joints = {{1, 2, 3, 4, 5, 6}};
  testing::internal::CaptureStdout();
  // Opening fails before the list is cleared, so its one entry must still be there.
  EXPECT_FALSE(ReadRobotJointPathFile(path, &joints));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: Could not open Robot joint path file ( " + path + " ).\n");
  EXPECT_EQ(joints, (RobotJointPath{{1, 2, 3, 4, 5, 6}}));
}

}  // namespace robot_joint_path_test
}  // namespace corvan
