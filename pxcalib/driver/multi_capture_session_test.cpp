// The multi-device capture object on sources whose queues the test fills: which devices met
// which base first, and frame lists prepared so that each device yields a known number of
// observations at known poses.
#include "pxcalib/driver/multi_capture_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pxcalib/driver/program_state.h"
#include "pxcalib/solvers/observation_test_support.h"
#include "testing/support/captured_run.h"
#include "testing/support/fake_photonarch_source.h"
#include "testing/support/temporary_folder.h"

namespace corvan {
namespace multi_capture_session_test {

using observation_test::FrameStream;
using observation_test::RecordOf;

constexpr uint32_t kBaseA = 0x1234ABCD;
constexpr uint32_t kBaseB = 0x0BADF00D;
const std::vector<std::string> kSerials = {"PX-1001", "PX-1002", "PX-1003"};

// What a device's source has queued by the time the capture polls it.
struct Queued {
  std::vector<uint32_t> bases;  // BDX records, in the order the device decoded them
  std::vector<OpticalFrame> frames;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The device in front of the base at one of `count` places in turn, each held for 0.2 s; no
// frames for 0.1 s between them, so that no frame mixes two places. Each place is one
// observation; their true poses go to *poses.
std::vector<OpticalFrame> HeldPlaces(const room::RoomBaseCalibration& base,
                                     const std::vector<room::RoomSensor>& sensors, int count,
                                     unsigned seed, std::vector<room::RoomPose>* poses) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<OpticalFrame> frames;
  for (int k = 0; k < count; ++k) {
    const double z = -2.0 - 0.5 * unit(rng);
    const room::RoomPose pose = room::PoseFromAxisAngle(
        {0.3 * unit(rng), 0.3 * unit(rng), unit(rng)}, {0.3 * z * unit(rng), 0.3 * z * unit(rng), z});
    poses->push_back(pose);
    FrameStream stream(base, sensors, [pose](double) { return pose; }, 1.0 + 0.3 * k, 0.0,
                       seed + static_cast<unsigned>(k));
    for (int i = 0; i < 24; ++i) frames.push_back(stream.Next());
  }
  return frames;
}

class MultiCaptureFakesTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    ASSERT_TRUE(folder_.ok());
  }

  // One capture object over fake sources, one per entry of `queued`, named by kSerials.
  std::unique_ptr<CMultiCaptureSession> Capture(const std::vector<Queued>& queued) {
    std::vector<DeviceConfig> configs;
    for (size_t i = 0; i < queued.size(); ++i) {
      DeviceConfig config = observation_test::ConfigOf(sensors_);
      config.device_serial_number = kSerials[i];
      configs.push_back(config);
    }
    sources_.clear();
    auto factory = [this, queued](const std::string& name, const std::string&,
                                  DisambiguationOptions*) -> std::unique_ptr<IPhotonarchSource> {
      const size_t i = std::find(kSerials.begin(), kSerials.end(), name) - kSerials.begin();
      auto source = std::make_unique<FakePhotonarchSource>();
      for (uint32_t serial : queued.at(i).bases) {
        source->bdx.push_back(RecordOf(room::KnownBaseCalibration(serial, 0)));
      }
      source->frames.assign(queued.at(i).frames.begin(), queued.at(i).frames.end());
      sources_.push_back(source.get());
      return source;
    };
    auto capture = std::make_unique<CMultiCaptureSession>(configs, "auto", factory);
    capture->outputDirectory = folder_.path();
    return capture;
  }

  // Polls until every source's queues are empty, as the capture loop would.
  void Drain(CMultiCaptureSession* capture) {
    const auto pending = [this] {
      for (const FakePhotonarchSource* source : sources_) {
        if (!source->frames.empty() || !source->bdx.empty()) return true;
      }
      return false;
    };
    while (pending()) capture->PollAll();
  }

  const std::vector<room::RoomSensor> sensors_ = observation_test::DomeSensors(0.1);
  std::vector<FakePhotonarchSource*> sources_;
  TemporaryFolder folder_{"multi_capture_session_test"};
};

