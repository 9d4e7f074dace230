#include "corvanlib/platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "testing/support/file_size_limit.h"
#include "testing/support/temporary_folder.h"
#include "testing/support/unprivileged_child.h"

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

  // A folder such as /tmp: everyone may write it, and only an entry's owner may remove it.
  std::string SharedFolder() const {
    fs::permissions(root_.path(), fs::perms::all);
    fs::create_directory(PathOf("shared"));
    fs::permissions(PathOf("shared"), fs::perms::all | fs::perms::sticky_bit);
    return PathOf("shared");
  }

  // Writes the text to the path as the unprivileged user; the result is whether the write
  // succeeded, `said` the reason it gave.
  static UnprivilegedRun WriteAsAnotherUser(const std::string& path, const char* text) {
    const auto write = [&](std::string* said) {
      int error_number = 0;
      const bool written = Path_WriteStreamedFile(
          path, [text](FILE* file) { return std::fputs(text, file) >= 0; }, &error_number);
      *said = std::strerror(error_number);
      return written;
    };
    return RunUnprivileged([] { return std::string(); }, write);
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

TEST_F(FileIoTest, AWriteThroughALinkWritesTheLinksTarget) {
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

// The kernel follows the links, so names that only it can follow are written too: a
// descriptor's entry of a pipe (as /dev/stdout is when the output goes down a pipe), and of a
// file already removed from its folder.
TEST_F(FileIoTest, AWriteThroughADescriptorsEntryWritesWhatItIsOpenOn) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const int removed = open(PathOf("gone.txt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(removed, 0);
  ASSERT_EQ(write(removed, "old content\n", 12), 12);
  ASSERT_EQ(unlink(PathOf("gone.txt").c_str()), 0);

  for (const int fd : {ends[1], removed}) {
    SCOPED_TRACE(fd);
    EXPECT_TRUE(Path_WriteTextFile("/proc/self/fd/" + std::to_string(fd), "new\n"));
  }
  char received[64] = {};
  EXPECT_EQ(read(ends[0], received, sizeof(received)), 4);
  EXPECT_STREQ(received, "new\n");
  char stored[64] = {};
  EXPECT_EQ(pread(removed, stored, sizeof(stored), 0), 4);
  EXPECT_STREQ(stored, "new\n");
  EXPECT_EQ(EntriesIn(root_.path()), 0u);  // nothing made in the removed file's place
  close(ends[0]);
  close(ends[1]);
  close(removed);
}

// In a folder such as /tmp (world-writable, sticky), a link that another user planted there is
// not followed for this user: the kernel refuses it where the machine asks it to
// (fs.protected_symlinks), and the link's target stays as it was.
TEST_F(FileIoTest, APlantedLinkInASharedFolderIsRefusedWhereTheKernelGuardsLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can plant another user's link here";
  int guarded = 0;
  std::ifstream("/proc/sys/fs/protected_symlinks") >> guarded;
  if (guarded != 1) {
    GTEST_SKIP() << "the kernel does not guard links in shared folders here "
                    "(fs.protected_symlinks is not 1)";
  }
  const std::string link = SharedFolder() + "/contour.svg";
  Put("victim.txt", "kept\n");
  ASSERT_EQ(chown(PathOf("victim.txt").c_str(), kUnprivilegedUserId, kUnprivilegedGroupId), 0);
  fs::create_symlink(PathOf("victim.txt"), link);
  constexpr uid_t kPlanter = 1;  // neither the folder's owner nor the writer
  ASSERT_EQ(lchown(link.c_str(), kPlanter, kPlanter), 0);

  const UnprivilegedRun run = WriteAsAnotherUser(link, "planted\n");
  if (!run.ran) GTEST_SKIP() << run.why;
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.said, "Permission denied");
  EXPECT_EQ(Get("victim.txt"), "kept\n");
  EXPECT_TRUE(fs::is_symlink(link));
}

// Writing into a file another user owns, in a sticky folder, as a shell's ">" may: the file is
// written, and keeps its owner, group and mode.
TEST_F(FileIoTest, AnotherUsersWritableFileInAStickyFolderIsWrittenAndStaysTheirs) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make another user's file here";
  const std::string shared = SharedFolder();
  struct Case {
    const char* name;
    gid_t group;
    fs::perms mode;
  };
  const fs::perms kReadWrite = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::group_write |
                               fs::perms::others_read;
  const Case kCases[] = {
      {"everyone's", 0, kReadWrite | fs::perms::others_write},
      {"the group's", kUnprivilegedGroupId, kReadWrite},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("shared/") + c.name + ".txt";
    const std::string path = PathOf(name);
    Put(name, "old content, longer than the new\n");
    ASSERT_EQ(chown(path.c_str(), 0, c.group), 0);
    fs::permissions(path, c.mode);
    const UnprivilegedRun run = WriteAsAnotherUser(path, "new\n");
    if (!run.ran) GTEST_SKIP() << run.why;
    EXPECT_TRUE(run.result) << run.said;
    EXPECT_EQ(Get(name), "new\n");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, c.group);
    EXPECT_EQ(fs::status(path).permissions(), c.mode);
  }
  EXPECT_EQ(EntryNamesIn(shared), (std::vector<std::string>{"everyone's.txt", "the group's.txt"}));
}

