#include "corvanlib/platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/child_process.h"
#include "testing/support/file_size_limit.h"
#include "testing/support/memory_limit.h"
#include "testing/support/small_disk.h"
#include "testing/support/temporary_folder.h"
#include "testing/support/unprivileged_child.h"

namespace corvan {
namespace file_io_test {

namespace fs = std::filesystem;

// Writes the text as the whole file, streamed: whether it was written, with the reason where not.
bool StreamText(const std::string& path, const std::string& text, int* error_number) {
  return Path_WriteStreamedFile(
      path, [&text](FILE* file) { return std::fputs(text.c_str(), file) >= 0; }, error_number);
}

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
      const bool written = StreamText(path, text, &error_number);
      *said = std::strerror(error_number);
      return written;
    };
    return RunUnprivileged([] { return std::string(); }, write);
  }

  // Runs the part in a child that finds a small disk of its own at disk_ (RunOnSmallDisk) and an
  // empty folder at top_, on which it may mount an overlay; both, and the disk's image, are
  // removed after.
  ChildRun RunOnOwnDisk(size_t bytes, const std::function<bool(std::string* said)>& part,
                        SmallDiskKind kind = SmallDiskKind::kTmpfs) const {
    fs::create_directory(disk_);
    fs::create_directory(top_);
    const ChildRun run = RunOnSmallDisk(disk_, bytes, part, kind);
    fs::remove(disk_);
    fs::remove(top_);
    fs::remove(disk_ + ".img");
    return run;
  }

  TemporaryFolder root_{"file_io_test"};
  const std::string disk_ = root_.PathOf("disk");
  const std::string top_ = root_.PathOf("top");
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
      EXPECT_FALSE(StreamText(PathOf(name), big, &error_number));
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

