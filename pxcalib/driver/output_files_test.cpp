/*
 * Checks the output-file helpers on a real scratch folder: renaming over a file, numbering of
 * moved-aside files, stopping at the first move that fails, and making or refusing output folders.
 * Every message the code prints is caught in messages_ and compared in full.
 */
#include "pxcalib/driver/output_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvanlib/platform/file_io.h"
#include "corvanlib/platform/message_sink.h"
#include "corvanlib/platform/paths.h"
#include "testing/support/scratch_working_folder.h"
#include "testing/support/temporary_folder.h"

namespace corvan {
namespace output_files_test {

namespace fs = std::filesystem;

// A scratch folder, and the program's messages caught instead of printed.
class OutputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    // Messages are appended to messages_; TearDown removes the listener, since the lambda holds
    // this and must not outlive the fixture.
    ASSERT_TRUE(MessageSink_SetListener(0, [this](const char* text) { messages_ += text; }));
  }
  void TearDown() override { MessageSink_SetListener(0, nullptr); }

  std::string Put(const std::string& name, const std::string& content) {
    const std::string path = Path_Join(folder_.path(), name);
    // EXPECT rather than ASSERT: a failed write is reported while the helper still returns the
    // path.
    EXPECT_TRUE(Path_WriteTextFile(path, content.c_str()));
    return path;
  }
  std::string Read(const std::string& name) {
    return Path_ReadTextFile(Path_Join(folder_.path(), name));
  }

  TemporaryFolder folder_{"output_files_test"};
  std::string messages_;
};

TEST_F(OutputFilesTest, RenameReplacesAnExistingTarget) {
  const std::string from = Put("new.json", "new");
  const std::string to = Put("old.json", "old");
  ASSERT_TRUE(Path_RenameFile(from, to));
  EXPECT_FALSE(Path_Exists(from));
  EXPECT_EQ(Read("old.json"), "new");

  // A missing source fails and leaves the target's content as it was.
  EXPECT_FALSE(Path_RenameFile(Path_Join(folder_.path(), "missing.json"), to));
  EXPECT_EQ(Read("old.json"), "new");
}

TEST_F(OutputFilesTest, MoveAsideTakesTheFirstFreeNumber) {
  struct Case {
    const char* name;
    std::vector<const char*> existing;  // numbered files already there
    const char* moved_to;
  };
  const Case kCases[] = {
      {"calib.json", {}, "calib_2.json"},
      {"calib.json", {"calib_2.json"}, "calib_3.json"},
      {"calib.json", {"calib_3.json"}, "calib_2.json"},  // a gap is filled
      {"calib.json", {"calib_2.json", "calib_3.json", "calib_4.json"}, "calib_5.json"},
      {"log", {"log_2"}, "log_3"},
      {"a.b.json", {}, "a.b_2.json"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.moved_to);
    // Each case starts from an empty folder, so files from earlier cases cannot shift the numbers.
    fs::remove_all(folder_.path());
    fs::create_directory(folder_.path());
    for (const char* name : c.existing) Put(name, "older");
    const std::string path = Put(c.name, "previous");

    EXPECT_TRUE(MoveAsidePreviousFile(path));
    EXPECT_FALSE(Path_Exists(path));
    EXPECT_EQ(Read(c.moved_to), "previous");
    // The numbered files already there are never overwritten.
    for (const char* name : c.existing) EXPECT_EQ(Read(name), "older") << name;
  }
  // Successful moves print nothing.
  EXPECT_EQ(messages_, "");
}

TEST_F(OutputFilesTest, MoveAsideOfAMissingFileMovesNothing) {
  Put("calib_2.json", "older");
  EXPECT_TRUE(MoveAsidePreviousFile(Path_Join(folder_.path(), "calib.json")));
  EXPECT_EQ(Read("calib_2.json"), "older");
  EXPECT_FALSE(Path_Exists(Path_Join(folder_.path(), "calib_3.json")));
  EXPECT_EQ(messages_, "");
}

