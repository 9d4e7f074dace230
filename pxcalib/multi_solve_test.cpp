#include "pxcalib/multi_solve.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "corvanlib/json/json.h"
#include "corvanlib/platform/file_io.h"
#include "pxcalib/pxcalib_test_run.h"
#include "pxcalib/solvers/base_cal_compare.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/circle_test_support.h"
#include "pxcalib/solvers/observations_file.h"
#include "pxcalib/solvers/serial_text.h"
#include "testing/support/scratch_working_folder.h"

namespace corvan {
namespace multi_solve_test {

using circle_test::CircleTruth;
using observation_test::RecordOf;

constexpr uint32_t kSerial = 0x2468ACE1u;
// Sweep angles carry about the noise of their 48 MHz tick times; arcs fix the calibration over
// the whole field of view only loosely, so larger noise grows several times where no arc went.
// Sweep angles carry about the noise of their 48 MHz tick times. Arcs hold the calibration
// only loosely over the rest of the field of view, where larger noise grows several times.
constexpr double kNoise = 5e-6;  // radians
const std::string kBanner = "Version:  pxcalib  1001\n";

// Three devices on a turning fixture, each through its own arc in front of one base.
const CircleTruth kArcs[] = {
    {{0.1, -0.05, -2.0}, 0.25, {0.1, 0.2, 1.0}, {0.1, -0.05, 0.3}},
    {{-0.3, 0.2, -2.6}, 0.35, {-0.25, 0.1, 1.0}, {-0.1, 0.15, -0.6}},
    {{0.45, 0.3, -1.8}, 0.3, {0.3, -0.2, 1.0}, {0.2, 0.1, 1.0}},
};

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

class MultiSolveTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }

  // The captured calibration: the truth off by a few milliradians, without harmonics, as a
  // base's factory record may be.
  static BaseStationInfo Captured(uint32_t serial) {
    BaseStationInfo record = RecordOf(room::KnownBaseCalibration(serial, 0));
    const double offsets[14] = {0.002,  -0.003, 0.001,  0.5, 0, 0, 0,
                                -0.002, 0.003,  -0.001, 0.5, 0, 0, 0};
    for (int i = 0; i < 14; ++i) record.baseCalibration[i] += offsets[i];
    record.baseCalibration[BaseStationInfo::harmonicMagnitude] = 0.0;
    record.baseCalibration[7 + BaseStationInfo::harmonicMagnitude] = 0.0;
    return record;
  }

  // Writes the capture files of `serials.size()` devices into the folder, the n-th device's
  // arc seen by base serials[n], as the multi-device capture names them.
  void WriteCaptures(const std::string& folder, const std::vector<uint32_t>& serials) {
    std::filesystem::create_directories(folder);
    for (size_t n = 0; n < serials.size(); ++n) {
      CPhotonarchObservations store =
          circle_test::CaptureArc(room::KnownBaseCalibration(serials[n], 0), sensors_, kArcs[n],
                                  30, static_cast<uint32_t>(8 + n), kNoise);
      const std::string device = "PX-200" + std::to_string(n + 1);
      store.deviceConfig.device_serial_number = device;
      store.SetBaseConfig(Captured(serials[n]));
      ASSERT_TRUE(WriteObservationsToFile(folder + "/multicapture_observations_" +
                                              FormatSerialHex(serials[n]) + "_" + device + ".json",
                                          store));
    }
  }

  const std::vector<room::RoomSensor> sensors_ = observation_test::DomeSensors(0.1);
  const room::RoomBaseCalibration truth_ = room::KnownBaseCalibration(kSerial, 0);
  ScratchWorkingFolder scratch_{"multi_solve"};
};

// The three arcs solve the base's calibration back to the truth, up to where the base stands.
TEST_F(MultiSolveTest, SolvesTheBaseFromTheArcs) {
  WriteCaptures("in", {kSerial, kSerial, kSerial});
  std::filesystem::create_directory("out");
  const CapturedRun run = RunPxcalib({"/multisolve", "in", "/outputdir", "out"});
  ASSERT_EQ(run.code, 0) << run.printed;
  EXPECT_NE(run.printed.find("\nSolving with 3 circles simultaneously:\n"), std::string::npos);
  EXPECT_EQ(EntryNamesIn("out"), (std::vector<std::string>{"auto_2468ACE1.json",
                                                           "multicircle_residuals_2468ACE1.json"}));

  BaseStationInfo found;
  ASSERT_TRUE(ReadBaseConfigFile("out/auto_2468ACE1.json", &found));
  double rms = 1.0;
  ASSERT_TRUE(RunBaseCalCompare(RecordOf(truth_), found, &rms));
  EXPECT_LT(rms * 1000.0, 0.1) << "milliradians";
  Json::Value residuals;
  std::string errors;
  ASSERT_TRUE(
      ParseJsonText(Path_ReadTextFile("out/multicircle_residuals_2468ACE1.json"), &residuals,
                    &errors));
  EXPECT_EQ(residuals["CaptureResults"].size(), 3u);
}

