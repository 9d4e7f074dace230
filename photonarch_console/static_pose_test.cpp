// The static pose display on a scripted source: which frames feed a base's history, when a
// pose is solved and from which samples, and which poses are recorded.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "photonarch_console/console_test_support.h"
#include "photonarch_console/photonarch_console.h"
#include "photonarch_console/photonarch_console_test_peer.h"
#include "testing/support/scratch_working_folder.h"

namespace corvan {
namespace static_pose_test {

using Switches = PhotonarchConsoleTestPeer::Switches;

constexpr uint32_t kBase = 0x1234ABCD;
// A two-rotor base's sweeps alternate between the axes every 2^-7 s; every time below is a
// binary fraction, so that the synthesised sample times come out exact.
constexpr double kFirstSync = 2.0;
constexpr double kSweep = 0.0078125;
constexpr double kHitOffset = 0.001953125;    // first hit after the sync
constexpr double kHitSpacing = 0.000244140625;  // between the sensors' hits
constexpr double kHitWidth = 0.0000152587890625;
constexpr int kSensors = 6;

// Sweep `index` of the base: sensors 0 to 5 hit in turn.
OpticalFrame Sweep(int index, uint32_t serial = kBase) {
  OpticalFrame frame;
  frame.serial_number = serial;
  frame.axis = index % 2;
  frame.left_sync_time = kFirstSync + index * kSweep;
  frame.right_sync_time = frame.left_sync_time + kSweep;
  frame.sync_width = frame.expected_sync_width = 0.0001;
  frame.ideal_period = frame.average_period = frame.previous_period = 2 * kSweep;
  frame.left_sync_is_real = true;
  frame.right_sync_is_real_as_it_gets = true;
  for (int id = 0; id < kSensors; ++id) {
    OpticalSample hit;
    hit.id = id;
    hit.axis = frame.axis;
    hit.time = frame.left_sync_time + kHitOffset + id * kHitSpacing;
    hit.angle = 0.1 * id - 0.2 + 0.01 * index;
    hit.width = kHitWidth;
    frame.samples.push_back(hit);
  }
  return frame;
}

BaseStationInfo BaseRecord() {
  BaseStationInfo info;
  info.valid = true;
  info.serialNumber = kBase;
  info.modelId = 1;
  info.baseCalibration.assign(14, 0.0);
  return info;
}

// Stands in for the pose solver: answers with the scripted entries in turn and keeps what it
// was given.
struct ScriptedSolver {
  StaticPoseSolve Solve() {
    return [this](const CSensorModel&, const BaseStationInfo& base, double tolerance,
                  const std::vector<OpticalSample>& samples, PoseSummaryEntry* entry) {
      calls.push_back({base.serialNumber, tolerance, samples});
      if (!answers.empty()) {
        *entry = answers.front();
        answers.erase(answers.begin());
      }
    };
  }
  struct Call {
    uint32_t base;
    double tolerance;
    std::vector<OpticalSample> samples;
  };
  std::vector<Call> calls;
  std::vector<PoseSummaryEntry> answers;
};

PoseSummaryEntry Answer(int32_t status, double error) {
  PoseSummaryEntry entry;
  entry.status = status;
  entry.error = error;
  entry.pose.qz = 0.6;
  entry.pose.qw = 0.8;
  entry.pose.tx = 0.1;
  entry.pose.ty = -0.2;
  entry.pose.tz = -1.5;
  return entry;
}

DeviceConfig SensorConfig(int sensors) {
  DeviceConfig config;
  for (int i = 0; i < sensors; ++i) {
    config.photonarch_config.channelMap.push_back(i);
    config.photonarch_config.modelPoints.push_back(
        {0.03f * (i % 3), 0.03f * (i / 3), 0.01f * (i % 2)});
    config.photonarch_config.modelNormals.push_back({0.0f, 0.0f, 1.0f});
  }
  return config;
}

class StaticPoseTest : public ::testing::Test {
 protected:
  explicit StaticPoseTest(bool scripted_solver = true)
      : console_(Options(scripted_solver)), peer_(&console_) {
    peer_.InstallSource(std::make_unique<ScriptedSource>(
        "test source", std::make_shared<ScriptedSourceLog>(), script_));
    CapturedStdout quiet;
    console_.InstallPoseModel(SensorConfig(kSensors));
    peer_.Set(Switches::On({&Switches::pose}));
  }
  ConsoleOptions Options(bool scripted_solver) {
    ConsoleOptions options;
    options.settle = WaitForOpenAttempts;
    if (scripted_solver) options.poseSolve = solver_.Solve();
    return options;
  }

  void Pass() {
    CapturedStdout quiet;
    peer_.WorkerPass();
  }
  void GiveBaseRecord() {
    script_->Bdx(BaseRecord(), BaseDynamicState());
    Pass();
  }
  void GiveSweeps(int from, int to) {
    for (int index = from; index < to; ++index) {
      script_->Frame(Sweep(index));
      Pass();
    }
  }
  std::string Saved() { return peer_.SavedText("static_pose"); }

