#include "pxcalib/driver/capture_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "pxcalib/driver/program_state.h"
#include "testing/support/captured_run.h"
#include "testing/support/fake_photonarch_source.h"
#include "testing/support/scratch_working_folder.h"

namespace corvan {
namespace capture_session_test {

constexpr uint32_t kBase = 0x1234ABCD;

// Four sensors, ids 0 to 3.
DeviceConfig TrackerConfig() {
  DeviceConfig config;
  config.device_serial_number = "PX-1001";
  PhotonarchConfig& block = config.photonarch_config;
  block.valid = true;
  block.channelMap = {0, 1, 2, 3};
  block.modelPoints = {{0, 0, 0}, {0.05f, 0, 0}, {0, 0.05f, 0}, {0, 0, 0.05f}};
  block.modelNormals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  return config;
}

BaseStationInfo Base(uint32_t serial) {
  BaseStationInfo info;
  info.valid = true;
  info.serialNumber = serial;
  info.modelId = 1;
  info.baseCalibration.assign(BaseStationInfo::kValueCount, 0.25);
  return info;
}

class CaptureSessionTest : public testing::Test {
 protected:
  CaptureSessionTest() { ResetProgramState(); }

  std::unique_ptr<CCaptureSession> Make(const CaptureSettings& settings = CaptureSettings()) {
    return std::make_unique<CCaptureSession>(
        TrackerConfig(), "", settings,
        [this](const std::string&, const std::string&, DisambiguationOptions*) {
          auto fake = std::make_unique<FakePhotonarchSource>();
          source_ = fake.get();
          return std::unique_ptr<IPhotonarchSource>(std::move(fake));
        });
  }

  // What a one-position manual capture, started with an enter, printed until a device error
  // that is not ignored ended it. (The code is 1 when the error ended it.)
  static CapturedRun CaptureUntilADeviceError(CCaptureSession* capture) {
    std::istringstream input("\n");
    return RunCapturingStdout([&] {
      try {
        capture->RunManualBaseCapture(1, 10, kNoSensorHitMinimum, input);
      } catch (const DeviceErrorExit&) {
        return 1;
      }
      return 0;
    });
  }

  FakePhotonarchSource* source_ = nullptr;
};

// The robot branch runs against the scripted relay in pxcalib_robot_test.
TEST_F(CaptureSessionTest, StartCreatesAndResetsTheStore) {
  auto capture = Make();
  EXPECT_EQ(capture->store(), nullptr);
  ASSERT_TRUE(capture->Start(false));
  ASSERT_NE(capture->store(), nullptr);
  EXPECT_FLOAT_EQ(capture->store()->poseSolverTolerance, 0.002f);
  EXPECT_FLOAT_EQ(capture->store()->motionThresholdDeg, 0.1f);
  EXPECT_EQ(capture->store()->expectedBaseCount, 1);
  EXPECT_TRUE(capture->Stop());
  EXPECT_EQ(source_->stops, 1);
}

TEST_F(CaptureSessionTest, WithoutAStoreNothingIsSolved) {
  auto capture = Make();
  const CapturedRun run =
      RunCapturingStdout([&] { return capture->CalibrateBasestation(nullptr) ? 1 : 0; });
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.printed, "ERROR:  No Photonarch observer in CalibrateBasestation()\n");
}

TEST_F(CaptureSessionTest, BasesReachTheStoreZeroedWhenAsked) {
  for (bool zero : {true, false}) {
    CaptureSettings settings;
    settings.zeroCalibration = zero;
    auto capture = Make(settings);
    ASSERT_TRUE(capture->Start(false));
    source_->bdx.push_back(Base(kBase));
    RunCapturingStdout([&] {
      capture->CaptureStep(true, nullptr, nullptr, nullptr, nullptr, 0, kNoSensorHitMinimum);
      capture->ApplyBaseConfigs();
      return 0;
    });
    const BaseStationInfo* stored = capture->store()->GetBaseConfig(kBase);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->baseCalibration, std::vector<double>(14, zero ? 0.0 : 0.25)) << zero;
    // The tracked object keeps what was decoded.
    EXPECT_EQ(capture->trackedObject()->capturedBases()[0].baseCalibration[0], 0.25);
  }
}

