/*
 * Tests the event lines and the record buffer's save. Each event's Save writes into an in-memory
 * stream, which checks its exact text and returned count. The other tests save a CRecordedEvents
 * into a temporary folder and read the files back. They cover buffer order, replaced and failed
 * writes, links, file modes, a FIFO drained by a second thread, a folder the saving user may not
 * write, and saves racing a producer thread.
 */
#include "photonarch_console/recorded_events.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/support/temporary_folder.h"
#include "testing/support/unprivileged_child.h"

namespace corvan {
namespace recorded_events_test {

namespace fs = std::filesystem;

constexpr int kPipeWaitMs = 20000;  // generous, for sanitizer builds on a loaded machine

// Chosen so %.17g shows rounding: 0.1 prints as 0.10000000000000001 and 3.0e-5 as
// 3.0000000000000001e-05, while 0.125 is exact.
const Vec3d kAccel = {0.125, -9.8066499999999994, 0.1};
const Vec3d kGyro = {-0.001, 0.5, 3.0e-5};
// The first part is the quaternion with w last; the second is the position, which the pose line
// prints first. At %.8g, -0.000123456789 prints as -0.00012345679.
const DoublePose kPose = {{0.1, -0.2, 0.3, 0.92736184954957035}, {1.5, -0.000123456789, 2.0}};

// An event whose line cannot be written, as on a full disk.
class UnwritableEvent : public CPhotonarchEvent {
 public:
  // Sets errno as a failed write would, so the save's message names ENOSPC. It returns the
  // negative count that stops the save.
  int Save(FILE*) const override {
    errno = ENOSPC;
    return -1;
  }
};

class RecordedEventsTest : public ::testing::Test {
 protected:
  // Every test writes under root_, so a folder that could not be made stops the test at once.
  void SetUp() override { ASSERT_TRUE(root_.ok()); }

  std::string PathOf(const std::string& name) const { return root_.PathOf(name); }
  std::string Get(const std::string& name) const { return root_.Read(name); }
  size_t EntriesInRoot() const { return root_.EntryCount(); }
  // Saves under `name` and expects success.
  void SaveOk(const std::string& name) {
    std::string error;
    // The error text goes into the failure message, so a failed save says why.
    EXPECT_TRUE(events_.Save(PathOf(name), &error)) << error;
    EXPECT_EQ(error, "");
  }