// Held calibrations: the captured one ("none"), or the values of a file; the names from
// "/baseserial".
TEST_F(MultiSolveTest, TestOnlyKeepsTheCalibrationAndNamesFilesAsAsked) {
  WriteCaptures("in", {kSerial, kSerial});
  BaseStationInfo supplied = RecordOf(truth_);
  supplied.serialNumber = 0x11112222u;  // only the values are taken
  ASSERT_TRUE(WriteBaseConfigToFile("supplied.json", supplied));
  struct Case {
    std::vector<std::string> args;
    std::string name;
    std::vector<double> calibration;
  };
  const Case kCases[] = {
      {{"/multitestonly", "NONE", "/baseserial", "LAB7"}, "LAB7", Captured(kSerial).baseCalibration},
      {{"/multitestonly", "supplied.json"}, "2468ACE1", supplied.baseCalibration},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchWorkingFolder folder("multi_solve_case");
    std::vector<std::string> args = {"/multisolve", scratch_.path() + "/in"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.args[1] == "supplied.json") args[3] = scratch_.path() + "/supplied.json";
    const CapturedRun run = RunPxcalib(args);
    ASSERT_EQ(run.code, 0) << run.printed;
    EXPECT_NE(run.printed.find("SOLVED FOR CIRCLE FIT ONLY, NOT CALIBRATION.\n"),
              std::string::npos);
    EXPECT_EQ(EntryNamesIn("."),
              (std::vector<std::string>{"auto_" + c.name + ".json",
                                        "multicircle_residuals_" + c.name + ".json"}));
    BaseStationInfo written;
    ASSERT_TRUE(ReadBaseConfigFile("auto_" + c.name + ".json", &written));
    EXPECT_EQ(written.serialNumber, kSerial);
    ASSERT_EQ(written.baseCalibration.size(), c.calibration.size());
    for (size_t i = 0; i < c.calibration.size(); ++i) {
      EXPECT_NEAR(written.baseCalibration[i], c.calibration[i], 1e-12) << i;
    }
  }
}

TEST_F(MultiSolveTest, FailuresWriteNothingAndExitOne) {
  WriteCaptures("one", {kSerial});
  WriteCaptures("two bases", {kSerial, 0x1357BDF0u});
  WriteCaptures("no serial", {0xDEADBEEFu});
  WriteCaptures("refused", {kSerial, kSerial});
  Path_WriteTextFile("refused/multicapture_observations_2468ACE1_PX-2009.json", "{\"bases\": 3");
  std::filesystem::create_directory("empty");
  Path_WriteTextFile("empty/observations_2468ACE1_PX-2001.json", "{}");  // not a multi capture
  BaseStationInfo short_record = RecordOf(truth_);
  short_record.baseCalibration.resize(7);
  ASSERT_TRUE(WriteBaseConfigToFile("seven.json", short_record));

  struct Case {
    std::vector<std::string> args;
    std::string ending;  // of the output
  };
  const Case kCases[] = {
      {{"/multisolve", "empty"}, "ERROR:  No observations found, exiting.\n"},
      {{"/multisolve", "missing"}, "ERROR:  No observations found, exiting.\n"},
      {{"/multisolve", "two bases"}, "ERROR:  Basestation mismatch in observation files.\n"},
      {{"/multisolve", "no serial"},
       "ERROR:  Invalid captured serial number and no supplied serial number.\n"},
      {{"/multisolve", "one", "/multitestonly", "seven.json"},
       "ERROR:  Supplied base calibration model mismatch."},
      {{"/multisolve", "one", "/multitestonly", "nofile.json"},
       "ERROR:  Could not read basestation calibration file:  nofile.json.\n"},
      // No calibration from part of the data.
      {{"/multisolve", "refused"},
       "ERROR:  Could not parse observations file ( "
       "refused/multicapture_observations_2468ACE1_PX-2009.json ):  "},
  };
  const std::vector<std::string> before = EntryNamesIn(".");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[1]);
    const CapturedRun run = RunPxcalib(c.args);
    EXPECT_EQ(run.code, 1);
    // Nothing is solved: the output ends with the line that stopped the command.
    EXPECT_EQ(run.printed.rfind(kBanner, 0), 0u);
    EXPECT_EQ(run.printed.find("Running"), std::string::npos) << run.printed;
    const size_t at = run.printed.rfind(c.ending);
    ASSERT_NE(at, std::string::npos) << run.printed;
    if (c.args[1] != "refused") {
      EXPECT_EQ(at + c.ending.size(), run.printed.size());
    }
    EXPECT_EQ(EntryNamesIn("."), before);
  }
}