// A step without frames still reports what the poll saw and decides done from the counts.
TEST_F(CaptureSessionTest, DoneFollowsTheTargetAndTheHitsPerSensor) {
  struct Case {
    const char* name;
    int target;
    int minHits;
    std::vector<int32_t> hits;  // of sensors 0 to 3
    bool deleteMissing;
    bool done;
  };
  const Case cases[] = {
      {"no requirement", 0, kNoSensorHitMinimum, {0, 0, 0, 0}, false, true},
      {"target not reached", 1, kNoSensorHitMinimum, {9, 9, 9, 9}, false, false},
      {"every sensor has its hits", 0, 5, {5, 6, 9, 5}, false, true},
      {"one sensor short", 0, 5, {5, 4, 9, 5}, false, false},
      {"a blind sensor holds back", 0, 5, {5, 0, 9, 5}, false, false},
      {"a blind sensor may be deleted", 0, 5, {5, 0, 9, 5}, true, true},
      {"a seen sensor may not", 0, 5, {5, 1, 9, 5}, true, false},
  };
  for (const Case& c : cases) {
    CaptureSettings settings;
    settings.deleteMissingSensors = c.deleteMissing;
    auto capture = Make(settings);
    ASSERT_TRUE(capture->Start(false));
    CPhotonarchObservations* store = capture->store();
    store->SetBaseConfig(Base(kBase));
    store->primaryBaseSerial = kBase;
    std::vector<int32_t>& counts = store->bases[kBase].sensorHitCounts;
    counts.assign(PerBaseObservations::kSensorIdCount, 0);
    std::copy(c.hits.begin(), c.hits.end(), counts.begin());
    source_->events.push_back({1.0, 11, 0});
    bool hadEvent = false;
    bool gotFrames = true;
    bool done = !c.done;
    capture->CaptureStep(true, &hadEvent, nullptr, &gotFrames, &done, c.target, c.minHits);
    EXPECT_TRUE(hadEvent) << c.name;
    EXPECT_FALSE(gotFrames) << c.name;
    EXPECT_EQ(done, c.done) << c.name;
  }
}

TEST(FormatPoseLine, PrintsAngleAxisAndTranslation) {
  DoublePose still;
  still.p = {0.5, -1.25, 2.0};
  EXPECT_EQ(FormatPoseLine(still),
            "POSE: rot ( 0.000000 : 1.000000, 0.000000, 0.000000 ) "
            "trans( 0.500000, -1.250000, 2.000000 )\n");
  DoublePose turned;  // a quarter turn about -y
  turned.q = {0.0, -std::sqrt(0.5), 0.0, std::sqrt(0.5)};
  EXPECT_EQ(FormatPoseLine(turned),
            "POSE: rot ( 1.570796 : 0.000000, -1.000000, 0.000000 ) "
            "trans( 0.000000, 0.000000, 0.000000 )\n");
}

// Nothing was observed: the flow says so and writes no file (the store has no primary).
TEST_F(CaptureSessionTest, ManualCaptureWithoutObservationsWritesNothing) {
  ScratchWorkingFolder folder("capture_session_test");
  ASSERT_TRUE(folder.ok());
  auto capture = Make();
  ASSERT_TRUE(capture->Start(false));
  source_->bdx.push_back(Base(kBase));
  std::istringstream input("");
  const CapturedRun run = RunCapturingStdout(
      [&] { return capture->RunManualBaseCapture(1, 0, kNoSensorHitMinimum, input) ? 1 : 0; });
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.printed,
            " PX-1001: Captured configuration data for basestation 1234ABCD.\n"
            "\nReady to run capture position number 0.\n"
            "Press <enter> key to begin:"
            "ERROR:  No observations captured; no observations file written.\n");
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()));
}

// The waits of a capture run on a fake clock: the count of waits for data, a second each.
void UseWaitCountClock(CCaptureSession* capture, FakePhotonarchSource* source) {
  capture->trackedObject()->waits() =
      WaitReporter(5.0, [source] { return static_cast<double>(source->waits); });
}

