/*
 * Tests the console's prompt commands, its recording and saving, its pose-model handling, and the
 * lifetimes of its worker and device-watcher threads. Most tests use a console without devices and
 * reach its private state through PhotonarchConsoleTestPeer. Its data sources come from a
 * ScriptedSourceFactory, so each "dis" records a request and builds a ScriptedSource whose log
 * stays readable after the console frees it. Command output is read by capturing stdout around
 * each call. The listener tests attach a simulated HID device through the device registry to see
 * reopening and which object holds each callback place.
 */
#include "photonarch_console/photonarch_console.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_registry.h"
#include "photonarch_console/console_help.h"
#include "photonarch_console/console_test_support.h"
#include "photonarch_console/photonarch_console_test_peer.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/support/scratch_working_folder.h"
#include "testing/support/temporary_folder.h"
#include "testing/support/thread_count.h"
#include "testing/support/unprivileged_child.h"

namespace corvan {
namespace photonarch_console_test {

constexpr double kWaitSeconds = 20.0;  // generous, for sanitizer builds on a loaded machine

// A console without devices: commands run on it directly.
class ConsoleObjectTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so sources_ exists before Options() hands its factory
  // to console_, and peer_ is built after console_. sources_ is also destroyed after console_,
  // which the factory's captured `this` needs.
  ConsoleObjectTest() : console_(Options()), peer_(&console_) {}

  ConsoleOptions Options() {
    ConsoleOptions options;
    options.sourceFactory = sources_.Factory();
    options.settle = WaitForOpenAttempts;
    return options;
  }

  // The command's result and what it printed.
  struct Ran {
    bool result;
    std::string out;
  };
  // stdout is captured only while `captured` lives, so its text is read before the return leaves
  // the scope.
  Ran Command(const std::string& line) {
    CapturedStdout captured;
    const bool result = peer_.Command(line);
    return {result, captured.Text()};
  }
  std::string Printed(const std::string& line) { return Command(line).out; }

  // Polls until exactly `count` threads carry the worker's name, and returns false if kWaitSeconds
  // pass first. The worker starts and stops on another thread, so a single check could race it.
  static bool WorkersAre(int count) {
    return WaitUntil([count] { return ThreadsNamed(kConsoleWorkerThreadName) == count; },
                     kWaitSeconds);
  }