// A file whose name has up to 255 characters, the longest a folder takes, is written, whether
// it is new or replaced.
TEST_F(FileIoTest, AFileWithTheLongestNameIsWritten) {
  for (const size_t length : {245u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    ASSERT_TRUE(Path_WriteTextFile(PathOf(name), "first\n"));
    EXPECT_EQ(Get(name), "first\n");
    ASSERT_TRUE(Path_WriteTextFile(PathOf(name), "second\n"));
    EXPECT_EQ(Get(name), "second\n");
    EXPECT_EQ(EntryNamesIn(root_.path()), std::vector<std::string>{name});
    fs::remove(PathOf(name));
  }
}

// Names beside the file that a process could foresee from its id, taken in advance (as another
// user may in a shared folder), neither fail a write nor make it skip its staging: a size limit
// still leaves an existing file whole.
TEST_F(FileIoTest, NamesTakenInAdvanceBesideAFileDoNotChangeItsWrite) {
  const std::string old_content(300, 'o');
  Put("own.txt", old_content);
  std::vector<std::string> names = {"new.txt", "own.txt"};
  for (const char* target : {"new.txt", "own.txt"}) {
    for (int n = 0; n < 200; ++n) {
      const std::string planted =
          std::string(target) + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(n);
      Put(planted, "planted\n");
      names.push_back(planted);
    }
  }
  std::sort(names.begin(), names.end());

  int error_number = 0;
  EXPECT_TRUE(Path_WriteStreamedFile(
      PathOf("new.txt"), [](FILE* file) { return std::fputs("new\n", file) >= 0; },
      &error_number))
      << std::strerror(error_number);
  EXPECT_EQ(Get("new.txt"), "new\n");
  const std::string big(4096, 'n');
  {
    FileSizeLimit limit(1024);
    ASSERT_TRUE(limit.active());
    EXPECT_FALSE(StreamText(PathOf("own.txt"), big, &error_number));
  }
  EXPECT_EQ(error_number, EFBIG);
  EXPECT_EQ(Get("own.txt"), old_content);
  EXPECT_EQ(EntryNamesIn(root_.path()), names);
}

// The free room of the file system that holds the path, in bytes.
size_t FreeRoomAt(const std::string& path) {
  struct statvfs room;
  return statvfs(path.c_str(), &room) == 0 ? room.f_bavail * room.f_frsize : 0;
}

// Fills the disk up to its last block with a new file at the path; with bytes that do not
// compress where a disk that compresses is to be filled.
void FillUp(const std::string& path, bool incompressible = false) {
  std::string noise(size_t{1} << 20, 'f');
  if (incompressible) {
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (char& byte : noise) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      byte = static_cast<char>(state >> 56);
    }
  }
  const int filler = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  for (const size_t chunk : {size_t{1} << 20, size_t{4096}}) {
    const std::string block = noise.substr(0, chunk);
    while (write(filler, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
    }
    fsync(filler);
  }
  close(filler);
}

// The small disks whose files take a reservation of room.
struct SmallDisk {
  const char* name;
  SmallDiskKind kind;
  size_t bytes;
};
const SmallDisk kDisksThatReserve[] = {{"tmpfs", SmallDiskKind::kTmpfs, 256 * 1024},
                                       {"ext4", SmallDiskKind::kExt4, 2 * 1024 * 1024}};

// Mounts an overlay at `top` whose layers are folders of `disk`: empty, or why it cannot.
std::string MountOverlay(const std::string& disk, const std::string& top) {
  for (const char* layer : {"/lower", "/upper", "/work"}) fs::create_directory(disk + layer);
  const std::string layers =
      "lowerdir=" + disk + "/lower,upperdir=" + disk + "/upper,workdir=" + disk + "/work";
  if (mount("overlay", top.c_str(), "overlay", 0, layers.c_str()) == 0) return "";
  return std::string("no overlay: ") + std::strerror(errno);
}

// Some 87 KiB of text, as a contour plot is.
std::string PlotText() {
  std::string text;
  for (int i = 0; text.size() < 87 * 1024; ++i) {
    text += "<circle cx=\"" + std::to_string(i) + "\" r=\"2\"/>\n";
  }
  return text;
}

// On a nearly full disk a file is written wherever the room left and its own old room hold the
// new bytes, as a shell's ">" writes it, whether it is replaced or written in place; where they
// do not, the write fails before the file is touched and leaves the room as it was.
TEST_F(FileIoTest, ANearlyFullDiskTakesTheBytesWhereTheOldFilesRoomMakesThemFit) {
  const std::string old_small = "old\n";
  const std::string old_large(80 * 1024, 'o');
  const std::string new_content = PlotText();
  struct Case {
    const char* name;
    const std::string* old_content;
    bool second_name;
    size_t room_kib;  // left once the old file is there
    const char* outcome;
  };
  const size_t new_kib = (new_content.size() + 4095) / 4096 * 4;
  const Case kCases[] = {
      {"second name, room for the new bytes and 8 KiB", &old_small, true, new_kib + 8,
       "Success: new new"},
      {"one name, room only with its old room", &old_large, false, 20, "Success: new"},
      {"second name, too little room", &old_small, true, 40,
       "No space left on device: old old, room kept"},
      {"one name, too little room", &old_small, false, 40,
       "No space left on device: old, room kept"},
  };
  for (const SmallDisk& d : kDisksThatReserve) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(d.name) + ": " + c.name);
      const std::string& disk = disk_;
      const ChildRun run = RunOnOwnDisk(d.bytes, [&](std::string* said) {
        std::vector<std::string> names = {disk + "/contour.svg"};
        std::ofstream(names[0], std::ios::binary) << *c.old_content;
        if (c.second_name) {
          names.push_back(disk + "/second");
          fs::create_hard_link(names[0], names[1]);
        }
        const size_t free_bytes = FreeRoomAt(disk);
        if (free_bytes < c.room_kib * 1024) return false;
        {
          std::ofstream filler(disk + "/filler", std::ios::binary);
          filler << std::string(free_bytes - c.room_kib * 1024, 'f');
        }
        sync();
        const size_t room_before = FreeRoomAt(disk);
        int error_number = 0;
        const bool written = StreamText(names[0], new_content, &error_number);
        *said = std::strerror(error_number) + std::string(":");
        for (const std::string& name : names) {
          const std::string now = ContentOf(name);
          *said += now == new_content ? " new" : now == *c.old_content ? " old" : " other";
        }
        sync();
        if (!written) *said += FreeRoomAt(disk) == room_before ? ", room kept" : ", room lost";
        // Nothing left beside them but the filler (and ext4's own folder).
        return EntryNamesIn(disk).size() == names.size() + 1 + fs::exists(disk + "/lost+found");
      }, d.kind);
      if (!run.ran) {
        std::printf("%s: not run: %s\n", d.name, run.why.c_str());
        continue;
      }
      EXPECT_TRUE(run.result) << run.said;
      EXPECT_EQ(run.said, c.outcome);
    }
  }
}