  TemporaryFolder root_{"recorded_events_test"};
  CCriticalSection console_lock_;
  // Built after console_lock_, whose address it keeps: members are constructed in declaration
  // order.
  CRecordedEvents events_{&console_lock_};
};

TEST_F(RecordedEventsTest, EachEventWritesItsLine) {
  struct Case {
    const char* name;
    std::shared_ptr<CPhotonarchEvent> event;
    const char* line;
  };
  const Case kCases[] = {
      {"sync, lower-case serial", std::make_shared<CSyncEvent>(0x1234ABCDu, 1, 0.1),
       "sync 1234abcd 1 0.10000000000000001\n"},
      {"sync at the origin", std::make_shared<CSyncEvent>(0x7u, 0, 0.0), "sync 00000007 0 0\n"},
      {"sample", std::make_shared<CSampleEvent>(31, 0.5, 200.0 / 48e6),
       "sample 31 0.5 4.1666666666666669e-06\n"},
      {"sample with a negative time", std::make_shared<CSampleEvent>(-1, -0.25, 0.0),
       "sample -1 -0.25 0\n"},
      {"data", std::make_shared<CDataEvent>(12, 3, 1.0 / 3.0, 0xBEEFu, 0xFFFF0000u),
       "data 12 3 0.33333333333333331 0000beef ffff0000\n"},
      {"imu: rates before accelerations", std::make_shared<CImuEvent>(2.5, kAccel, kGyro, 0x3Fu),
       "imu 2.5 -0.001 0.5 3.0000000000000001e-05 0.125 -9.8066499999999994 "
       "0.10000000000000001 63\n"},
      {"pose: position, then w x y z, upper-case serial",
       std::make_shared<CPoseEvent>(0x1234ABCDu, 12.000000000000002, kPose),
       "pose 1234ABCD 12.000000000000002 1.5 -0.00012345679 2 0.92736185 0.1 -0.2 0.3\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream gathers everything written into a malloc'd buffer. buffer and size are valid
    // only after fclose, and the buffer must then be freed.
    FILE* out = open_memstream(&buffer, &size);
    const int written = c.event->Save(out);
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    EXPECT_EQ(text, c.line);
    // Save returns fprintf's count, which must equal the bytes of the line.
    EXPECT_EQ(written, static_cast<int>(text.size()));
  }
}

TEST_F(RecordedEventsTest, SaveWritesEveryEventInBufferOrder) {
  events_.Append(std::make_unique<CSyncEvent>(0xF00Du, 0, 0.0));
  events_.Append(std::make_unique<CSampleEvent>(4, 0.0001, 5e-06));
  events_.Append(std::make_unique<CImuEvent>(0.001, kAccel, kGyro, 0u));
  events_.Append(std::make_unique<CDataEvent>(0, 0, 0.5, 0u, 0u));
  events_.Append(std::make_unique<CPoseEvent>(0xF00Du, 0.75, kPose));
  events_.Append(std::make_unique<CSyncEvent>(0xF00Du, 1, 0.1));
  const std::string expected =
      "sync 0000f00d 0 0\n"
      "sample 4 0.0001 5.0000000000000004e-06\n"
      "imu 0.001 -0.001 0.5 3.0000000000000001e-05 0.125 -9.8066499999999994 "
      "0.10000000000000001 0\n"
      "data 0 0 0.5 00000000 00000000\n"
      "pose 0000F00D 0.75 1.5 -0.00012345679 2 0.92736185 0.1 -0.2 0.3\n"
      "sync 0000f00d 1 0.10000000000000001\n";

  SaveOk("first.txt");
  SaveOk("second.txt");
  EXPECT_EQ(Get("first.txt"), expected);
  EXPECT_EQ(Get("second.txt"), expected);  // saving leaves the buffer as it was
  EXPECT_EQ(events_.size(), 6u);
  EXPECT_EQ(EntriesInRoot(), 2u);  // no file left beside them
}

TEST_F(RecordedEventsTest, EmptyBufferGivesEmptyFileReplacingAnOldOne) {
  // The file has old content first, so the empty save must replace it rather than leave it.
  std::ofstream(PathOf("save.txt")) << "old contents\n";
  SaveOk("save.txt");
  EXPECT_EQ(Get("save.txt"), "");
  // The old file is replaced by an empty one, not removed.
  EXPECT_TRUE(fs::exists(PathOf("save.txt")));
}

TEST_F(RecordedEventsTest, FailedSaveLeavesTheOldFileAndReportsWhy) {
  std::ofstream(PathOf("save.txt")) << "old contents\n";
  fs::create_directory(PathOf("folder"));
  struct Case {
    const char* name;
    bool line_fails;
    std::string path;
    std::string error;
  };
  const Case kCases[] = {
      {"a line fails", true, PathOf("save.txt"),
       "Failed to write '" + PathOf("save.txt") + "': No space left on device\n"},
      {"missing folder", false, PathOf("missing/save.txt"),
       "Failed to write '" + PathOf("missing/save.txt") + "': No such file or directory\n"},
      {"a folder in the way", false, PathOf("folder"),
       "Failed to write '" + PathOf("folder") + "': Is a directory\n"},
      {"empty name", false, "", "Failed to write '': No such file or directory\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh buffer for each case, sharing the fixture's lock, so no events carry over between
    // cases.
    CRecordedEvents events(&console_lock_);
    events.Append(std::make_unique<CSyncEvent>(1u, 0, 0.0));
    // The unwritable event sits between two good ones, so one line is already written when the
    // save fails.
    if (c.line_fails) events.Append(std::make_unique<UnwritableEvent>());
    events.Append(std::make_unique<CSyncEvent>(1u, 1, 0.5));
    std::string error;
    EXPECT_FALSE(events.Save(c.path, &error));
    EXPECT_EQ(error, c.error);
    // save.txt keeps its old contents in every case, even the one that targets it, because the new
    // file replaces it only once complete.
    EXPECT_EQ(Get("save.txt"), "old contents\n");
    EXPECT_EQ(EntriesInRoot(), 2u);  // save.txt and the folder; no partial file
    // A failed save keeps the buffer: three events with the unwritable one, two without.
    EXPECT_EQ(events.size(), c.line_fails ? 3u : 2u);
  }
}

// The save writes as the library's whole-file writer does: through a link to its target, and
// keeping the mode of the file it replaces.
TEST_F(RecordedEventsTest, SaveWritesALinksTargetAndKeepsTheMode) {
  events_.Append(std::make_unique<CSyncEvent>(0x1234ABCDu, 1, 0.5));
  const std::string kLine = "sync 1234abcd 1 0.5\n";
  root_.Write("target.txt", "old\n");
  // A relative link that points to target.txt beside it.
  fs::create_symlink("target.txt", PathOf("link.txt"));
  SaveOk("link.txt");
  // The link stays a link. The new contents land in its target instead of a file taking the link's
  // place.
  EXPECT_TRUE(fs::is_symlink(PathOf("link.txt")));
  EXPECT_EQ(Get("target.txt"), kLine);

  const fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
  root_.Write("private.txt", "old\n");
  // The owner-only mode of the old file must carry over to the file that replaces it.
  fs::permissions(PathOf("private.txt"), kOwnerOnly);
  SaveOk("private.txt");
  EXPECT_EQ(Get("private.txt"), kLine);
  EXPECT_EQ(fs::status(PathOf("private.txt")).permissions(), kOwnerOnly);
  // Exactly these three entries, so neither save left a file beside them.
  EXPECT_EQ(EntryNamesIn(root_.path()),
            (std::vector<std::string>{"link.txt", "private.txt", "target.txt"}));
}

// A FIFO is written in place while the test reads it: more lines than the pipe holds, so the
// save streams into it as the reader takes them.
TEST_F(RecordedEventsTest, SaveToAFifoStreamsIntoIt) {
  // Each line is "sample N 0.5 0\n", 15 or 16 bytes depending on the id's digits. That is far more
  // than a Linux pipe holds by default, so writes block until the reader drains them.
  constexpr int kEvents = 20000;  // some 300 kB
  std::string expected;
  for (int i = 0; i < kEvents; ++i) {
    events_.Append(std::make_unique<CSampleEvent>(i % 32, 0.5, 0.0));
    expected += "sample " + std::to_string(i % 32) + " 0.5 0\n";
  }
  const std::string pipe = PathOf("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Opened without waiting for a writer, then made to wait for the bytes.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // Clearing O_NONBLOCK makes later reads wait for data or an end.
  ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
  std::string received;
  std::thread reading([&] {
    // Until a writer has come, the pipe shows neither bytes nor an end.
    pollfd ready{reader, POLLIN, 0};
    // A poll that times out or fails leaves received empty, and the size check below reports it.
    if (poll(&ready, 1, kPipeWaitMs) <= 0) return;
    char buffer[4096];
    for (;;) {
      // A read of 0 means the writer closed after its last byte. Any failure other than EINTR also
      // ends the reading.
      const ssize_t got = read(reader, buffer, sizeof(buffer));
      if (got > 0) {
        received.append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        return;
      }
    }
  });
  // The save runs on the main thread. Its open of the FIFO for writing finds a reader already
  // open.
  SaveOk("pipe");
  reading.join();
  close(reader);
  EXPECT_EQ(received.size(), expected.size());
  // EXPECT_TRUE keeps a mismatch from printing both strings of some 300 kB.
  EXPECT_TRUE(received == expected);
  EXPECT_TRUE(fs::is_fifo(pipe));
  // The FIFO is still the only entry: it was written in place, not replaced by a file.
  EXPECT_EQ(EntryNamesIn(root_.path()), std::vector<std::string>{"pipe"});
}

// A folder the user may not write takes no new file: a file there that the user may write is
// saved in place.
TEST_F(RecordedEventsTest, SaveInAFolderWithoutTheRightToWriteWritesInPlace) {
  events_.Append(std::make_unique<CSyncEvent>(0x7u, 0, 0.0));
  const fs::perms kOpenToRead = fs::perms::owner_read | fs::perms::owner_exec |
                                fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
  // Root and the locked folder become readable and enterable by everyone, but only the save file
  // is writable by all. The run can therefore reach and write the file but cannot add an entry to
  // the folder.
  fs::permissions(root_.path(), kOpenToRead | fs::perms::owner_write);
  const std::string locked = PathOf("locked");
  fs::create_directory(locked);
  root_.Write("locked/save.txt", "old content\n");
  // Read and write for owner, group and others, with no execute bits.
  fs::permissions(PathOf("locked/save.txt"), fs::perms::all & ~fs::perms::owner_exec &
                                                 ~fs::perms::group_exec & ~fs::perms::others_exec);
  fs::permissions(locked, kOpenToRead);
  const UnprivilegedRun run = RunRefusedWritesTo(locked, [&] {
    std::string error;
    return events_.Save(locked + "/save.txt", &error);
  });
  // The owner's rights come back before the skip or the checks, so the folder can still be emptied
  // afterwards.
  fs::permissions(locked, fs::perms::owner_all);
  // Where the run could not happen, the test is skipped with the reason given.
  if (!run.ran) GTEST_SKIP() << run.why;
  EXPECT_TRUE(run.result) << run.why;
  EXPECT_EQ(Get("locked/save.txt"), "sync 00000007 0 0\n");
  // save.txt is the only entry, so the save wrote into the existing file and made none beside it.
  EXPECT_EQ(EntryNamesIn(locked), std::vector<std::string>{"save.txt"});
}

TEST_F(RecordedEventsTest, ClearAndReserve) {
  // A large reserve first, so the later smaller one is checked against a known capacity.
  events_.ReserveAtLeast(1048576);
  EXPECT_GE(events_.capacity(), 1048576u);
  events_.ReserveAtLeast(16);  // never shrinks
  EXPECT_GE(events_.capacity(), 1048576u);
  events_.Append(std::make_unique<CSampleEvent>(1, 0.0, 0.0));
  events_.Append(std::make_unique<CSampleEvent>(2, 0.0, 0.0));
  EXPECT_EQ(events_.size(), 2u);
  events_.Clear();
  EXPECT_EQ(events_.size(), 0u);
  // A save after Clear writes an empty file.
  SaveOk("cleared.txt");
  EXPECT_EQ(Get("cleared.txt"), "");
}

// Producers append under the console's lock while the main thread saves: each file holds whole
// lines, the first n events in order.
TEST_F(RecordedEventsTest, SavesWhileProducersAppend) {
  constexpr int kEvents = 4000;
  std::atomic<bool> done{false};
  // The producer takes no lock of its own; Append takes the console lock for each event.
  std::thread producer([&] {
    for (int i = 0; i < kEvents; ++i)
      events_.Append(std::make_unique<CSampleEvent>(i % 32, i, 0.0));
    done.store(true);
  });
  int saves = 0;
  bool finished = false;
  while (!finished) {
    finished = done.load();  // the save after the producer ended sees every event
    const std::string name = "save" + std::to_string(saves++) + ".txt";
    SaveOk(name);
    std::istringstream lines(Get(name));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      // Every saved file must be a prefix of the producer's sequence: line count is event count. A
      // torn or reordered line fails here.
      ASSERT_EQ(line, "sample " + std::to_string(count % 32) + " " + std::to_string(count) + " 0");
      ++count;
    }
    if (finished) {
      // Only the save taken after done was seen must hold all kEvents.
      EXPECT_EQ(count, kEvents);
    }
  }
  producer.join();
}

}  // namespace recorded_events_test
}  // namespace corvan
