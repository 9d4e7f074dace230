// The multi-device capture end to end: PxcalibMain in-process, and the capture object on its
// own, against a scene of three trackers in front of one base, with and without the fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corvanlib/config/device_config.h"
#include "pxcalib/driver/multi_capture_session.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/driver/tracked_device_selection.h"
#include "pxcalib/multi_device_scene.h"
#include "pxcalib/pxcalib_main.h"
#include "pxcalib/solvers/base_cal_compare.h"
#include "pxcalib/solvers/base_config_file.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "testing/hidsim/fixture_device.h"
#include "testing/hidsim/hidsim.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/programs/program_runner.h"
#include "testing/scene/optical_scene.h"
#include "testing/scene/truth_record.h"
#include "testing/support/captured_run.h"
#include "testing/support/file_size_limit.h"
#include "testing/support/temporary_folder.h"
#include "testing/room/room_pose.h"

namespace corvan {
namespace pxcalib_multi_capture_test {

using programs::ProgramResult;
using programs::ProgramRun;
using scene::SceneSetup;

// Time limit in seconds handed to ProgramRun for every in-process run of PxcalibMain; the long
// solve test runs under the same limit.
constexpr double kLimitSeconds = 90.0;

// Builds the default three-tracker scene. Callers pass other serials, fewer serials, or an empty
// list, which gives a scene with no trackers, as in the refusal cases.
SceneSetup ThreeTrackers(std::vector<std::string> serials = {"PX-1001", "PX-1002", "PX-1003"}) {
  return multi_scene::Trackers(serials, 11);
}

// Substring test used for every check on program output, so an expected line may sit anywhere in
// the output.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Shared fixture for the in-process tests. A test installs a scene, may attach a simulated
// fixture, runs PxcalibMain in the temporary folder, and reads back the files written there. sim_
// is declared before folder_ and scene_, so it is constructed first and destroyed last.
class MultiCaptureTest : public testing::Test {
 protected:
  MultiCaptureTest() : folder_("pxcalib_multi_capture_test") {}

  // Replaces any earlier scene. Tests that loop over cases call hidsim::Reset before each Install,
  // so no device is left over from the previous case.
  void Install(const SceneSetup& setup) {
    scene_ = std::make_unique<scene::OpticalScene>(setup);
    scene_->Install();
  }

  // Adds a simulated fixture with short ready and start delays; motionSeconds sets how long its
  // motion runs. The shared pointer is returned so the test can read Commands() and
  // MotionsStarted() after the run.
  std::shared_ptr<hidsim::FixtureDevice> AttachFixture(double motionSeconds) {
    hidsim::FixtureOptions options;
    options.ready_delay = 0.1;
    options.start_delay = 0.05;
    options.motion_seconds = motionSeconds;
    auto fixture = std::make_shared<hidsim::FixtureDevice>(options);
    hidsim::AddDevice(fixture);
    return fixture;
  }

  ProgramResult Run(std::vector<std::string> args) {
    // The program name becomes argv[0]. Files the program writes without /outputdir land in
    // folder_, which is what the name checks below rely on.
    args.insert(args.begin(), "pxcalib");
    ProgramRun run(PxcalibMain, args, kLimitSeconds, folder_.path());
    // The single empty line answers the enter prompt of a fixture-driven run. Closing input
    // afterwards makes any further read see end of input instead of waiting.
    run.PushLine("");
    run.CloseInput();
    return run.Wait();
  }

  // Observations in a written file, read back by the solvers' own loader.
  uint32_t ObservationsIn(const std::string& name) {
    // The loader's console output is captured and thrown away. A file that fails to load counts as
    // 0 observations, so the caller's EXPECT_GT fails instead of dereferencing null.
    testing::internal::CaptureStdout();
    auto store = CPhotonarchObservations::LoadFromFile(
        (std::filesystem::path(folder_.path()) / name).string());
    testing::internal::GetCapturedStdout();
    return store ? store->GetObservationCount() : 0;
  }