// A FIFO named like a capture is refused as a folder of that name is, without being opened:
// its read would wait for a writer that never comes. Should it be opened, a watchdog writer
// ends the wait after a while, so that the test fails instead of hanging.
TEST_F(MultiSolveTest, AnEntryThatIsNoRegularFileIsRefusedUnopened) {
  WriteCaptures("fifo", {kSerial});
  const std::string fifo = "fifo/multicapture_observations_x.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteCaptures("folder", {kSerial});
  std::filesystem::create_directory("folder/multicapture_observations_x.json");

  for (const char* folder : {"fifo", "folder"}) {
    SCOPED_TRACE(folder);
    std::atomic<bool> done{false};
    std::atomic<bool> unblocked{false};
    std::thread watchdog([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!done) {
        if (std::chrono::steady_clock::now() > deadline) {
          const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (writer >= 0) {
            unblocked = true;
            close(writer);
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const CapturedRun run = RunPxcalib({"/multisolve", folder});
    done = true;
    watchdog.join();
    EXPECT_FALSE(unblocked) << "the FIFO was opened";
    EXPECT_EQ(run.code, 1);
    const std::string ending = std::string("ERROR:  Could not read observations file ( ") +
                               folder + "/multicapture_observations_x.json ).\n";
    ASSERT_GE(run.printed.size(), ending.size()) << run.printed;
    EXPECT_EQ(run.printed.substr(run.printed.size() - ending.size()), ending) << run.printed;
    EXPECT_EQ(run.printed.find("Running"), std::string::npos) << run.printed;
  }
}

// An entry swapped for a FIFO at any moment, even between a look at it and its open, is refused
// or read whole, never waited on. Should a run wait, a watchdog writer ends the wait, so that
// the test fails instead of hanging.
TEST_F(MultiSolveTest, AnEntrySwappedForAFifoIsNeverWaitedOn) {
  // Captures of two bases: a run ends right after reading them, at their mismatch.
  WriteCaptures("swapped", {kSerial, kSerial + 1});
  const std::string capture =
      "swapped/multicapture_observations_" + FormatSerialHex(kSerial) + "_PX-2001.json";
  ASSERT_EQ(mkfifo("spare", 0600), 0);
  if (renameat2(AT_FDCWD, capture.c_str(), AT_FDCWD, "spare", RENAME_EXCHANGE) != 0) {
    GTEST_SKIP() << "this file system cannot swap two entries";
  }
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> done{false};
  std::atomic<Clock::rep> run_started{Clock::now().time_since_epoch().count()};
  std::atomic<int> unblocked{0};
  std::thread swapper([&] {
    while (!done) renameat2(AT_FDCWD, capture.c_str(), AT_FDCWD, "spare", RENAME_EXCHANGE);
  });
  std::thread watchdog([&] {
    while (!done) {
      if (Clock::now() - Clock::time_point(Clock::duration(run_started)) > std::chrono::seconds(10)) {
        for (const std::string& path : {capture, std::string("spare")}) {
          const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (writer >= 0) {
            ++unblocked;
            close(writer);
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const std::string refused = "ERROR:  Could not read observations file ( " + capture + " ).\n";
  const std::string mismatch = "ERROR:  Basestation mismatch in observation files.\n";
  for (int run_number = 0; run_number < 200 && unblocked == 0; ++run_number) {
    SCOPED_TRACE(run_number);
    run_started = Clock::now().time_since_epoch().count();
    const CapturedRun run = RunPxcalib({"/multisolve", "swapped"});
    EXPECT_EQ(run.code, 1);
    const bool was_refused =
        run.printed.size() >= refused.size() &&
        run.printed.compare(run.printed.size() - refused.size(), refused.size(), refused) == 0;
    const bool was_read = run.printed.find(mismatch) != std::string::npos;
    EXPECT_TRUE(was_refused || was_read) << run.printed;
  }
  done = true;
  swapper.join();
  watchdog.join();
  EXPECT_EQ(unblocked, 0) << "a run waited on the FIFO";
}

// A base that reports its placeholder serial can still be named from the command line.
TEST_F(MultiSolveTest, SuppliedNameStandsInForAPlaceholderSerial) {
  WriteCaptures("in", {0xDEADBEEFu, 0xDEADBEEFu});
  const CapturedRun run =
      RunPxcalib({"/multisolve", "in", "/multitestonly", "none", "/baseserial", "FIX-B2"});
  ASSERT_EQ(run.code, 0) << run.printed;
  EXPECT_TRUE(Exists("auto_FIX-B2.json"));
  EXPECT_TRUE(Exists("multicircle_residuals_FIX-B2.json"));
}

}  // namespace multi_solve_test
}  // namespace corvan