  ScriptedSourceFactory sources_;
  CPhotonarchConsole console_;
  PhotonarchConsoleTestPeer peer_;
};

TEST_F(ConsoleObjectTest, StartsWithEverySwitchOffAndTheDocumentedDefaults) {
  EXPECT_EQ(peer_.auxEventMask(), 255u);
  EXPECT_EQ(peer_.axisFilter(), -1);
  EXPECT_EQ(peer_.axisPrintInterval(), -1);
  EXPECT_EQ(peer_.disambiguationFlags(), 1);
  EXPECT_EQ(peer_.disambiguationMode(), "");
  EXPECT_EQ(peer_.inputs().batteryLevel, -1.0f);
  EXPECT_FALSE(peer_.inputs().batteryValid);
  // Every rate ring starts empty and inactive, with room for 100 times and a 1000-second idle
  // reset.
  for (int32_t id = 0; id < CEventRates::kRingCount; ++id) {
    const EventRateRing ring = peer_.eventRates().Ring(id);
    EXPECT_TRUE(ring.times.empty());
    EXPECT_EQ(ring.capacity, 100u);
    EXPECT_FALSE(ring.active);
    EXPECT_EQ(ring.idleResetSeconds, 1000.0);
  }
  EXPECT_FALSE(peer_.imuDump() || peer_.syncDump() || peer_.sampleDump() || peer_.axisDump() ||
               peer_.sensorCheck() || peer_.dumpEnabled() || peer_.recording() ||
               peer_.poseSolverEnabled());
  EXPECT_EQ(peer_.source(), nullptr);
  EXPECT_EQ(console_.PoseModel(), nullptr);
  // No worker thread exists until a "dis" command starts one.
  EXPECT_EQ(ThreadsNamed(kConsoleWorkerThreadName), 0);
}

TEST_F(ConsoleObjectTest, HelpPrintsTheFixedText) {
  // The golden file is compared both to the built-in help constant and to what "help" and "?"
  // print, so neither can drift from the other.
  std::ifstream golden(CORVAN_CONSOLE_TESTDATA "/help.txt", std::ios::binary);
  ASSERT_TRUE(golden.good());
  std::stringstream text;
  text << golden.rdbuf();
  EXPECT_EQ(text.str(), kConsoleHelpText);
  EXPECT_EQ(Printed("help"), text.str());
  EXPECT_EQ(Printed("?"), text.str());
}

TEST_F(ConsoleObjectTest, UnknownFirstWordsAreReportedAndKeepTheConnection) {
  // Names are whole and case-sensitive; "quit" and "exit" belong to the prompt loop.
  for (const char* line : {"Help", "", " imu", "imu2", "quit", "exit", "Haptic", "\"\""}) {
    SCOPED_TRACE(line);
    const Ran ran = Command(line);
    EXPECT_TRUE(ran.result);
    EXPECT_EQ(ran.out, "Unknown command.  Type \"help\"\n");
  }
  EXPECT_FALSE(peer_.imuDump());
}

TEST_F(ConsoleObjectTest, AxisTogglesAndTakesItsFilterAndInterval) {
  struct Case {
    const char* line;
    const char* out;
    int32_t filter;
    int32_t interval;
  };
  // The rows run in order, and the switch flips on every call whatever the arguments, so the
  // printed state goes 1, 0, 1, 0, 1. Missing words leave -1 and the double space gives an empty
  // first word read as 0. "0x10" is read as 16, "abc" reads 0, and 99999999999 is clamped to
  // 2147483647.
  const Case kCases[] = {
      {"axis", "axis: 1 (filter:-1, printInterval:-1)\n", -1, -1},
      {"axis 3 0x10", "axis: 0 (filter:3, printInterval:16)\n", 3, 16},
      {"axis  5", "axis: 1 (filter:0, printInterval:5)\n", 0, 5},  // the empty word reads 0
      {"axis abc", "axis: 0 (filter:0, printInterval:-1)\n", 0, -1},
      {"axis 99999999999", "axis: 1 (filter:2147483647, printInterval:-1)\n", 2147483647, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Printed(c.line), c.out);
    EXPECT_EQ(peer_.axisFilter(), c.filter);
    EXPECT_EQ(peer_.axisPrintInterval(), c.interval);
  }
}

TEST_F(ConsoleObjectTest, DumpTogglesOrTakesAValue) {
  struct Case {
    const char* line;
    bool dump;
  };
  // The rows run in order: a bare "dump" flips the previous state, while a value sets it. Any
  // nonzero value, including -1, turns it on, and "x" reads as 0 and turns it off.
  const Case kCases[] = {{"dump", true},    {"dump", false},   {"dump 7", true},  {"dump 7", true},
                         {"dump 0", false}, {"dump x", false}, {"dump -1", true}, {"dump ", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Printed(c.line), std::string("dump: ") + (c.dump ? "1" : "0") + "\n");
    EXPECT_EQ(peer_.dumpEnabled(), c.dump);
  }
}

TEST_F(ConsoleObjectTest, TheFourOutputSwitchesToggle) {
  struct Case {
    const char* command;
    // A pointer to the peer's getter lets one loop check all four switches.
    bool (PhotonarchConsoleTestPeer::*flag)() const;
  };
  const Case kCases[] = {{"imu", &PhotonarchConsoleTestPeer::imuDump},
                         {"sync", &PhotonarchConsoleTestPeer::syncDump},
                         {"sample", &PhotonarchConsoleTestPeer::sampleDump},
                         {"sensorcheck", &PhotonarchConsoleTestPeer::sensorCheck}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Printed(c.command), std::string(c.command) + ": 1\n");
    EXPECT_TRUE((peer_.*c.flag)());
    // Words after the command name are ignored, and the second call flips the switch back off.
    EXPECT_EQ(Printed(std::string(c.command) + " ignored words"), std::string(c.command) + ": 0\n");
    EXPECT_FALSE((peer_.*c.flag)());
  }
}