TEST_F(MultiCaptureFakesTest, SyncNeedsEveryDeviceOnTheFirstDevicesBase) {
  struct Case {
    std::string name;
    std::vector<std::vector<uint32_t>> bases;  // per device
    bool synced;
    std::string line;  // printed
  };
  const std::vector<Case> cases = {
      {"all on one base", {{kBaseA}, {kBaseA}, {kBaseA}}, true, "...done waiting for sync.\n"},
      // Only the second device ready: one column each, four characters wide.
      {"only the second ready",
       {{}, {kBaseA}, {}},
       false,
       "\nReady:      002    \nWait :  001     003\nERROR:  Basestation synchronization timed "
       "out.\n"},
      {"third first sees another base",
       {{kBaseA}, {kBaseA}, {kBaseB}},
       false,
       "ERROR:  Base synchronization failed (object PX-1003).\n"},
      // The right base later does not mend a wrong first one.
      {"third sees the right base second",
       {{kBaseA}, {kBaseA}, {kBaseB, kBaseA}},
       false,
       "ERROR:  Base synchronization failed (object PX-1003).\n"},
      {"first device sets the base",
       {{kBaseB}, {kBaseA}, {kBaseA}},
       false,
       "ERROR:  Base synchronization failed (object PX-1002).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Queued> queued;
    for (const auto& bases : c.bases) queued.push_back({bases, {}});
    auto capture = Capture(queued);
    ASSERT_TRUE(capture->StartAll());
    const CapturedRun run =
        RunCapturingStdout([&] { return capture->WaitForBaseStation(0.2) ? 1 : 0; });
    EXPECT_EQ(run.code, c.synced ? 1 : 0) << run.printed;
    EXPECT_TRUE(Contains(run.printed, c.line)) << run.printed;
    EXPECT_EQ(Contains(run.printed, "...done waiting for sync."), c.synced);
  }
}

// A device needs ten observations for its file; the others are still written.
TEST_F(MultiCaptureFakesTest, TenObservationsWriteAFileNineDoNot) {
  struct Case {
    std::vector<int> places;  // per device
    bool ok;
    std::vector<std::string> files;
    std::vector<std::string> lines;
  };
  const std::string prefix = "multicapture_observations_1234ABCD_";
  const std::vector<Case> cases = {
      {{10, 10, 10},
       true,
       {prefix + "PX-1001.json", prefix + "PX-1002.json", prefix + "PX-1003.json"},
       {"Writing out observation data.\n"}},
      {{10, 9, 10},
       false,
       {prefix + "PX-1001.json", prefix + "PX-1003.json"},
       {"WARNING:  Too few observations (9) from object PX-1002.\n",
        "WARNING:  Captured observations from 2 objects vs. expected 3.\n"}},
  };
  const room::RoomBaseCalibration base = room::KnownBaseCalibration(kBaseA, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.places[1]);
    std::filesystem::remove_all(folder_.path());
    std::filesystem::create_directory(folder_.path());
    std::vector<Queued> queued;
    std::vector<std::vector<room::RoomPose>> truth(c.places.size());
    for (size_t i = 0; i < c.places.size(); ++i) {
      queued.push_back({{kBaseA},
                        HeldPlaces(base, sensors_, c.places[i], static_cast<unsigned>(40 + i),
                                   &truth[i])});
    }
    auto capture = Capture(queued);
    ASSERT_TRUE(capture->StartAll());
    Drain(capture.get());
    const CapturedRun run = RunCapturingStdout([&] { return capture->BuildObservations() ? 1 : 0; });
    EXPECT_EQ(run.code, c.ok ? 1 : 0) << run.printed;
    for (const std::string& line : c.lines) EXPECT_TRUE(Contains(run.printed, line)) << line;
    EXPECT_EQ(EntryNamesIn(folder_.path()), c.files);

    // Each file holds one observation per place, at that place's pose.
    for (const std::string& name : EntryNamesIn(folder_.path())) {
      const size_t device =
          std::find(kSerials.begin(), kSerials.end(), name.substr(prefix.size(), 7)) -
          kSerials.begin();
      testing::internal::CaptureStdout();
      auto store = CPhotonarchObservations::LoadFromFile(folder_.PathOf(name));
      testing::internal::GetCapturedStdout();
      ASSERT_NE(store, nullptr) << name;
      ASSERT_EQ(store->GetObservationCount(), 10u) << name;
      for (uint32_t k = 0; k < 10; ++k) {
        DoublePose pose;
        ASSERT_TRUE(store->GetObservationPose(&pose, k));
        const room::RoomPose found = room::FromPoseResultOrder(
            {pose.q[0], pose.q[1], pose.q[2], pose.q[3], pose.p[0], pose.p[1], pose.p[2]});
        EXPECT_LT(room::PositionErrorMm(found, truth[device][k]), 2.0) << name << " place " << k;
        EXPECT_LT(room::AngleErrorMrad(found, truth[device][k]), 2.0) << name << " place " << k;
      }
    }
  }
}

// The files are written side by side; a failed one is still told in device order, and the run
// fails.
TEST_F(MultiCaptureFakesTest, AFileThatCannotBeWrittenFailsTheRunInDeviceOrder) {
  const room::RoomBaseCalibration base = room::KnownBaseCalibration(kBaseA, 0);
  std::vector<Queued> queued;
  std::vector<room::RoomPose> poses;
  for (unsigned i = 0; i < 3; ++i) {
    queued.push_back({{kBaseA}, HeldPlaces(base, sensors_, 10, 60 + i, &poses)});
  }
  // A folder where the second device's file should go.
  const std::string blocked = folder_.PathOf("multicapture_observations_1234ABCD_PX-1002.json");
  ASSERT_TRUE(std::filesystem::create_directory(blocked));
  auto capture = Capture(queued);
  ASSERT_TRUE(capture->StartAll());
  Drain(capture.get());
  const CapturedRun run = RunCapturingStdout([&] { return capture->BuildObservations() ? 1 : 0; });
  EXPECT_EQ(run.code, 0);
  const std::string tail = "Writing out observation data.\n"
                           "ERROR:  Could not write JSON observations to file ( " + blocked +
                           " ).\nERROR:  Could not write observations file [ " + blocked + " ]\n";
  ASSERT_GE(run.printed.size(), tail.size()) << run.printed;
  EXPECT_EQ(run.printed.substr(run.printed.size() - tail.size()), tail);
  EXPECT_TRUE(std::filesystem::is_regular_file(
      folder_.PathOf("multicapture_observations_1234ABCD_PX-1001.json")));
}

}  // namespace multi_capture_session_test
}  // namespace corvan
