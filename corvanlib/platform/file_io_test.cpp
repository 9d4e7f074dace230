#include "corvanlib/platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "testing/support/temporary_folder.h"

namespace corvan {
namespace file_io_test {

namespace fs = std::filesystem;

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.ok()); }

  std::string PathOf(const std::string& name) const { return root_.PathOf(name); }
  void Put(const std::string& name, const std::string& content) const {
    root_.Write(name, content);
  }
  std::string Get(const std::string& name) const { return root_.Read(name); }
  size_t EntriesIn(const std::string& folder) const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
  }

  TemporaryFolder root_{"file_io_test"};
};

TEST_F(FileIoTest, ReadTextFileFoldsCrLfPairsOnly) {
  struct Case {
    const char* name;
    std::string stored;
    std::string read;
  };
  const Case kCases[] = {
      {"pairs and lone bytes", "a\r\nb\r\r\nc\n", "a\nb\r\nc\n"},
      {"pair first", "\r\nx", "\nx"},
      {"lone carriage return last", "x\r", "x\r"},
      {"zero bytes kept", std::string("a\0b\r\n", 5), std::string("a\0b\n", 4)},
      {"single byte", "z", "z"},
      {"empty file", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Put("in.txt", c.stored);
    EXPECT_EQ(Path_ReadTextFile(PathOf("in.txt")), c.read);
  }
}

TEST_F(FileIoTest, ReadTextFileOfWhatIsNoReadableFileIsEmpty) {
  EXPECT_EQ(Path_ReadTextFile(PathOf("missing.txt")), "");
  EXPECT_EQ(Path_ReadTextFile(root_.path()), "");
  EXPECT_EQ(Path_ReadTextFile(""), "");
}

TEST_F(FileIoTest, WritesReplaceTheWholeFile) {
  Put("out.bin", std::string(100, 'o'));
  const std::string bytes("\x01\x00\r\n\xFF", 5);
  ASSERT_TRUE(Path_WriteBinaryFile(PathOf("out.bin"), bytes.data(), bytes.size()));
  EXPECT_EQ(Get("out.bin"), bytes);

  ASSERT_TRUE(Path_WriteTextFile(PathOf("out.txt"), "x\n"));
  EXPECT_EQ(Get("out.txt"), "x\n");  // LF stays LF

  ASSERT_TRUE(Path_WriteBinaryFile(PathOf("out.bin"), nullptr, 0));
  EXPECT_TRUE(fs::exists(PathOf("out.bin")));
  EXPECT_EQ(Get("out.bin"), "");
  EXPECT_EQ(EntriesIn(root_.path()), 2u);  // no temporary file left beside them
}

TEST_F(FileIoTest, AWriteThroughALinkReplacesTheLinksTarget) {
  Put("target.txt", "old");
  fs::create_directory(PathOf("sub"));
  fs::create_symlink("target.txt", PathOf("link.txt"));        // relative to its folder
  fs::create_symlink("../link.txt", PathOf("sub/chain.txt"));  // a link to the link
  fs::create_symlink(PathOf("made.txt"), PathOf("dangling.txt"));
  struct Case {
    const char* written;
    const char* target;
  };
  const Case kCases[] = {
      {"link.txt", "target.txt"}, {"sub/chain.txt", "target.txt"}, {"dangling.txt", "made.txt"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.written);
    const std::string text = std::string("through ") + c.written;
    ASSERT_TRUE(Path_WriteTextFile(PathOf(c.written), text.c_str()));
    EXPECT_TRUE(fs::is_symlink(PathOf(c.written)));
    EXPECT_EQ(Get(c.target), text);
  }
  EXPECT_EQ(EntriesIn(root_.path()), 5u);  // no temporary file left beside them
  // A link that leads back to itself has no file to write.
  fs::create_symlink("loop.txt", PathOf("loop.txt"));
  EXPECT_FALSE(Path_WriteTextFile(PathOf("loop.txt"), "x"));
  EXPECT_TRUE(fs::is_symlink(PathOf("loop.txt")));
}

TEST_F(FileIoTest, AWriteKeepsTheModeOfTheFileItReplaces) {
  const fs::perms kModes[] = {fs::perms::owner_read | fs::perms::owner_write,
                              fs::perms::owner_all | fs::perms::group_read,
                              fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::others_read | fs::perms::group_write};
  for (const fs::perms mode : kModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    Put("kept.bin", "old");
    fs::permissions(PathOf("kept.bin"), mode);
    ASSERT_TRUE(Path_WriteBinaryFile(PathOf("kept.bin"), "new", 3));
    EXPECT_EQ(Get("kept.bin"), "new");
    EXPECT_EQ(fs::status(PathOf("kept.bin")).permissions(), mode);
  }
}

// What is not a regular file (a FIFO here; a device such as /dev/null alike) is written in
// place, never replaced by one.
TEST_F(FileIoTest, AFifoIsWrittenInPlace) {
  ASSERT_EQ(mkfifo(PathOf("pipe").c_str(), 0600), 0);
  // A reader is there before the write, so that the write neither blocks nor fails.
  const int reader = open(PathOf("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(Path_WriteTextFile(PathOf("pipe"), "down the pipe\n"));
  char received[64] = {};
  EXPECT_EQ(read(reader, received, sizeof(received)), 14);
  EXPECT_STREQ(received, "down the pipe\n");
  close(reader);
  EXPECT_TRUE(fs::is_fifo(PathOf("pipe")));
  EXPECT_EQ(EntriesIn(root_.path()), 1u);
}

TEST_F(FileIoTest, WriteFailsWhenTheFileCannotBeCreated) {
  Put("plain_file", "x");
  const std::string kPaths[] = {
      PathOf("missing_folder/out.bin"),  // folder does not exist
      PathOf("plain_file/out.bin"),      // a file where a folder should be
      "",
  };
  for (const std::string& path : kPaths) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(Path_WriteBinaryFile(path, "", 0));
    EXPECT_FALSE(Path_WriteBinaryFile(path, "abc", 3));
    EXPECT_FALSE(Path_WriteTextFile(path, ""));
  }
  EXPECT_FALSE(Path_WriteTextFile(PathOf("null.txt"), nullptr));
}

TEST_F(FileIoTest, WriteOverAFolderFailsAndLeavesNothingBehind) {
  fs::create_directory(PathOf("taken"));
  EXPECT_FALSE(Path_WriteTextFile(PathOf("taken"), "text"));
  EXPECT_TRUE(fs::is_directory(PathOf("taken")));
  EXPECT_EQ(EntriesIn(root_.path()), 1u);
}

TEST_F(FileIoTest, WriteFailsInAFolderThatCannotBeWritten) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directory(PathOf("locked"));
  fs::permissions(PathOf("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(Path_WriteBinaryFile(PathOf("locked/out.bin"), "", 0));
  fs::permissions(PathOf("locked"), fs::perms::owner_all);
  EXPECT_EQ(EntriesIn(PathOf("locked")), 0u);
}

}  // namespace file_io_test
}  // namespace corvan