TEST_F(ConsoleObjectTest, ImuStatsPrintsWhatTheSamplesLeft) {
  // Before any sample the rate has no interval to divide by and prints as nan, with a 0.0 ms
  // interval.
  const std::string before = Printed("imustats");
  EXPECT_EQ(before, ImuStatistics().Text());
  EXPECT_NE(before.find("nanHz interval 0.0ms"), std::string::npos) << before;
  ImuStatistics stats;
  // Three samples 2 ms apart print as count 2, rate 1/0.002 s = 500 Hz and sigma 0, since the
  // intervals are equal.
  stats.Add(1.0, 0, 0, 9.5);
  stats.Add(1.002, 0, 0, 9.5);
  stats.Add(1.004, 0, 0, 9.5);
  peer_.SetImuStats(stats);
  EXPECT_EQ(Printed("imustats"),
            "imu 2 rate 500.0Hz interval 2.0ms sigma 0.000ms grav 9.50m/s/s sigma 0.000\n");
}

TEST_F(ConsoleObjectTest, PoseWarnsOnlyWhenSwitchedOnWithoutAModel) {
  const std::string note = " NOTE: NO PHOTONARCH MODEL.  NO POSES WILL BE SOLVED!";
  // The filled state holds one pose result, so the pose count below shows that switching the
  // solver on empties the results.
  peer_.FillLiveState(0x1234ABCDu);
  EXPECT_EQ(Printed("pose"), "pose solver: 1" + note + "\n");
  EXPECT_TRUE(peer_.poseSolverEnabled());
  EXPECT_EQ(peer_.Sizes().poses, 0u);  // the results are emptied
  EXPECT_EQ(Printed("pose"), "pose solver: 0\n");

  DeviceConfig config;
  // Six sensors 1 cm apart along x, all facing +z, which is enough to avoid the sensor-count
  // warning.
  for (int i = 0; i < 6; ++i) {
    config.photonarch_config.channelMap.push_back(i);
    config.photonarch_config.modelPoints.push_back({0.01f * i, 0.0f, 0.0f});
    config.photonarch_config.modelNormals.push_back({0.0f, 0.0f, 1.0f});
  }
  // The switch is on again, but no model is installed yet, so the note still prints.
  EXPECT_EQ(Printed("pose"), "pose solver: 1" + note + "\n");
  CapturedStdout captured;
  console_.InstallPoseModel(config);
  EXPECT_EQ(captured.Text(), "");  // six sensors: no warning
  captured.Restore();
  // The caller keeps its own shared pointer to the installed model.
  const std::shared_ptr<const CSensorModel> held = console_.PoseModel();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->ids.size(), 6u);
  EXPECT_EQ(Printed("pose"), "pose solver: 0\n");
  EXPECT_EQ(Printed("pose"), "pose solver: 1\n");

  // A replacement leaves a reader's model whole.
  config.photonarch_config.channelMap.pop_back();
  config.photonarch_config.modelPoints.pop_back();
  config.photonarch_config.modelNormals.pop_back();
  // The outer capture ends first, so the nested one only swallows whatever the five-sensor install
  // prints.
  captured.Restore();
  {
    CapturedStdout quiet;
    console_.InstallPoseModel(config);
  }
  // The replacement is a new model object: the console now reports 5 ids, while the pointer taken
  // earlier still sees all 6 ids and positions.
  EXPECT_EQ(console_.PoseModel()->ids.size(), 5u);
  EXPECT_EQ(held->ids.size(), 6u);
  EXPECT_EQ(held->positions.size(), 6u);
}