TEST_F(OutputFilesTest, MoveAsideThatCannotRenameWarnsAndKeepsTheFile) {
  // 254 bytes: the file fits the file system's name limit, its numbered name does not.
  const std::string path = Path_Join(folder_.path(), std::string(249, 'a') + ".json");
  // Adding "_2" would make a 256-byte name, so the rename fails with ENAMETOOLONG, whose strerror
  // text the message must carry.
  std::ofstream(path) << "previous";
  EXPECT_FALSE(MoveAsidePreviousFile(path));
  EXPECT_EQ(Path_ReadTextFile(path), "previous");
  EXPECT_EQ(messages_, "WARNING:  Could not move aside previous version of file ( " + path +
                           " ): File name too long.\n");
}

// The paths are moved in order; the first that cannot be moved stops the rest.
TEST_F(OutputFilesTest, MoveAsideOfSeveralStopsAtTheFirstFailure) {
  const std::string first = Put("a.json", "a");
  const std::string blocked = Path_Join(folder_.path(), std::string(249, 'b') + ".json");
  std::ofstream(blocked) << "b";
  const std::string last = Put("c.json", "c");
  // a.json is moved to a_2.json, the blocked file stays, and c.json is never reached.
  EXPECT_FALSE(MoveAsidePreviousFiles({first, blocked, last}));
  EXPECT_EQ(Read("a_2.json"), "a");
  EXPECT_EQ(Path_ReadTextFile(blocked), "b");
  EXPECT_EQ(Read("c.json"), "c");
  EXPECT_FALSE(Path_Exists(Path_Join(folder_.path(), "c_2.json")));
}

TEST_F(OutputFilesTest, OutputFolderIsMadeOrRefusedWithTheReason) {
  Put("file", "a file");
  struct Case {
    const char* folder;
    bool ready;
    const char* said;  // after the folder's path
  };
  const Case kCases[] = {
      {"one/two/three", true, "Created output folder ( "},
      {"one/two/three", true, nullptr},  // there now: nothing said
      {"file", false, "ERROR:  Cannot write into output folder ( "},
      {"file/sub", false, "ERROR:  Cannot write into output folder ( "},
  };
  // The cases share the folder and run in order: the second finds the folders the first made and
  // must say nothing.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.folder);
    messages_.clear();
    const std::string path = Path_Join(folder_.path(), c.folder);
    // "file" is found but is no folder; for "file/sub" stat itself fails with ENOTDIR rather than
    // ENOENT, so nothing is created and both give "Not a directory".
    EXPECT_EQ(PrepareOutputFolder(path), c.ready);
    if (c.said == nullptr) {
      EXPECT_EQ(messages_, "");
    } else if (c.ready) {
      EXPECT_EQ(messages_, c.said + path + " ).\n");
    } else {
      EXPECT_EQ(messages_, c.said + path + " ): Not a directory.\n");
    }
    EXPECT_EQ(fs::is_directory(path), c.ready);
  }
  // No refused case touched the plain file.
  EXPECT_EQ(Read("file"), "a file");
}

// Without a folder the working folder is the one checked, and named.
TEST_F(OutputFilesTest, EmptyOutputFolderIsTheWorkingFolder) {
  ScratchWorkingFolder working("output_files_working");
  ASSERT_TRUE(working.ok());
  // Mode 0500 leaves read and search but no write, so the access check fails with EACCES.
  ASSERT_EQ(chmod(working.path().c_str(), 0500), 0);
  // Root passes access checks whatever the mode, so the refusal is expected only when the check is
  // enforced.
  const bool enforced = access(".", W_OK) != 0;  // not for root
  EXPECT_EQ(PrepareOutputFolder(""), !enforced);
  if (enforced) {
    // The folder is named by its full path, not as ".".
    EXPECT_EQ(messages_, "ERROR:  Cannot write into output folder ( " + working.path() +
                             " ): Permission denied.\n");
  }
  // With write restored, the same call succeeds and prints nothing.
  ASSERT_EQ(chmod(working.path().c_str(), 0700), 0);
  messages_.clear();
  EXPECT_TRUE(PrepareOutputFolder(""));
  EXPECT_EQ(messages_, "");
}

}  // namespace output_files_test
}  // namespace corvan