// On a file system that copies on write, overwriting a file takes new room, which no
// reservation holds, also where another file system hands the write on to it (overlay): a write
// in place that runs out of room leaves the file whole or cut short, as a shell's ">" would,
// never a mix of new and old bytes that looks whole.
TEST_F(FileIoTest, ACopyOnWriteDiskThatRunsOutOfRoomLeavesNoMixOfOldAndNewBytes) {
  const std::string old_content(87 * 1024, 'o');
  const std::string new_content = PlotText();
  for (const bool overlay : {false, true}) {
    SCOPED_TRACE(overlay ? "overlay on btrfs" : "btrfs");
    const std::string& disk = disk_;
    const std::string& top = top_;
    const ChildRun run = RunOnOwnDisk(64 * 1024 * 1024, [&](std::string* said) {
      std::string folder = disk;
      if (overlay) {
        *said = MountOverlay(disk, top);
        if (!said->empty()) return false;
        folder = top;
      }
      const std::string path = folder + "/contour.svg";
      std::ofstream(path, std::ios::binary) << old_content;
      fs::create_hard_link(path, folder + "/second");
      std::ofstream(disk + "/gap", std::ios::binary) << std::string(70000, 'g');
      sync();
      FillUp(disk + "/filler");  // then the gap's room given back
      fs::remove(disk + "/gap");
      sync();
      int error_number = 0;
      const bool written = StreamText(path, new_content, &error_number);
      const std::string now = ContentOf(path);
      const bool cut_short =
          now.size() < new_content.size() && new_content.compare(0, now.size(), now) == 0;
      *said = std::string(written ? "written" : std::strerror(error_number)) + ": " +
              (now == new_content   ? "new"
               : now == old_content ? "old"
               : cut_short          ? "cut short"
                                    : "a mix");
      return ContentOf(folder + "/second") == now;
    }, SmallDiskKind::kBtrfs);
    if (!run.ran) GTEST_SKIP() << run.why;
    EXPECT_TRUE(run.result) << "the two names differ: " << run.said;
    EXPECT_TRUE(run.said == "written: new" || run.said == "No space left on device: old" ||
                run.said == "No space left on device: cut short")
        << run.said;
  }
}

// On a nearly full disk that copies on write, where every change takes room (a truncation to the
// size the file has too), a write says true of the file: written where it holds the new bytes,
// failed where it does not. Tried at a range of room left, as what a change takes varies.
TEST_F(FileIoTest, ANearlyFullCopyOnWriteDiskFailsNoWriteWhoseBytesLanded) {
  const std::string old_content(20000, 'O');
  const std::string new_content = PlotText();
  const std::string& disk = disk_;
  const ChildRun run = RunOnOwnDisk(64 * 1024 * 1024, [&](std::string* said) {
    // The disk filled but for 2 MB, in which each try fills what its slack leaves.
    std::ofstream(disk + "/gap", std::ios::binary) << std::string(2000000, 'g');
    sync();
    FillUp(disk + "/filler");
    fs::remove(disk + "/gap");
    sync();
    const std::string path = disk + "/contour.svg";
    int tries = 0;
    for (size_t slack = 150000; slack <= 350000; slack += 10000) {
      std::ofstream(path, std::ios::binary) << old_content;
      std::ofstream(disk + "/slack", std::ios::binary) << std::string(slack, 's');
      sync();
      FillUp(disk + "/top");
      fs::remove(disk + "/slack");
      sync();
      int error_number = 0;
      const bool written = StreamText(path, new_content, &error_number);
      const bool landed = ContentOf(path) == new_content;
      if (written != landed) {
        *said += std::to_string(slack) + " bytes of slack: " +
                 (written ? "written" : std::strerror(error_number)) +
                 (landed ? ", the new bytes; " : ", not the new bytes; ");
      }
      ++tries;
      fs::remove(path);
      fs::remove(disk + "/top");
      sync();
    }
    return tries > 0 && said->empty();
  }, SmallDiskKind::kBtrfs);
  if (!run.ran) GTEST_SKIP() << run.why;
  EXPECT_TRUE(run.result) << run.said;
}

// A write in place killed while it copies the bytes in (by a size limit's signal, set once the
// bytes are made) leaves the start of the new bytes, as a shell's ">" would, never new bytes
// followed by old ones, also where the room was reserved first (ext4, tmpfs).
TEST_F(FileIoTest, AWriteInPlaceKilledInItsCopyLeavesNoOldBytesAfterTheNew) {
  const std::string old_content(200000, 'O');
  const std::string new_content = PlotText();
  for (const SmallDisk& d : kDisksThatReserve) {
    SCOPED_TRACE(d.name);
    const std::string& disk = disk_;
    const ChildRun run = RunOnOwnDisk(d.bytes, [&](std::string* said) {
      const std::string path = disk + "/contour.svg";
      std::ofstream(path, std::ios::binary) << old_content;
      fs::create_hard_link(path, disk + "/second");
      // The first 64 KiB of the copy go in; the write past them ends the process.
      const auto write = [&new_content](FILE* file) {
        rlimit limited;
        if (std::fputs(new_content.c_str(), file) < 0 || std::fflush(file) != 0 ||
            getrlimit(RLIMIT_FSIZE, &limited) != 0) {
          return false;
        }
        limited.rlim_cur = 64 * 1024;
        signal(SIGXFSZ, SIG_DFL);  // its default action ends the process
        return setrlimit(RLIMIT_FSIZE, &limited) == 0;
      };
      const ChildRun killed = RunInChild([] { return std::string(); }, [&](std::string*) {
        return Path_WriteStreamedFile(path, write);
      });
      const std::string now = ContentOf(disk + "/second");
      const bool start_of_new = now.size() < new_content.size() &&
                                new_content.compare(0, now.size(), now) == 0;
      *said = std::string(killed.signal == SIGXFSZ ? "killed" : "not killed") + ": " +
              (now == old_content ? "old" : start_of_new ? "start of the new" : "a mix");
      return ContentOf(path) == now;
    }, d.kind);
    if (!run.ran) GTEST_SKIP() << run.why;
    EXPECT_TRUE(run.result) << "the two names differ: " << run.said;
    EXPECT_EQ(run.said, "killed: start of the new");
  }
}