TEST_F(ConsoleObjectTest, InstallPoseModelWarnsBelowFiveSensors) {
  // The cases cover no sensors, one below the limit, and the limit itself.
  for (int sensors : {0, 4, 5}) {
    SCOPED_TRACE(sensors);
    DeviceConfig config;
    for (int i = 0; i < sensors; ++i) {
      config.photonarch_config.channelMap.push_back(i);
      config.photonarch_config.modelPoints.push_back({0.0f, 0.01f * i, 0.0f});
      config.photonarch_config.modelNormals.push_back({1.0f, 0.0f, 0.0f});
    }
    CapturedStdout captured;
    console_.InstallPoseModel(config);
    EXPECT_EQ(captured.Text(), sensors < 5 ? "------ WARNING!  Photonarch config has " +
                                                 std::to_string(sensors) + " sensors!\n"
                                           : "");
  }
}

// The whole of a file, or "<missing>".
std::string ReadFile(const std::string& path) {
  // Opens in binary mode so the text is compared byte for byte; a file that cannot be opened reads
  // as "<missing>".
  std::ifstream file(path, std::ios::binary);
  if (!file.good()) return "<missing>";
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(ConsoleObjectTest, RecordThenSaveWritesTheBufferAndKeepsIt) {
  EXPECT_EQ(Printed("record"), "record: 1\n");
  EXPECT_TRUE(peer_.recording());
  // Starting a recording reserves room for at least 0x100000 events.
  EXPECT_GE(peer_.recordedEvents().capacity(), 0x100000u);
  peer_.recordedEvents().Append(std::make_unique<CSyncEvent>(0x1234ABCDu, 1, 0.5));
  peer_.recordedEvents().Append(std::make_unique<CSampleEvent>(7, 0.1, 2e-5));
  // Stopping reports how many events the buffer holds.
  EXPECT_EQ(Printed("record"), "record: 0, total samples: 2\n");
  EXPECT_FALSE(peer_.recording());

  ScratchWorkingFolder folder("console_save");
  ASSERT_TRUE(folder.ok());
  // The save format writes the base in lowercase hex and each double to round-trip precision, so
  // 0.1 appears as 0.10000000000000001 and 2e-5 as 2.0000000000000002e-05.
  const std::string lines =
      "sync 1234abcd 1 0.5\n"
      "sample 7 0.10000000000000001 2.0000000000000002e-05\n";
  const std::string path = folder.path() + "/my file.txt";
  // Quoting keeps a path with a space as one word.
  EXPECT_EQ(Printed("save \"" + path + "\""), "Writing '" + path + "'\n");
  EXPECT_EQ(ReadFile(path), lines);
  // Saving leaves the buffer as it was.
  EXPECT_EQ(peer_.recordedEvents().size(), 2u);

  // Without a name, or with an empty one, the file of the working folder.
  EXPECT_EQ(Printed("save"), "Writing 'photonarch_console_save.txt'\n");
  EXPECT_EQ(ReadFile("photonarch_console_save.txt"), lines);
  ASSERT_EQ(std::remove("photonarch_console_save.txt"), 0);
  EXPECT_EQ(Printed("save "), "Writing 'photonarch_console_save.txt'\n");
  EXPECT_EQ(ReadFile("photonarch_console_save.txt"), lines);
}

TEST_F(ConsoleObjectTest, SaveIntoAMissingFolderSaysItFailed) {
  ScratchWorkingFolder folder("console_save");
  ASSERT_TRUE(folder.ok());
  const std::string path = folder.path() + "/missing/out.txt";
  // The failure line carries the system's error text for the missing folder.
  EXPECT_EQ(Printed("save " + path),
            "Writing '" + path + "'\nFailed to write '" + path + "': No such file or directory\n");
}

// A save over a file the user made read-only is refused, as an open for writing would refuse
// it, though the folder would take a new file: the file stays as it was, and the console says
// why.
TEST_F(ConsoleObjectTest, SaveOverAFileTheUserMayNotWriteSaysItFailed) {
  peer_.recordedEvents().Append(std::make_unique<CSyncEvent>(0x1234ABCDu, 1, 0.5));
  TemporaryFolder open("console_protected");
  ASSERT_TRUE(open.ok());
  // The folder is made writable for everyone, so a refusal can only come from the file's own mode
  // and not from the folder.
  ASSERT_EQ(chmod(open.path().c_str(), 0777), 0);
  const std::string path = open.PathOf("prot.txt");
  open.Write("prot.txt", "an earlier recording\n");
  // The child's own file, as an ordinary user's would be.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), kUnprivilegedUserId, kUnprivilegedGroupId), 0);
  }
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // The save runs in an unprivileged child and reports back its text and result; the test is
  // skipped where no such child can run.
  const UnprivilegedRun run = RunRefusedWritesOf(path, [&](std::string* said) {
    const Ran ran = Command("save " + path);
    *said = ran.out;
    return ran.result;
  });
  if (!run.ran) GTEST_SKIP() << run.why;
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.said,
            "Writing '" + path + "'\nFailed to write '" + path + "': Permission denied\n");
  EXPECT_EQ(ReadFile(path), "an earlier recording\n");
  // The folder holds only the original file, so the refused save left no new or temporary file
  // behind.
  EXPECT_EQ(EntryNamesIn(open.path()), std::vector<std::string>{"prot.txt"});
}