  // Every pose of a written file against the scene's truth: the held place of the device
  // nearest to it, in the base's frame. The scene is noise-free.
  void ExpectPosesOfTheScene(const std::string& name, const std::string& device) {
    // Captured the same way as in ObservationsIn. The ASSERT below returns from this void helper
    // when loading fails.
    testing::internal::CaptureStdout();
    auto store = CPhotonarchObservations::LoadFromFile(
        (std::filesystem::path(folder_.path()) / name).string());
    testing::internal::GetCapturedStdout();
    ASSERT_NE(store, nullptr) << name;
    std::vector<room::RoomPose> places;
    // Truth poses: for each key of the device's trajectory, its pose in base 0's frame 0.025 s
    // after the key time.
    for (const scene::KeyPose& key : scene_->setup().devices[DeviceIndex(device)].trajectory.keys()) {
      places.push_back(scene_->DevicePoseInBase(device, 0, key.time + 0.025));
    }
    // Each stored observation is matched to the truth pose nearest in position, then must lie
    // within 2 mm and 2 mrad of it. Because of the nearest match, the test never needs to know
    // which key produced which observation.
    for (uint32_t k = 0; k < store->GetObservationCount(); ++k) {
      DoublePose pose;
      ASSERT_TRUE(store->GetObservationPose(&pose, k));
      // The stored quaternion q[0..3] followed by position p[0..2] is passed in that order to
      // build the scene's pose type.
      const room::RoomPose found = room::FromPoseResultOrder(
          {pose.q[0], pose.q[1], pose.q[2], pose.q[3], pose.p[0], pose.p[1], pose.p[2]});
      const room::RoomPose* nearest = &places.front();
      for (const room::RoomPose& place : places) {
        if (room::PositionErrorMm(found, place) < room::PositionErrorMm(found, *nearest)) {
          nearest = &place;
        }
      }
      EXPECT_LT(room::PositionErrorMm(found, *nearest), 2.0) << name << " observation " << k;
      EXPECT_LT(room::AngleErrorMrad(found, *nearest), 2.0) << name << " observation " << k;
    }
  }

  // Returns the index of the scene device with this serial. An unknown serial records a failure
  // and falls back to index 0, so the caller keeps running.
  size_t DeviceIndex(const std::string& device) const {
    const auto& devices = scene_->setup().devices;
    for (size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].serial == device) return i;
    }
    ADD_FAILURE() << device;
    return 0;
  }

  hidsim::ScopedSimulator sim_;
  TemporaryFolder folder_;
  std::unique_ptr<scene::OpticalScene> scene_;
};