  ScriptedSolver solver_;
  std::shared_ptr<SourceScript> script_ = std::make_shared<SourceScript>();
  CPhotonarchConsole console_;
  PhotonarchConsoleTestPeer peer_;
};

TEST_F(StaticPoseTest, NothingBeforeTheBaseStationsDataArrived) {
  GiveSweeps(0, 6);
  EXPECT_EQ(peer_.HistoryFrames(kBase), 0u);
  EXPECT_TRUE(solver_.calls.empty());
  EXPECT_EQ(peer_.PoseResults(kBase), 0u);
}

TEST_F(StaticPoseTest, TheFourthSweepGivesTheFirstPoseFromTheLaterSamples) {
  GiveBaseRecord();
  GiveSweeps(0, 3);
  EXPECT_EQ(peer_.HistoryFrames(kBase), 3u);
  EXPECT_TRUE(solver_.calls.empty());
  EXPECT_EQ(peer_.PoseResults(kBase), 0u);

  GiveSweeps(3, 4);
  ASSERT_EQ(solver_.calls.size(), 1u);
  const ScriptedSolver::Call& call = solver_.calls[0];
  EXPECT_EQ(call.base, kBase);
  EXPECT_EQ(call.tolerance, 0.002);
  // Sweep 3 (axis 1) is the newest; the query falls on sweep 2's sync. The later set is taken
  // where the earliest hit after it starts: sensor 0 of sweep 2.
  ASSERT_EQ(call.samples.size(), 2u * kSensors);
  const double later = kFirstSync + 2 * kSweep + kHitOffset;
  for (int k = 0; k < 2 * kSensors; ++k) {
    const OpticalSample& sample = call.samples[k];
    EXPECT_EQ(sample.id, k / 2);
    EXPECT_EQ(sample.axis, k % 2);
    EXPECT_EQ(sample.time + sample.width / 2, later);
  }
  // Failed or not, every solve goes to the summary.
  EXPECT_EQ(peer_.PoseResults(kBase), 1u);
  GiveSweeps(4, 6);
  EXPECT_EQ(solver_.calls.size(), 3u);
  EXPECT_EQ(peer_.PoseResults(kBase), 3u);
}

TEST_F(StaticPoseTest, OnlyStrongPosesAreRecorded) {
  peer_.Set(Switches::On({&Switches::pose, &Switches::record, &Switches::sync}));
  solver_.answers = {Answer(kPoseSolved, 2e-4), Answer(kPoseSolved, 1.8e-4),
                     Answer(kPoseNotConverged, 1e-5), Answer(kPoseTooFewSamples, 0)};
  GiveBaseRecord();
  GiveSweeps(0, 7);
  ASSERT_EQ(solver_.calls.size(), 4u);
  // Sweep 4's solve, timed where sweep 3's first hit starts; the syncs set the origin.
  const std::string saved = Saved();
  EXPECT_NE(saved.find("pose 1234ABCD 0.025390625 0.1 -0.2 -1.5 0.8 0 0 0.6\n"), std::string::npos)
      << saved;
  EXPECT_EQ(ConsoleSession::Count(saved, "pose "), 1);

  peer_.Set(Switches::On({&Switches::pose, &Switches::dump}));
  script_->SetHostTime(5.0);
  Pass();
  script_->SetHostTime(6.5);
  CapturedStdout captured;
  peer_.WorkerPass();
  EXPECT_NE(captured.Text().find("    1234ABCD 1/1/1 (strong/weak/failed poses) dist="),
            std::string::npos)
      << captured.Text();
}

TEST_F(StaticPoseTest, SweepsThatAreNotSteadyAreIgnored) {
  GiveBaseRecord();
  for (int index = 0; index < 6; ++index) {
    OpticalFrame frame = Sweep(index);
    if (index % 2 == 0) {
      frame.high_frame_jitter = true;
    } else {
      frame.right_sync_is_real_as_it_gets = false;
    }
    script_->Frame(frame);
    Pass();
  }
  EXPECT_EQ(peer_.HistoryFrames(kBase), 0u);
  EXPECT_TRUE(solver_.calls.empty());
}

TEST_F(StaticPoseTest, TheSolverSeesOnlySensorsOfTheCurrentModel) {
  GiveBaseRecord();
  GiveSweeps(0, 4);
  {
    CapturedStdout quiet;
    console_.InstallPoseModel(SensorConfig(4));  // sensors 4 and 5 are gone
  }
  GiveSweeps(4, 5);
  ASSERT_EQ(solver_.calls.size(), 2u);
  for (const OpticalSample& sample : solver_.calls[1].samples) EXPECT_LT(sample.id, 4);
  EXPECT_EQ(solver_.calls[1].samples.size(), 8u);
}

// With the library's solver: a history from a replaced model must not reach it (it rejects
// sensors its model lacks by throwing, which would end the worker).
class StaticPoseLibrarySolverTest : public StaticPoseTest {
 protected:
  StaticPoseLibrarySolverTest() : StaticPoseTest(false) {}
};

TEST_F(StaticPoseLibrarySolverTest, AReplacedModelLeavesTheWorkerRunning) {
  GiveBaseRecord();
  GiveSweeps(0, 4);
  {
    CapturedStdout quiet;
    console_.InstallPoseModel(SensorConfig(5));
  }
  GiveSweeps(4, 6);
  EXPECT_EQ(peer_.PoseResults(kBase), 3u);
}

}  // namespace static_pose_test
}  // namespace corvan