TEST_F(ConsoleObjectTest, ClearEmptiesTheBufferAndZeroesTheStatistics) {
  // Every kind of live state is filled first, so each assertion below shows what "clear" empties
  // and what it keeps.
  const uint32_t base = 0x00C0FFEEu;
  peer_.FillLiveState(base);
  peer_.recordedEvents().Append(std::make_unique<CSyncEvent>(base, 0, 0.0));
  ImuStatistics stats;
  stats.Add(4.0, 0, 0, 9.8);
  stats.Add(4.001, 0, 0, 9.8);
  peer_.SetImuStats(stats);
  SensorCounters counts;
  counts.sensorHitCount[3] = 9;
  counts.sensorMaxWidth[32] = 1e-5;
  counts.sensorLastMask[0] = 0xFF;
  peer_.SetSensorCounts(counts);

  EXPECT_EQ(Printed("clear"), "");
  EXPECT_EQ(peer_.timeOrigin(), 0.0);
  EXPECT_EQ(peer_.recordedEvents().size(), 0u);
  const PhotonarchConsoleTestPeer::LiveSizes sizes = peer_.Sizes();
  EXPECT_EQ(sizes.earliest, 0u);
  EXPECT_EQ(sizes.poses, 0u);
  EXPECT_EQ(sizes.bases, 0u);
  EXPECT_EQ(sizes.channels, 0u);
  EXPECT_EQ(sizes.histories, 1u);  // kept: the static pose needs them
  EXPECT_EQ(sizes.infos, 1u);
  EXPECT_EQ(peer_.lastStatusPrint(), 3.0);  // only with a disambiguator
  const ImuStatistics cleared = peer_.imuStats();
  EXPECT_EQ(cleared.imuSampleCount, 0);
  EXPECT_EQ(cleared.lastImuTime, 0.0);
  // Clearing zeroes the count and the last time, but keeps the time of the first sample.
  EXPECT_EQ(cleared.firstImuTime, 4.0);
  const SensorCounters zeroed = peer_.sensorCounts();
  EXPECT_EQ(zeroed.sensorHitCount[3], 0u);
  EXPECT_EQ(zeroed.sensorMaxWidth[32], 0.0);
  EXPECT_EQ(zeroed.sensorLastMask[0], 0u);
}