// Gives the file the older ext format's map of its blocks in place of extents, as files made
// before an ext3 disk was given extents have: such a file takes no reservation. Empty, or why not.
std::string MapBlocksTheOlderWay(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  // Its blocks are taken first: one not yet placed cannot be mapped.
  const bool mapped = fd >= 0 && fsync(fd) == 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags &= ~FS_EXTENT_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  const std::string why = mapped ? "" : std::string("no older map: ") + std::strerror(errno);
  if (fd >= 0) close(fd);
  return why;
}

// Root may write into the room an ext disk keeps for root, as the kernel lets it and a shell's ">"
// does, also where the room is counted rather than reserved (files in the older format), but not
// into what ext4 keeps even from root. Elsewhere room past what users are told need not be root's
// to take (btrfs counts room only its metadata may take; overlay hides what its disk keeps): there
// root, as any user, is refused untouched what the room users are told cannot hold.
TEST_F(FileIoTest, RootsWriteTakesTheRoomKeptForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "the room kept for root is root's alone";
  const std::string new_content = PlotText();
  constexpr size_t kRootsRoom = ~size_t{0};  // filled by what a user may take
  enum Old { kOneName, kTwoNames, kTwoNamesOlderMap };
  struct Case {
    const char* name;
    SmallDiskKind kind;
    bool overlay;
    Old old;
    size_t left_kib;  // once filled to the end
    const char* outcome;
  };
  const Case kCases[] = {
      {"ext2, root's room", SmallDiskKind::kExt2, false, kTwoNames, kRootsRoom, "Success: new new"},
      {"ext2, 200 KiB of root's room", SmallDiskKind::kExt2, false, kTwoNames, 200,
       "Success: new new"},
      {"ext2, full", SmallDiskKind::kExt2, false, kTwoNames, 0, "No space left on device: old old"},
      {"ext4, a file of the older map, root's room", SmallDiskKind::kExt4KeptForRoot, false,
       kTwoNamesOlderMap, kRootsRoom, "Success: new new"},
      {"ext4, a file of the older map, 60 KiB besides ext4's own", SmallDiskKind::kExt4KeptForRoot,
       false, kTwoNamesOlderMap, 60, "No space left on device: old old"},
      {"overlay on ext4, root's room", SmallDiskKind::kExt4KeptForRoot, true, kTwoNames, kRootsRoom,
       "No space left on device: old old"},
      {"overlay on ext4, 60 KiB besides ext4's own", SmallDiskKind::kExt4KeptForRoot, true,
       kTwoNames, 60, "No space left on device: old old"},
      {"overlay on ext4, full", SmallDiskKind::kExt4KeptForRoot, true, kTwoNames, 0,
       "No space left on device: old old"},
      {"btrfs, full, one name", SmallDiskKind::kBtrfsSplit, false, kOneName, 0,
       "No space left on device: old"},
      {"btrfs, 40 KiB, second name", SmallDiskKind::kBtrfsSplit, false, kTwoNames, 40,
       "No space left on device: old old"},
      {"overlay on btrfs, full", SmallDiskKind::kBtrfsSplit, true, kTwoNames, 0,
       "No space left on device: old old"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string& disk = disk_;
    const std::string& top = top_;
    // Some room past the least btrfs takes with data and metadata in chunks of their own.
    const size_t disk_mib = c.kind == SmallDiskKind::kBtrfsSplit ? 160 : 16;
    const ChildRun run = RunOnOwnDisk(disk_mib * 1024 * 1024, [&](std::string* said) {
      std::string folder = disk;
      if (c.overlay) {
        *said = MountOverlay(disk, top);
        if (!said->empty()) return false;
        folder = top;
      }
      std::vector<std::string> names = {folder + "/contour.svg"};
      std::ofstream(names[0], std::ios::binary) << "old\n";
      if (c.old == kTwoNamesOlderMap) {
        *said = MapBlocksTheOlderWay(names[0]);
        if (!said->empty()) return false;
      }
      if (c.old != kOneName) {
        names.push_back(folder + "/second");
        fs::create_hard_link(names[0], names[1]);
      }
      const std::string filler = folder + "/filler";
      if (c.left_kib == kRootsRoom) {
        std::ofstream(filler, std::ios::binary) << std::string(FreeRoomAt(folder), 'f');
      } else {
        FillUp(filler);
        fs::resize_file(filler, fs::file_size(filler) - c.left_kib * 1024);
      }
      sync();
      int error_number = 0;
      const bool written = StreamText(names[0], new_content, &error_number);
      *said = std::strerror(error_number) + std::string(":");
      for (const std::string& name : names) {
        const std::string now = ContentOf(name);
        *said += now == new_content ? " new" : now == "old\n" ? " old" : " other";
      }
      return written == (error_number == 0);
    }, c.kind);
    if (!run.ran) GTEST_SKIP() << run.why;
    EXPECT_TRUE(run.result) << run.said;
    EXPECT_EQ(run.said, c.outcome);
  }
}

// Root of a user namespace (a container's root, mapped to another user) is not root to the disk:
// the room kept for root is not its to take, and where only that is left its write fails
// untouched.
TEST_F(FileIoTest, RootOfAUserNamespaceTakesNoRoomKeptForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "the room kept for root is root's alone";
  const std::string new_content = PlotText();
  fs::permissions(root_.path(), fs::perms::all);
  const std::string& disk = disk_;
  const ChildRun run = RunOnOwnDisk(16 * 1024 * 1024, [&](std::string* said) {
    const std::string path = disk + "/contour.svg";
    std::ofstream(path, std::ios::binary) << "old\n";
    fs::create_hard_link(path, disk + "/second");
    fs::permissions(disk, fs::perms::all);
    if (chown(path.c_str(), kUnprivilegedUserId, kUnprivilegedGroupId) != 0) {
      *said = "the file cannot be given to the unprivileged user";
      return false;
    }
    std::ofstream(disk + "/filler", std::ios::binary) << std::string(FreeRoomAt(disk), 'f');
    sync();
    // The unprivileged user, become root of a namespace of its own.
    const auto own_root = []() -> std::string {
      const std::string user = std::to_string(geteuid());
      const std::string group = std::to_string(getegid());
      // A process that gave up root is not dumpable, and may not write its own maps then.
      using small_disk_detail::WriteWhole;
      if (prctl(PR_SET_DUMPABLE, 1) != 0 || unshare(CLONE_NEWUSER) != 0 ||
          !WriteWhole("/proc/self/setgroups", "deny") ||
          !WriteWhole("/proc/self/uid_map", "0 " + user + " 1") ||
          !WriteWhole("/proc/self/gid_map", "0 " + group + " 1") || geteuid() != 0) {
        return "no user namespace can be made here";
      }
      return "";
    };
    const UnprivilegedRun written = RunUnprivileged(own_root, [&](std::string* reason) {
      int error_number = 0;
      const bool done = StreamText(path, new_content, &error_number);
      *reason = done ? "written" : std::strerror(error_number);
      return done;
    });
    if (!written.ran) {
      *said = "not run: " + written.why;
      return true;
    }
    const std::string now = ContentOf(disk + "/second");
    *said = written.said + ": " + (now == new_content ? "new" : now == "old\n" ? "old" : "other");
    return true;
  }, SmallDiskKind::kExt2);
  if (!run.ran) GTEST_SKIP() << run.why;
  if (run.said.rfind("not run: ", 0) == 0) GTEST_SKIP() << run.said;
  ASSERT_TRUE(run.result) << run.said;
  EXPECT_EQ(run.said, "No space left on device: old");
}

// Writes the new content over the file at the path holding the old: "written" or why not, then
// what the file holds: "new", "old" or "other".
std::string WriteOver(const std::string& path, const std::string& old_content,
                      const std::string& new_content) {
  int error_number = 0;
  const bool written = StreamText(path, new_content, &error_number);
  const std::string now = ContentOf(path);
  return std::string(written ? "written" : std::strerror(error_number)) + ": " +
         (now == new_content ? "new" : now == old_content ? "old" : "other");
}

// Emptying a file whose blocks another file shares (a copy made by reference, overlay's copy of a
// file of its lower layer) gives back no room: where the room left cannot hold the new bytes, the
// write fails untouched, though the room left and the file's size could. A file of its own gives
// its room back.
TEST_F(FileIoTest, AFileSharingItsBlocksGivesBackNoRoomForItsNewBytes) {
  const std::string old_content(64 * 1024, 'o');
  const std::string new_content = PlotText();
  enum Old { kOwnBlocks, kCopyByReference, kLowerLayersFile };
  struct Case {
    const char* name;
    Old old;
    const char* outcome;
  };
  const Case kCases[] = {
      {"btrfs, a file of its own", kOwnBlocks, "written: new"},
      {"btrfs, a copy by reference", kCopyByReference, "No space left on device: old"},
      {"overlay on btrfs, a file of its lower layer", kLowerLayersFile,
       "No space left on device: old"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string& disk = disk_;
    const std::string& top = top_;
    const ChildRun run = RunOnOwnDisk(160 * 1024 * 1024, [&](std::string* said) {
      std::string path = disk + "/contour.svg";
      if (c.old == kLowerLayersFile) {
        fs::create_directory(disk + "/lower");
        std::ofstream(disk + "/lower/contour.svg", std::ios::binary) << old_content;
        *said = MountOverlay(disk, top);
        if (!said->empty()) return false;
        path = top + "/contour.svg";
      } else {
        std::ofstream(disk + "/original", std::ios::binary) << old_content;
        const int from = open((disk + "/original").c_str(), O_RDONLY | O_CLOEXEC);
        const int to = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const bool copied = from >= 0 && to >= 0 &&
                            (c.old == kCopyByReference
                                 ? ioctl(to, FICLONE, from) == 0
                                 : write(to, old_content.data(), old_content.size()) ==
                                       static_cast<ssize_t>(old_content.size()));
        *said = copied ? "" : std::string("no copy: ") + std::strerror(errno);
        close(from);
        close(to);
        if (!copied) return false;
        fs::create_hard_link(path, disk + "/second");
      }
      sync();
      FillUp(disk + "/filler");  // then 40 KiB given back: with the file's 64 KiB, room enough
      fs::resize_file(disk + "/filler", fs::file_size(disk + "/filler") - 40 * 1024);
      sync();
      *said = WriteOver(path, old_content, new_content);
      return true;
    }, SmallDiskKind::kBtrfsSplit);
    if (!run.ran) GTEST_SKIP() << run.why;
    ASSERT_TRUE(run.result) << run.said;
    EXPECT_EQ(run.said, c.outcome);
  }
}

// On a disk that compresses, emptying a file gives back the room its bytes take compressed, which
// the file system does not tell: a write whose new bytes the room left cannot hold fails
// untouched, though their size and the old file's could.
TEST_F(FileIoTest, ACompressedFileGivesBackNoRoomItCannotTell) {
  std::string old_content = PlotText();
  std::replace(old_content.begin(), old_content.end(), '2', '3');  // an earlier plot
  const std::string new_content = PlotText();
  const ChildRun run = RunOnOwnDisk(160 * 1024 * 1024, [&](std::string* said) {
    if (mount(nullptr, disk_.c_str(), nullptr, MS_REMOUNT, "compress=zstd") != 0) {
      *said = std::string("no compression: ") + std::strerror(errno);
      return false;
    }
    const std::string path = disk_ + "/contour.svg";
    std::ofstream(path, std::ios::binary) << old_content;
    fs::create_hard_link(path, disk_ + "/second");
    sync();
    FillUp(disk_ + "/filler", true);
    sync();
    *said = WriteOver(path, old_content, new_content);
    return true;
  }, SmallDiskKind::kBtrfsSplit);
  if (!run.ran) GTEST_SKIP() << run.why;
  ASSERT_TRUE(run.result) << run.said;
  EXPECT_EQ(run.said, "No space left on device: old");
}

// A write as root into a private file (mode 0600) shows its new bytes to no other user at any
// moment: another user watching the folder opens whatever appears in it at once, while the new
// bytes are being made, whether the file is replaced or written in place.
TEST_F(FileIoTest, NoOtherUserCanOpenTheNewBytesOfAPrivateFile) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can watch as another user here";
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::others_exec);
  const std::string folder = PathOf("private");
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  std::string secret;
  while (secret.size() < 64 * 1024) secret += "secret line " + std::to_string(secret.size()) + "\n";
  const fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
  for (const bool second_name : {false, true}) {
    SCOPED_TRACE(second_name ? "written in place" : "replaced");
    const std::string path = folder + "/secret.txt";
    Put("private/secret.txt", "old\n");
    fs::permissions(path, kPrivate);
    if (second_name) fs::create_hard_link(path, folder + "/second");
    int ready[2], seen[2], done[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(seen, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    // The watcher says when it is watching and after each entry it tried to open, keeps what
    // it opened, and at the end hands back how many bytes it could read through them.
    const auto watch = [&](std::string* said) {
      close(done[1]);  // the write end is the parent's: its close ends the watch
      const int watcher = inotify_init1(IN_CLOEXEC);
      if (watcher < 0 || inotify_add_watch(watcher, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        *said = "no watch";
        return false;
      }
      std::vector<int> opened;
      bool watching = write(ready[1], "r", 1) == 1;
      while (watching) {
        pollfd waits[2] = {{watcher, POLLIN, 0}, {done[0], POLLIN, 0}};
        if (poll(waits, 2, 10000) <= 0) break;
        if ((waits[0].revents & POLLIN) == 0) break;  // the write is over
        alignas(inotify_event) char events[4096];
        const ssize_t length = read(watcher, events, sizeof(events));
        for (ssize_t at = 0; at < length;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          if (event->len == 0) continue;
          const int fd =
              open((folder + "/" + event->name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) opened.push_back(fd);
          watching = write(seen[1], "s", 1) == 1;
        }
      }
      size_t read_bytes = 0;
      for (const int fd : opened) {
        char buffer[4096];
        off_t at = 0;
        for (ssize_t n; (n = pread(fd, buffer, sizeof(buffer), at)) > 0;) at += n;
        read_bytes += static_cast<size_t>(at);
        close(fd);
      }
      *said = std::to_string(read_bytes);
      return true;
    };
    UnprivilegedRun run;
    std::thread watcher([&] { run = RunUnprivileged([] { return std::string(); }, watch); });
    char signal = 0;
    pollfd started = {ready[0], POLLIN, 0};
    const bool watching = poll(&started, 1, 10000) == 1 && read(ready[0], &signal, 1) == 1;
    // While the bytes are made, the watcher gets a moment to open what appears.
    const bool written = watching && Path_WriteStreamedFile(path, [&](FILE* file) {
      std::fwrite(secret.data(), 1, secret.size() / 2, file);
      std::fflush(file);
      pollfd tried = {seen[0], POLLIN, 0};
      if (poll(&tried, 1, 1000) == 1) (void)!read(seen[0], &signal, 1);
      return std::fputs(secret.c_str() + secret.size() / 2, file) >= 0;
    });
    close(done[1]);
    watcher.join();
    for (const int fd : {ready[0], ready[1], seen[0], seen[1], done[0]}) close(fd);
    if (!run.ran) GTEST_SKIP() << run.why;
    ASSERT_TRUE(watching) << "the watcher did not start";
    EXPECT_TRUE(written);
    EXPECT_TRUE(run.result) << run.said;
    EXPECT_EQ(run.said, "0") << "bytes another user read";
    EXPECT_EQ(Get("private/secret.txt"), secret);
    EXPECT_EQ(fs::status(path).permissions(), kPrivate);
    fs::remove(folder + "/second");
  }
}

// A file without an ACL stays without one when it is written in a folder whose default ACL
// would give new files one.
TEST_F(FileIoTest, AWrittenFileTakesNoAclFromItsFolder) {
  const std::string folder = PathOf("shared_acl");
  fs::create_directory(folder);
  Put("shared_acl/plain.txt", "old\n");
  const std::string path = folder + "/plain.txt";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The kernel's form of a default ACL: the owner, the group and another user who may read.
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  constexpr uint32_t kAnyone = 0xFFFFFFFF;
  const Entry kEntries[] = {{0x01, 7, kAnyone}, {0x02, 4, kUnprivilegedUserId},
                            {0x04, 5, kAnyone}, {0x10, 5, kAnyone}, {0x20, 0, kAnyone}};
  std::string acl("\x02\0\0\0", 4);
  acl.append(reinterpret_cast<const char*>(kEntries), sizeof(kEntries));
  if (setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system takes no ACL: " << std::strerror(errno);
  }
  // A new file takes it, as any new file in the folder does.
  ASSERT_TRUE(Path_WriteTextFile(folder + "/new.txt", "new\n"));
  EXPECT_GT(getxattr((folder + "/new.txt").c_str(), "system.posix_acl_access", nullptr, 0), 0);

  ASSERT_TRUE(Path_WriteTextFile(path, "new\n"));
  EXPECT_EQ(Get("shared_acl/plain.txt"), "new\n");
  EXPECT_EQ(getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0), -1);
  EXPECT_EQ(errno, ENODATA);
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(EntryNamesIn(folder), (std::vector<std::string>{"new.txt", "plain.txt"}));
}

// A process killed by a size limit's signal while it writes leaves nothing beside the file,
// and the file as it was.
TEST_F(FileIoTest, AKilledWriteLeavesNothingBesideTheFile) {
  const int unnamed = open(root_.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed < 0) GTEST_SKIP() << "this file system has no unnamed files";
  close(unnamed);
  Put("alone.svg", "old\n");
  Put("linked.svg", "old\n");
  fs::create_hard_link(PathOf("linked.svg"), PathOf("second.svg"));
  const std::string big(87 * 1024, 'n');
  for (const char* name : {"alone.svg", "linked.svg", "new.svg"}) {
    SCOPED_TRACE(name);
    const auto limit = []() -> std::string {
      rlimit limited;
      signal(SIGXFSZ, SIG_DFL);  // its default action ends the process
      if (getrlimit(RLIMIT_FSIZE, &limited) != 0) return "no size limit can be read";
      limited.rlim_cur = 40 * 1024;
      return setrlimit(RLIMIT_FSIZE, &limited) == 0 ? "" : "no size limit can be set";
    };
    const ChildRun run = RunInChild(limit, [&](std::string*) {
      return Path_WriteBinaryFile(PathOf(name), big.data(), static_cast<uint32_t>(big.size()));
    });
    if (!run.ran) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.signal, SIGXFSZ) << run.why;
    EXPECT_EQ(EntryNamesIn(root_.path()),
              (std::vector<std::string>{"alone.svg", "linked.svg", "second.svg"}));
  }
  for (const char* name : {"alone.svg", "linked.svg", "second.svg"}) EXPECT_EQ(Get(name), "old\n");
}

// The regular-file reader never opens what is not a regular file: a FIFO's open would wait
// for a writer, and a device's open can start what it drives.
TEST_F(FileIoTest, ReadRegularTextFileReadsRegularFilesOnly) {
  Put("in.txt", "a\r\nb\n");
  ASSERT_EQ(mkfifo(PathOf("pipe").c_str(), 0600), 0);  // no writer: an open would wait
  fs::create_directory(PathOf("folder"));
  fs::create_symlink("in.txt", PathOf("link"));
  const int watcher = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watcher, 0);
  for (const char* name : {"pipe", "folder"}) {
    ASSERT_GE(inotify_add_watch(watcher, PathOf(name).c_str(), IN_OPEN), 0);
  }
  struct Case {
    std::string path;
    std::string read;
  };
  const Case kCases[] = {{PathOf("in.txt"), "a\nb\n"}, {PathOf("link"), "a\nb\n"},
                         {PathOf("pipe"), ""},         {PathOf("folder"), ""},
                         {PathOf("missing"), ""},      {"/dev/null", ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Path_ReadRegularTextFile(c.path), c.read);
  }
  alignas(inotify_event) char events[1024];
  EXPECT_EQ(read(watcher, events, sizeof(events)), -1) << "the FIFO or the folder was opened";
  close(watcher);
}

// Neither is a FIFO opened where another process swaps it in for the file between the reader's
// look at the path and its open: a FIFO that a writer waits on shows each open for reading.
TEST_F(FileIoTest, ReadRegularTextFileOpensNothingSwappedInForTheFile) {
  Put("capture.json", "{}\n");
  ASSERT_EQ(mkfifo(PathOf("pipe").c_str(), 0600), 0);
  fs::create_symlink(PathOf("pipe"), PathOf("swap"));
  std::atomic<bool> done{false};
  std::atomic<int> opened{0};
  std::thread writer([&] {
    for (;;) {
      const int fd = open(PathOf("pipe").c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
      if (fd >= 0) close(fd);
      if (done) return;
      ++opened;
    }
  });
  std::thread swapper([&] {
    while (!done) {
      renameat2(AT_FDCWD, PathOf("capture.json").c_str(), AT_FDCWD, PathOf("swap").c_str(),
                RENAME_EXCHANGE);
    }
  });
  int read_whole = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = Path_ReadRegularTextFile(PathOf("capture.json"));
    if (text == "{}\n") ++read_whole;
    else EXPECT_EQ(text, "");
  }
  done = true;
  swapper.join();
  const int released = open(PathOf("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  close(released);
  EXPECT_EQ(opened, 0);
  EXPECT_GT(read_whole, 0);
}

// A file too large for the memory the process may take reads as empty, as any file that
// cannot be read does, rather than ending the process.
TEST_F(FileIoTest, AFileLargerThanTheMemoryLeftReadsAsEmpty) {
  if (!kMemoryLimitsHold) GTEST_SKIP() << "the sanitizers map more than a memory limit leaves";
  const std::string path = PathOf("capture.json");
  {
    std::ofstream(path, std::ios::binary) << "{}";
  }
  fs::resize_file(path, size_t{1} << 30);  // sparse: no room taken on the disk
  const auto limit = [] { return LimitMemoryToWhatIsMappedPlus(size_t{256} << 20); };
  for (const auto read : {&Path_ReadTextFile, &Path_ReadRegularTextFile}) {
    const ChildRun run = RunInChild(limit, [&](std::string* said) {
      *said = read(path);
      return true;
    });
    if (!run.ran) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.signal, 0);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.said, "");
  }
}

// A folder that takes new names but never takes one back (append-only) takes a new file, a
// rewritten one, and a new one whose name another process takes while its bytes are made, as a
// shell's ">" writes them, and keeps no name but theirs.
TEST_F(FileIoTest, AnAppendOnlyFolderTakesWritesAndKeepsNoOtherName) {
  const std::string folder = PathOf("append_only");
  fs::create_directory(folder);
  Put("append_only/own.txt", "old\n");
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
      (flags |= FS_APPEND_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)) {
    close(fd);
    GTEST_SKIP() << "no folder can be made append-only here: " << std::strerror(errno);
  }
  const bool written_new = Path_WriteTextFile(folder + "/new.txt", "new\n");
  const bool written_own = Path_WriteTextFile(folder + "/own.txt", "new\n");
  const std::string late = folder + "/late.txt";
  const bool written_late = Path_WriteStreamedFile(late, [&late](FILE* file) {
    std::ofstream(late) << "theirs\n";
    return std::fputs("new\n", file) >= 0;
  });
  const std::vector<std::string> names = EntryNamesIn(folder);
  flags &= ~FS_APPEND_FL;  // so that the folder can be removed again
  EXPECT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
  close(fd);
  EXPECT_TRUE(written_new);
  EXPECT_TRUE(written_own);
  EXPECT_TRUE(written_late);
  for (const char* name : {"new.txt", "own.txt", "late.txt"}) {
    EXPECT_EQ(Get(std::string("append_only/") + name), "new\n") << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"late.txt", "new.txt", "own.txt"}));
}

}  // namespace file_io_test
}  // namespace corvan