// The same timed capture runs twice. Without /baseserial the files are named with 1234ABCD; with
// /baseserial 1234 they carry the given value.
TEST_F(MultiCaptureTest, TimedCaptureWritesOneFilePerDevice) {
  struct Case {
    std::vector<std::string> extra;
    std::string baseName;
  };
  for (const Case& c : {Case{{}, "1234ABCD"}, Case{{"/baseserial", "1234"}, "1234"}}) {
    SCOPED_TRACE(c.baseName);
    hidsim::Reset();
    // Turned away between places: every captured pose is one of them.
    Install(multi_scene::TrackersApart({"PX-1001", "PX-1002", "PX-1003"}, 11));
    auto fixture = AttachFixture(0.5);
    // /timedcapture 2 captures for two seconds without driving the fixture. /noninteractive skips
    // the enter prompt, as the checks below confirm.
    std::vector<std::string> args = {"/multicapture", "3", "/timedcapture", "2",
                                     "/noninteractive"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProgramResult result = Run(args);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(Contains(result.output,
                         "WARNING:  Timed capture mode (2.0 seconds), no active motion control.\n"));
    EXPECT_TRUE(Contains(result.output, "...done waiting for sync.\n"));
    EXPECT_TRUE(Contains(result.output, "Capture complete, building observation data...\n"));
    EXPECT_TRUE(Contains(result.output, "Elapsed time at exit:  "));
    EXPECT_FALSE(Contains(result.output, "Press <enter> key to begin:"));
    EXPECT_TRUE(fixture->Commands().empty());  // timed: the fixture is never asked
    const std::vector<std::string> expected = {
        "multicapture_observations_" + c.baseName + "_PX-1001.json",
        "multicapture_observations_" + c.baseName + "_PX-1002.json",
        "multicapture_observations_" + c.baseName + "_PX-1003.json"};
    // The folder must hold exactly these three names, in this order, and nothing else.
    ASSERT_EQ(EntryNamesIn(folder_.path()), expected);
    // More than nine observations per device file.
    for (const std::string& name : expected) EXPECT_GT(ObservationsIn(name), 9u) << name;
    for (const char* device : {"PX-1001", "PX-1002", "PX-1003"}) {
      ExpectPosesOfTheScene("multicapture_observations_" + c.baseName + "_" + device + ".json",
                            device);
    }
    // Empties the folder between cases, so the second case's exact name check sees only its own
    // files.
    std::filesystem::remove_all(folder_.path());
    std::filesystem::create_directory(folder_.path());
  }
}

// The files of a capture on a turning fixture solve the base back to the scene's truth.
TEST_F(MultiCaptureTest, CaptureThenMultiSolveKeepsTheTrueCalibration) {
  // The capture and the solve run in the same folder. The relative captured and solved folders are
  // created first and then named in /outputdir and /multisolve.
  Install(multi_scene::TurningFixture({"PX-1001", "PX-1002", "PX-1003"}));
  const std::filesystem::path folder = folder_.path();
  std::filesystem::create_directory(folder / "captured");
  std::filesystem::create_directory(folder / "solved");
  const ProgramResult capture = Run({"/multicapture", "3", "/timedcapture", "3", "/noninteractive",
                                     "/outputdir", "captured"});
  ASSERT_EQ(capture.exit_code, 0) << capture.output;
  const ProgramResult solve = Run({"/multisolve", "captured", "/outputdir", "solved"});
  ASSERT_EQ(solve.exit_code, 0) << solve.output;
  // The solve reads every file in captured; this line shows that all three devices' data were
  // solved together.
  EXPECT_TRUE(Contains(solve.output, "\nSolving with 3 circles simultaneously:\n")) << solve.output;

  BaseStationInfo found;
  ASSERT_TRUE(ReadBaseConfigFile((folder / "solved" / "auto_1234ABCD.json").string(), &found));
  // rms starts at 1.0 rad, or 1000 mrad, so a compare that leaves it unset fails the 0.1 mrad
  // check.
  double rms = 1.0;
  ASSERT_TRUE(RunBaseCalCompare(scene::TruthRecord(*scene_), found, &rms));
  EXPECT_LT(rms * 1000.0, 0.1) << "milliradians";
  EXPECT_TRUE(std::filesystem::exists(folder / "solved" / "multicircle_residuals_1234ABCD.json"));
}

TEST_F(MultiCaptureTest, FixtureDrivenCaptureRunsTheHandshake) {
  Install(ThreeTrackers());
  auto fixture = AttachFixture(1.5);
  // No /timedcapture and no /noninteractive: the run stops at the enter prompt, Run's empty line
  // answers it, and the fixture is driven through one motion.
  const ProgramResult result = Run({"/multicapture", "3"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(Contains(result.output, "\nReady to run capture.\nPress <enter> key to begin:"));
  EXPECT_FALSE(Contains(result.output, "Timed capture mode"));
  EXPECT_EQ(fixture->MotionsStarted(), 1);
  // Output 0 off at the opening, off again and raised by the start; the rest are queries.
  std::vector<int> sets;
  // Keeps, in the order sent, the value of each command whose number is 4.
  for (const hidsim::FixtureDevice::Command& command : fixture->Commands()) {
    if (command.command == 4) sets.push_back(command.value);
  }
  EXPECT_EQ(sets, (std::vector<int>{0, 0, 1}));
  // One file per tracker, as in the timed capture.
  EXPECT_EQ(EntryNamesIn(folder_.path()).size(), 3u);
}

TEST_F(MultiCaptureTest, RefusalsExitOne) {
  struct Case {
    std::vector<std::string> serials;
    std::vector<std::string> args;
    std::string line;
  };
  // Each case must exit with 1, print its line, and leave the folder empty. The cases are a count
  // that disagrees with the attached trackers, no trackers at all, and a fixture run with no
  // fixture.
  const std::vector<Case> cases = {
      {{"PX-1001", "PX-1002", "PX-1003"},
       {"/multicapture", "2"},
       "ERROR:  Number of attached objects does not match expected ( 3 vs. 2 )\n"},
      {{}, {"/multicapture", "0", "/timedcapture", "1"}, "ERROR:  No tracked objects attached.\n"},
      // No fixture attached and no timed capture.
      {{"PX-1001"},
       {"/multicapture", "1"},
       "ERROR:  Could not establish communication with the orbitcage.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    hidsim::Reset();
    Install(ThreeTrackers(c.serials));
    const ProgramResult result = Run(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(Contains(result.output, c.line)) << result.output;
    EXPECT_TRUE(EntryNamesIn(folder_.path()).empty());
  }
}

// Files that cannot be written (a file-size limit that no capture fits: a full disk) fail the
// run, and its last lines name each.
TEST_F(MultiCaptureTest, CapturesThatCouldNotBeWrittenAreNamedLast) {
  // Only two trackers, so the expected tail has exactly two lines.
  Install(ThreeTrackers({"PX-1001", "PX-1002"}));
  ProgramResult result;
  {
    // The limit lasts only for this block, which holds just the run. active() stops the test if
    // the limit could not be set.
    FileSizeLimit full(1024);
    ASSERT_TRUE(full.active());
    result = Run({"/multicapture", "2", "/timedcapture", "1", "/noninteractive"});
  }
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(Contains(result.output, "ERROR:  Could not write observations file [ "
                                      "multicapture_observations_1234ABCD_PX-1001.json ]\n"))
      << result.output;
  // Builds the expected tail in device order, one line per device, and compares it with the end of
  // the output. The size check keeps the substr start in range.
  std::string last;
  for (const char* device : {"PX-1001", "PX-1002"}) {
    last += std::string("ERROR:  The captured observations were not saved: "
                        "multicapture_observations_1234ABCD_") +
            device + ".json could not be written.\n";
  }
  ASSERT_GE(result.output.size(), last.size());
  EXPECT_EQ(result.output.substr(result.output.size() - last.size()), last) << result.output;
  // A capture that could not be written leaves no file behind.
  EXPECT_TRUE(EntryNamesIn(folder_.path()).empty());
}

// A serial shorter than the short id keeps its column four wide.
TEST_F(MultiCaptureTest, ShortSerialsKeepTheColumns) {
  // The id is characters 4 to 6, counting from 0, padded with spaces. "PXR-1A2B3C4D" gives "1A2"
  // and "PX-1001" gives "001". "PX-10" has only index 4, giving "0" and two spaces; "PX1" and ""
  // give three spaces.
  EXPECT_EQ(ShortDeviceId("PXR-1A2B3C4D"), "1A2");
  EXPECT_EQ(ShortDeviceId("PX-1001"), "001");
  EXPECT_EQ(ShortDeviceId("PX-10"), "0  ");
  EXPECT_EQ(ShortDeviceId("PX1"), "   ");
  EXPECT_EQ(ShortDeviceId(""), "   ");

  // PX1's id is three blanks, so its entry in the status lists is empty but keeps its width.
  Install(ThreeTrackers({"PX1", "PX-1002"}));
  const ProgramResult result = Run({"/multicapture", "2", "/timedcapture", "1", "/noninteractive"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // Whichever is first, the last list holds both columns.
  EXPECT_TRUE(Contains(result.output, "\nReady:      002\nWait :         \n")) << result.output;
  // PX-1002 sorts before PX1 because '-' comes before '1'.
  EXPECT_EQ(EntryNamesIn(folder_.path()),
            (std::vector<std::string>{"multicapture_observations_1234ABCD_PX-1002.json",
                                      "multicapture_observations_1234ABCD_PX1.json"}));
}

// The capture object on its own, on the enumerated devices.
class MultiCaptureSessionTest : public MultiCaptureTest {
 protected:
  // Enumerates the simulator's tracked devices the way the program does and discards what
  // enumeration prints. The scene must already be installed.
  std::vector<DeviceConfig> Attached() {
    std::vector<DeviceConfig> configs;
    testing::internal::CaptureStdout();
    EnumerateTrackedDevices(&configs, nullptr);
    testing::internal::GetCapturedStdout();
    return configs;
  }
};

TEST_F(MultiCaptureSessionTest, FixtureThatNeverFinishesTimesOut) {
  Install(ThreeTrackers());
  AttachFixture(60.0);
  // Each session test resets program state after installing the scene and before building the
  // session.
  ResetProgramState();
  CMultiCaptureSession capture(Attached(), "auto");
  capture.noninteractive = true;
  capture.outputDirectory = folder_.path();
  // The session waits 0.5 s for a fixture whose motion lasts 60 s, so the capture must give up
  // with the timeout error.
  capture.fixtureLimitSeconds = 0.5;
  std::istringstream input;
  // A true result becomes code 1 and false becomes 0, so code 0 means the capture reported
  // failure.
  const CapturedRun run = RunCapturingStdout([&] { return capture.RunTestCapture(input) ? 1 : 0; });
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(Contains(run.printed, "ERROR:  Orbitcage capture timed out without completing.\n"))
      << run.printed;
  EXPECT_TRUE(EntryNamesIn(folder_.path()).empty());
}

TEST_F(MultiCaptureSessionTest, DeviceWithoutSourceStopsTheRun) {
  Install(ThreeTrackers());
  ResetProgramState();
  // The second device's source is refused; the third is never started.
  int made = 0;
  // Wraps the default factory. made counts calls: the second call gets nullptr, and every other
  // call gets the default source.
  const PhotonarchSourceFactory base = DefaultSourceFactory();
  PhotonarchSourceFactory factory = [&](const std::string& name, const std::string& mode,
                                        DisambiguationOptions* options) {
    return ++made == 2 ? nullptr : base(name, mode, options);
  };
  CMultiCaptureSession capture(Attached(), "auto", factory);
  // Timed for half a second, so no fixture is needed.
  capture.timed = true;
  capture.seconds = 0.5;
  capture.noninteractive = true;
  std::istringstream input;
  const CapturedRun run = RunCapturingStdout([&] { return capture.RunTestCapture(input) ? 1 : 0; });
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(Contains(run.printed, "ERROR:  Could not start all tracked objects.\n"))
      << run.printed;
  // The run stops before it waits for base synchronization.
  EXPECT_FALSE(Contains(run.printed, "Waiting for basestation synchronization"));
  // All three devices stay in the session. The first device's source was opened; the third's was
  // not.
  ASSERT_EQ(capture.deviceCount(), 3u);
  EXPECT_TRUE(capture.trackedObject(0)->source()->IsOpen());
  EXPECT_FALSE(capture.trackedObject(2)->source()->IsOpen());
}

}  // namespace pxcalib_multi_capture_test
}  // namespace corvan