TEST_F(ConsoleObjectTest, DisStartsAndStopsTheSourceAndTheWorkerRunsOn) {
  // A bare "dis" asks the factory for mode "auto" with flags 1 under the console's name.
  Ran ran = Command("dis");
  EXPECT_TRUE(ran.result);
  EXPECT_EQ(ran.out, "Enabled source: auto scripted source\n");
  ASSERT_EQ(sources_.requests.size(), 1u);
  EXPECT_EQ(sources_.requests[0].name, "photonarch_console");
  EXPECT_EQ(sources_.requests[0].mode, "auto");
  EXPECT_EQ(sources_.requests[0].flags, 1);
  const std::shared_ptr<ScriptedSourceLog> first = sources_.Last();
  EXPECT_EQ(first->starts, 1);
  // The worker waits on the source.
  EXPECT_TRUE(WaitUntil([&] { return first->waits >= 3; }, kWaitSeconds));
  EXPECT_TRUE(WorkersAre(1));

  // A bare "dis" while a source runs only stops it; the worker thread stays alive.
  EXPECT_EQ(Printed("dis"), "Stopping source: auto scripted source\n");
  EXPECT_EQ(first->stops, 1);
  EXPECT_TRUE(first->destroyed);
  EXPECT_FALSE(first->destroyedDuringWait);
  EXPECT_EQ(peer_.source(), nullptr);
  EXPECT_EQ(peer_.disambiguationMode(), "");
  EXPECT_TRUE(WorkersAre(1));  // on, without a source

  // The number after the mode is passed to the factory as the flags.
  EXPECT_EQ(Printed("dis tdm 3"), "Enabled source: tdm scripted source\n");
  EXPECT_EQ(sources_.requests.back().mode, "tdm");
  EXPECT_EQ(sources_.requests.back().flags, 3);
  const std::shared_ptr<ScriptedSourceLog> tdm = sources_.Last();
  // A new mode while one runs replaces it; its flags go back to 1.
  EXPECT_EQ(Printed("dis framer"),
            "Stopping source: tdm scripted source\nEnabled source: framer scripted source\n");
  EXPECT_TRUE(tdm->destroyed);
  EXPECT_EQ(sources_.requests.back().flags, 1);
  // An empty mode only stops; a refused one leaves no source.
  EXPECT_EQ(Printed("dis \"\""), "Stopping source: framer scripted source\n");
  // For "refused" the factory returns null: nothing prints, but the mode is still stored.
  EXPECT_EQ(Printed("dis refused"), "");
  EXPECT_EQ(peer_.source(), nullptr);
  EXPECT_EQ(peer_.disambiguationMode(), "refused");
  EXPECT_TRUE(WorkersAre(1));
}

TEST_F(ConsoleObjectTest, DisClearsTheRecordAndTheStatistics) {
  // Starting a source empties both the record buffer and the per-base statistics.
  peer_.FillLiveState(0x42u);
  peer_.recordedEvents().Append(std::make_unique<CSyncEvent>(0x42u, 0, 0.0));
  Command("dis");
  EXPECT_EQ(peer_.recordedEvents().size(), 0u);
  EXPECT_EQ(peer_.Sizes().bases, 0u);
}

TEST_F(ConsoleObjectTest, PeriodPrintsOnlyWhileASourceRuns) {
  // With no source running, "period" prints nothing even though statistics exist.
  peer_.FillLiveState(0x0000000Au);
  EXPECT_EQ(Printed("period"), "");
  Command("dis");
  peer_.FillLiveState(0x0000000Au);  // "dis" cleared them
  // The base prints as eight uppercase hex digits. The one hit that FillLiveState records for id 3
  // on axis 0 appears with angle 0.25.
  EXPECT_EQ(Printed("period"),
            "base:0000000A axis:0 min_sensor_ppm: 0.00\n"
            " id 3: hits 1 angle 0.25000 sigma 0 var 0 ppm 0.00\n"
            "base:0000000A axis:1 min_sensor_ppm: 0.00\n");
}