// After the base moved, frames of the base already held show that its sync is back: the wait
// is then for its next record.
TEST_F(CaptureSessionTest, WaitForNewBaseConfigSaysWhatItWaitsFor) {
  auto capture = Make();
  ASSERT_TRUE(capture->Start(false));
  UseWaitCountClock(capture.get(), source_);
  source_->bdx.push_back(Base(kBase));
  RunCapturingStdout([&] {
    capture->trackedObject()->Poll(nullptr, nullptr, nullptr, nullptr);
    return 0;
  });
  OpticalFrame frame;
  frame.serial_number = kBase;
  source_->frames.push_back(frame);  // of the old position: flushed, not a sign of sync
  source_->onWait = [this, frame] {
    if (source_->waits == 8) source_->frames.push_back(frame);
    if (source_->waits == 12) source_->bdx.push_back(Base(kBase));
  };
  const CapturedRun run = RunCapturingStdout([&] {
    capture->WaitForNewBaseConfig();
    return 0;
  });
  EXPECT_EQ(source_->clears, 1);
  EXPECT_EQ(source_->waits, 12);
  EXPECT_EQ(run.printed,
            " PX-1001: Waiting for base station sync (5 s)... check that a base station is on "
            "and faces the device.\n"
            " PX-1001: Waiting for the calibration record of base station 1234ABCD (10 s)... "
            "keep the device facing it.\n");
}

// Frames come, but no pose solves (here: frames without samples). The manual capture says so
// after each silence, with the hint of a CAD file when the model came from one; a device
// error then ends it.
TEST_F(CaptureSessionTest, ManualCaptureSaysWhenNoPoseSolves) {
  struct Case {
    bool cadModel;
    const char* hint;
  };
  const Case cases[] = {
      {false, "check that the device faces a base station.\n"},
      {true,
       "check that the CAD file's units are metres and that the device faces a base "
       "station.\n"},
  };
  for (const Case& c : cases) {
    auto capture = Make();
    capture->cadModel = c.cadModel;
    ASSERT_TRUE(capture->Start(false));
    UseWaitCountClock(capture.get(), source_);
    source_->bdx.push_back(Base(kBase));
    source_->onWait = [this] {
      OpticalFrame frame;
      frame.serial_number = kBase;
      source_->frames.push_back(frame);
      if (source_->waits == 12) source_->events.push_back({1.0, 1, 0});
    };
    const CapturedRun run = CaptureUntilADeviceError(capture.get());
    EXPECT_EQ(run.code, 1);
    // The wait for poses starts after the enter, at the first wait's second.
    const std::string line = " PX-1001: No pose solved for ";
    EXPECT_EQ(run.printed, " PX-1001: Captured configuration data for basestation 1234ABCD.\n"
                           "\nReady to run capture position number 0.\n"
                           "Press <enter> key to begin:" +
                               line + "5 s: " + c.hint + line + "10 s: " + c.hint +
                               " PX-1001: UsbDeviceFailed\n")
        << c.cadModel;
  }
}

// With device errors ignored, a device that leaves during the capture is waited for by name
// until it is open again; then the capture's own line comes back. An error that is not
// ignored ends the test.
TEST_F(CaptureSessionTest, ManualCaptureWaitsForAGoneDevice) {
  CaptureSettings settings;
  settings.checkErrors = false;
  auto capture = Make(settings);
  ASSERT_TRUE(capture->Start(false));
  UseWaitCountClock(capture.get(), source_);
  source_->bdx.push_back(Base(kBase));
  source_->onWait = [this, &capture] {
    const int at = source_->waits;
    if (at == 7) {
      source_->events.push_back({7.0, 1, 0});
      source_->connects = false;
    }
    if (at == 19) source_->connects = true;
    if (at == 24) {
      capture->trackedObject()->checkErrors = true;
      source_->events.push_back({24.0, 2, 0});
    }
    if (source_->connects) {
      OpticalFrame frame;
      frame.serial_number = kBase;
      source_->frames.push_back(frame);
    }
  };
  const CapturedRun run = CaptureUntilADeviceError(capture.get());
  EXPECT_EQ(run.code, 1);
  auto line = [](const char* seconds) {
    return std::string(" PX-1001: No pose solved for ") + seconds +
           " s: check that the device faces a base station.\n";
  };
  EXPECT_EQ(run.printed,
            " PX-1001: Captured configuration data for basestation 1234ABCD.\n"
            "\nReady to run capture position number 0.\n"
            "Press <enter> key to begin:" +
                line("5") +
                " PX-1001: UsbDeviceFailed\n"
                " PX-1001: Waiting for device PX-1001 to be plugged in again (5 s)...\n"
                " PX-1001: Waiting for device PX-1001 to be plugged in again (10 s)...\n" +
                line("15") + " PX-1001: FirmwareVersionOutOfDate\n");
}

}  // namespace capture_session_test
}  // namespace corvan