// A file with a second name is written, not split: both names show the new bytes.
TEST_F(FileIoTest, AFileWithASecondNameIsWrittenUnderBoth) {
  Put("first.txt", "old\n");
  fs::create_hard_link(PathOf("first.txt"), PathOf("second.txt"));
  struct stat before;
  ASSERT_EQ(stat(PathOf("first.txt").c_str(), &before), 0);
  ASSERT_TRUE(Path_WriteTextFile(PathOf("first.txt"), "new\n"));
  EXPECT_EQ(Get("first.txt"), "new\n");
  EXPECT_EQ(Get("second.txt"), "new\n");
  struct stat after;
  ASSERT_EQ(stat(PathOf("first.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(EntriesIn(root_.path()), 2u);
}

// Extended attributes (and an ACL, which is one) stay with the file.
TEST_F(FileIoTest, AWriteKeepsTheFilesExtendedAttributes) {
  Put("tagged.txt", "old\n");
  const std::string path = PathOf("tagged.txt");
  if (setxattr(path.c_str(), "user.origin", "bench", 5, 0) != 0) {
    GTEST_SKIP() << "this file system takes no user attributes: " << std::strerror(errno);
  }
  ASSERT_TRUE(Path_WriteTextFile(path, "new\n"));
  EXPECT_EQ(Get("tagged.txt"), "new\n");
  char value[16] = {};
  EXPECT_EQ(getxattr(path.c_str(), "user.origin", value, sizeof(value)), 5);
  EXPECT_STREQ(value, "bench");
  EXPECT_EQ(EntriesIn(root_.path()), 1u);
}

// A write that fails for want of room (a size limit here) leaves the file whole, whether it
// would have been replaced (an own file of one name) or written in place (one with two).
TEST_F(FileIoTest, AWriteThatRunsOutOfRoomLeavesTheFileWhole) {
  const std::string old_content(300, 'o');
  Put("alone.txt", old_content);
  Put("linked.txt", old_content);
  fs::create_hard_link(PathOf("linked.txt"), PathOf("other_name.txt"));
  const std::string big(4096, 'n');
  for (const char* name : {"alone.txt", "linked.txt"}) {
    SCOPED_TRACE(name);
    int error_number = 0;
    {
      FileSizeLimit limit(1024);
      ASSERT_TRUE(limit.active());
      EXPECT_FALSE(Path_WriteStreamedFile(
          PathOf(name), [&big](FILE* file) { return std::fputs(big.c_str(), file) >= 0; },
          &error_number));
    }
    EXPECT_EQ(error_number, EFBIG);
    EXPECT_EQ(Get(name), old_content);
  }
  EXPECT_EQ(Get("other_name.txt"), old_content);
  EXPECT_EQ(EntryNamesIn(root_.path()),
            (std::vector<std::string>{"alone.txt", "linked.txt", "other_name.txt"}));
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

// A folder that takes no new file from the user: a file there that the user may write is
// written in place, keeping its mode; a file the user may not write, and a new file, are
// refused and leave nothing behind.
TEST_F(FileIoTest, AFolderWithoutTheRightToWriteTakesWritesInPlace) {
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  const std::string locked = PathOf("locked");
  fs::create_directory(locked);
  const fs::perms kWritable = fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::group_write |
                              fs::perms::others_read | fs::perms::others_write;
  const fs::perms kReadOnly =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  Put("locked/open.txt", "old content, longer than the new\n");
  fs::permissions(PathOf("locked/open.txt"), kWritable);
  Put("locked/shut.txt", "kept\n");
  fs::permissions(PathOf("locked/shut.txt"), kReadOnly);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  struct Case {
    const char* name;
    bool written;
    std::string content;  // afterwards; "-" for no file
  };
  const Case kCases[] = {
      {"open.txt", true, "new\n"},
      {"shut.txt", false, "kept\n"},
      {"new.txt", false, "-"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = locked + "/" + c.name;
    const UnprivilegedRun run =
        RunRefusedWritesTo(locked, [&] { return Path_WriteTextFile(path, "new\n") == c.written; });
    if (!run.ran) {
      fs::permissions(locked, fs::perms::owner_all);
      GTEST_SKIP() << run.why;
    }
    EXPECT_TRUE(run.result) << run.why;
    EXPECT_EQ(fs::exists(path) ? Get(std::string("locked/") + c.name) : "-", c.content);
  }
  EXPECT_EQ(fs::status(PathOf("locked/open.txt")).permissions(), kWritable);
  EXPECT_EQ(EntryNamesIn(locked), (std::vector<std::string>{"open.txt", "shut.txt"}));
  fs::permissions(locked, fs::perms::owner_all);
}

// A file made read-only is not replaced, though its folder would take the new file: every
// writer refuses it with the reason an open for writing gives, and leaves it as it was. Root's
// open is not refused, nor is its write.
TEST_F(FileIoTest, AFileTheUserMayNotWriteIsRefused) {
  fs::permissions(root_.path(), fs::perms::all);
  Put("prot.txt", "kept\n");
  const std::string path = PathOf("prot.txt");
  // The child's own file, as an ordinary user's would be.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), kUnprivilegedUserId, kUnprivilegedGroupId), 0);
  }
  const fs::perms kReadOnly =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(path, kReadOnly);
  const UnprivilegedRun run = RunRefusedWritesOf(path, [&](std::string* said) {
    int error_number = 0;
    const bool streamed = Path_WriteStreamedFile(
        path, [](FILE* file) { return std::fputs("new\n", file) >= 0; }, &error_number);
    *said = std::strerror(error_number);
    return !Path_WriteBinaryFile(path, "new\n", 4) && !Path_WriteTextFile(path, "new\n") &&
           !streamed && error_number == EACCES;
  });
  if (!run.ran) GTEST_SKIP() << run.why;
  EXPECT_TRUE(run.result) << run.said;
  EXPECT_EQ(run.said, "Permission denied");
  EXPECT_EQ(Get("prot.txt"), "kept\n");
  EXPECT_EQ(fs::status(path).permissions(), kReadOnly);
  EXPECT_EQ(EntryNamesIn(root_.path()), std::vector<std::string>{"prot.txt"});

  if (geteuid() == 0) {
    ASSERT_TRUE(Path_WriteTextFile(path, "root's\n"));
    EXPECT_EQ(Get("prot.txt"), "root's\n");
    EXPECT_EQ(fs::status(path).permissions(), kReadOnly);
  }
}

// Another user's file replaced by root stays that user's.
TEST_F(FileIoTest, AWriteKeepsTheOwnerWhereTheUserMayGiveIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  Put("theirs.txt", "old");
  ASSERT_EQ(chown(PathOf("theirs.txt").c_str(), kUnprivilegedUserId, kUnprivilegedGroupId), 0);
  ASSERT_TRUE(Path_WriteTextFile(PathOf("theirs.txt"), "new"));
  struct stat info;
  ASSERT_EQ(stat(PathOf("theirs.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kUnprivilegedUserId);
  EXPECT_EQ(info.st_gid, kUnprivilegedGroupId);
  EXPECT_EQ(Get("theirs.txt"), "new");
}

TEST_F(FileIoTest, AStreamedWriteTakesEverythingWrittenIntoIt) {
  Put("old.txt", "old\n");
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "line " + std::to_string(i) + "\n";
  int error_number = -1;
  ASSERT_TRUE(Path_WriteStreamedFile(
      PathOf("old.txt"),
      [](FILE* file) {
        for (int i = 0; i < 20000; ++i) {
          if (std::fprintf(file, "line %d\n", i) < 0) return false;
        }
        return true;
      },
      &error_number));
  EXPECT_EQ(error_number, 0);
  EXPECT_EQ(Get("old.txt"), expected);
  EXPECT_EQ(EntriesIn(root_.path()), 1u);
}

// A failed write leaves the file as it was and tells why.
TEST_F(FileIoTest, AFailedStreamedWriteKeepsTheFileAndGivesTheReason) {
  Put("kept.txt", "old\n");
  fs::create_directory(PathOf("folder"));
  fs::create_symlink("loop", PathOf("loop"));
  const auto kFull = [](FILE* file) {
    std::fputs("part", file);
    errno = ENOSPC;
    return false;
  };
  const auto kSilent = [](FILE*) { return false; };
  const auto kFine = [](FILE* file) { return std::fputs("new", file) >= 0; };
  struct Case {
    const char* name;
    std::string path;
    std::function<bool(FILE*)> write;
    int error_number;
  };
  const Case kCases[] = {
      {"the writer fails", PathOf("kept.txt"), kFull, ENOSPC},
      {"the writer fails without a reason", PathOf("kept.txt"), kSilent, EIO},
      {"missing folder", PathOf("missing/out.txt"), kFine, ENOENT},
      {"a folder in the way", PathOf("folder"), kFine, EISDIR},
      {"a link loop", PathOf("loop"), kFine, ELOOP},
      {"empty name", "", kFine, ENOENT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int error_number = 0;
    EXPECT_FALSE(Path_WriteStreamedFile(c.path, c.write, &error_number));
    EXPECT_EQ(error_number, c.error_number);
    EXPECT_EQ(Get("kept.txt"), "old\n");
    EXPECT_EQ(EntryNamesIn(root_.path()), (std::vector<std::string>{"folder", "kept.txt", "loop"}));
  }
}

}  // namespace file_io_test
}  // namespace corvan