TEST_F(ConsoleObjectTest, SourceChangesWhileTheWorkerRunsAreSafe) {
  // The worker reads the source without the lock; every change stops it first.
  for (int i = 0; i < 20; ++i) {
    // Every third command switches to "tdm", so runs of stops, starts and mode replacements all
    // happen while the worker waits.
    Command(i % 3 == 2 ? "dis tdm" : "dis");
  }
  for (const std::shared_ptr<ScriptedSourceLog>& log : sources_.logs) {
    EXPECT_FALSE(log->destroyedDuringWait);
  }
}

// The console lives in an inner scope, so its destructor has run before the log and the thread
// count are checked.
TEST(ConsoleObjectLifetime, DestroyingStopsTheSourceAndTheWorkerFirst) {
  ScriptedSourceFactory sources;
  {
    ConsoleOptions options;
    options.sourceFactory = sources.Factory();
    CPhotonarchConsole console(options);
    PhotonarchConsoleTestPeer peer(&console);
    CapturedStdout quiet;
    peer.Command("dis");
    // The worker must be inside its wait loop before the console is destroyed, or the test would
    // not show that the source is stopped first.
    ASSERT_TRUE(WaitUntil([&] { return sources.Last()->waits > 0; }, kWaitSeconds));
  }
  const std::shared_ptr<ScriptedSourceLog> log = sources.Last();
  EXPECT_EQ(log->stops, 1);
  EXPECT_TRUE(log->destroyed);
  EXPECT_FALSE(log->destroyedDuringWait);
  EXPECT_EQ(ThreadsNamed(kConsoleWorkerThreadName), 0);
}

// A device event source that reports an arrival on every wait.
struct ArrivalsLog {
  std::atomic<int> taken{0};
  std::atomic<bool> closed{false};
};
class EndlessArrivals : public IDeviceEventSource {
 public:
  explicit EndlessArrivals(std::shared_ptr<ArrivalsLog> log) : log_(std::move(log)) {}
  ~EndlessArrivals() override { log_->closed = true; }
  void WaitForEvents(uint32_t) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool TakeEvent(DeviceEventKind* kind) override {
    *kind = DeviceEventKind::kArrival;
    // Odd counts return true and even counts return false, so each drain yields one arrival and
    // then ends: take 1 gives true, take 2 gives false.
    return ++log_->taken % 2 == 1;  // one per wait
  }
  void Wake() override {}

 private:
  std::shared_ptr<ArrivalsLog> log_;
};

TEST(ConsoleObjectLifetime, TheArrivalWatcherEndsWithTheRun) {
  auto log = std::make_shared<ArrivalsLog>();
  hidsim::ScopedSimulator sim;
  ConsoleOptions options;
  options.deviceEvents = [log] { return std::make_unique<EndlessArrivals>(log); };
  options.settle = WaitForOpenAttempts;
  // The "/exit" argument ends the run, and the empty stream gives the prompt no lines.
  ConsoleArgs args({"/exit"});
  std::istringstream input;
  {
    CapturedStdout quiet;
    CPhotonarchConsole console(options);
    EXPECT_EQ(console.RunConsole(args.argc(), args.argv(), input), 0);
    EXPECT_TRUE(WaitUntil([&] { return log->taken > 10; }, kWaitSeconds));
  }
  // The watcher's thread has ended: it closed its source on the way out.
  EXPECT_TRUE(log->closed);
}

// A console on a device the test holds, as the connection loop would hold it.
class ConsoleListenerTest : public ::testing::Test {
 protected:
  // A simulated device with the IMU rate set to 0; the first of its paths is the one whose opens
  // and closes are counted. The test acquires the registry entry itself and hands it to the
  // console, as the connection loop would.
  void SetUp() override {
    hidsim::TrackedDeviceOptions device;
    device.serial = "PX-2001";
    device.imu_rate_hz = 0;
    imuPath_ = hidsim::PathsOf(hidsim::AddDevice(std::make_shared<hidsim::TrackedDevice>(device)))[0];
    AttachedHid_Refresh(false);
    entry_ = DeviceRegistry_GetOrCreateEntry("PX-2001");
    DeviceRegistry_RegisterReceiverLink(kConsoleSourceName, false, entry_);
    entry_->Acquire();
    peer_.SetDeviceEntry(entry_);
  }
  void TearDown() override {
    // The console lets go of the entry before the test releases it.
    peer_.SetDeviceEntry(nullptr);
    entry_->Release();
  }

  // Who holds each listener place, in the order of RegisterCallbacks: the IMU thread's main,
  // controller-input and aux-event places, then the optical thread's two.
  std::vector<const void*> Owners() {
    return {entry_->imuThread->callback.Owner(), entry_->imuThread->vrcCallback.Owner(),
            entry_->imuThread->auxEventCallback.Owner(), entry_->opticalThread->callback.Owner(),
            entry_->opticalThread->auxEventCallback.Owner()};
  }

  size_t SuccessfulOpens() { return hidsim::SuccessfulOpens(imuPath_); }

  // The simulator and the capture are declared before the console, so they are built before it and
  // destroyed after it.
  hidsim::ScopedSimulator sim_;
  CapturedStdout quiet_;
  CPhotonarchConsole console_;
  PhotonarchConsoleTestPeer peer_{&console_};
  SharedDeviceEntry* entry_ = nullptr;
  std::string imuPath_;
};

TEST_F(ConsoleListenerTest, AnArrivalLetsThePollingThreadReopenAClosedDevice) {
  ASSERT_EQ(SuccessfulOpens(), 1u);
  // One failed read makes the polling thread close the device, and the close journal shows when
  // that has happened.
  hidsim::FailNext(hidsim::Fn::kRead, imuPath_, 1);
  ASSERT_TRUE(WaitUntil(
      [&] { return !hidsim::Journal(hidsim::Fn::kClose, imuPath_).empty(); }, kWaitSeconds));
  // The arrival notice is what allows a second open; the open count then reaches 2.
  console_.OnUsbDeviceArrival();
  EXPECT_TRUE(WaitUntil([&] { return SuccessfulOpens() == 2; }, kWaitSeconds));
}

TEST_F(ConsoleListenerTest, TheSourceTakesTheDataPlacesAndGivesThemBack) {
  const void* self = &console_;
  console_.RegisterCallbacks();
  // After RegisterCallbacks the console holds all five places.
  EXPECT_EQ(Owners(), std::vector<const void*>(5, self));

  ASSERT_TRUE(peer_.Command("dis"));
  ASSERT_NE(peer_.source(), nullptr);
  const std::vector<const void*> with_source = Owners();
  // A running source holds the main IMU and optical data places.
  EXPECT_NE(with_source[0], self);  // the source's now
  EXPECT_NE(with_source[3], self);
  EXPECT_EQ(with_source[1], self);  // controller input and aux events stay the console's
  EXPECT_EQ(with_source[2], self);
  EXPECT_EQ(with_source[4], self);

  ASSERT_TRUE(peer_.Command("dis"));
  EXPECT_EQ(peer_.source(), nullptr);
  // Stopping the source gives both places back to the console.
  EXPECT_EQ(Owners(), std::vector<const void*>(5, self));
}

TEST(IsControllerDeviceClass, ControllersAndGenericTrackers) {
  // The range runs one past each side of the classes it checks: only 2 and 3 count as controllers.
  for (int32_t device_class = -1; device_class <= 5; ++device_class) {
    EXPECT_EQ(IsControllerDeviceClass(device_class), device_class == 2 || device_class == 3)
        << device_class;
  }
}

}  // namespace photonarch_console_test
}  // namespace corvan
