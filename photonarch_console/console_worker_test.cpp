// The console's worker on a scripted source: the lines of a pass, what it records and counts,
// the base stations it announces, and the pose summary. Most tests run the passes themselves;
// one runs the worker's own thread.
#include <gtest/gtest.h>

#include <cmath>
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
namespace console_worker_test {

using Switches = PhotonarchConsoleTestPeer::Switches;

// A nonzero serial, so its frames are checked and counted. It prints as 1234ABCD in lines and as
// 1234abcd in records.
constexpr uint32_t kBase = 0x1234ABCD;
constexpr double kWaitSeconds = 20.0;  // generous, for sanitizer builds on a loaded machine
// 1 + 2^-10 s: 48046875 ticks exactly. The other times are binary fractions as well, so that
// every printed digit is exact.
constexpr double kTime = 1.0009765625;
constexpr double kSyncWidth = 0.0001220703125;  // 2^-13 s: 5859.375 ticks
constexpr double kHitWidth = 0.0000152587890625;  // 2^-16 s: 732.421875 ticks

// Every hit has the same width, 2^-16 s, which prints as 732 ticks.
OpticalSample Hit(int32_t id, int32_t axis, double time, double angle) {
  OpticalSample sample;
  sample.id = id;
  sample.axis = axis;
  sample.time = time;
  sample.angle = angle;
  sample.width = kHitWidth;
  return sample;
}

OpticalFrame Frame(uint32_t serial, int32_t axis, double left, std::vector<OpticalSample> hits) {
  OpticalFrame frame;
  frame.serial_number = serial;
  frame.axis = axis;
  frame.left_sync_time = left;
  // The right sync lands 2^-7 s after the left one.
  frame.right_sync_time = left + 0.0078125;
  frame.sync_width = kSyncWidth;
  // The expected width is one hit width short of the real one, so width_delta prints +732.
  frame.expected_sync_width = kSyncWidth - kHitWidth;
  frame.ideal_period = frame.average_period = frame.previous_period = 0.015625;
  frame.bdxBit = 1;
  frame.bdxIndex = 17;
  frame.left_sync_is_real = true;
  // Both syncs are marked real, so a frame passes the worker's frame test and its stats test
  // unless a test clears a flag.
  frame.right_sync_is_real_as_it_gets = true;
  frame.samples = std::move(hits);
  return frame;
}

BaseStationInfo BaseRecord(uint32_t serial) {
  BaseStationInfo info;
  info.valid = true;
  info.serialNumber = serial;
  info.modelId = 2;
  info.bdxVersion = 4;
  // There are fourteen values; kSawBase shows them in this order.
  info.baseCalibration = {0.5,    -0.25,  0.0078125, 1.5,   0.001953125, 0, 0,
                          -0.125, 0.0625, -0.03125,  -1.75, 0.00390625,  0, 0};
  return info;
}

BaseDynamicState Dynamic() {
  BaseDynamicState dynamic;
  dynamic.firmware = 100;
  dynamic.resets = 3;
  dynamic.mode = BaseDynamicState::MODE_A;
  // These values print in kSawBase as mode A and faults +laser0+temp_high.
  dynamic.faults = BaseDynamicState::laser0 | BaseDynamicState::temp_high;
  dynamic.nonce = 7;
  dynamic.gravity[2] = 9.8f;
  return dynamic;
}

// %g shows six digits: 2^-9 prints as 0.00195312.
const char kSawBase[] =
    "saw base 1234ABCD model 2 firmware 100 resets 3 mode A faults +laser0+temp_high bdx 4 "
    "nonce 7 [ 0.5 -0.25 0.0078125 1.5 0.00195312 0 0 -0.125 0.0625 -0.03125 -1.75 "
    "0.00390625 0 0 ] gravity ( 0, 0, 9.8 ) \n";

// A console whose worker passes the test runs, on a source that gives what `script` holds.
class ConsoleWorkerTest : public ::testing::Test {
 protected:
  ConsoleWorkerTest() : console_(Options()), peer_(&console_) {
    // The source is installed directly, with no "dis" command, so no worker thread runs and each
    // pass happens only when the test calls one.
    peer_.InstallSource(std::make_unique<ScriptedSource>(
        "test source", std::make_shared<ScriptedSourceLog>(), script_));
  }
  static ConsoleOptions Options() {
    // No source factory is set, so the console's only source is the one the constructor installs.
    ConsoleOptions options;
    options.settle = WaitForOpenAttempts;
    return options;
  }

  // What `passes` passes print.
  std::string Passes(int passes = 1) {
    // Output is captured only around the passes, so each result is exactly what those passes
    // printed.
    CapturedStdout captured;
    for (int i = 0; i < passes; ++i) peer_.WorkerPass();
    return captured.Text();
  }
  std::string Saved() { return peer_.SavedText("console_worker"); }

  // The test keeps a share of the script, so anything added to it after construction reaches the
  // next passes.
  std::shared_ptr<SourceScript> script_ = std::make_shared<SourceScript>();
  CPhotonarchConsole console_;
  PhotonarchConsoleTestPeer peer_;
};

TEST_F(ConsoleWorkerTest, EachBaseStationIsAnnouncedOnceUntilClear) {
  script_->Bdx(BaseRecord(kBase), Dynamic());
  script_->Bdx(BaseRecord(kBase), Dynamic());
  // Both records are queued, but each pass takes one. The second pass finds the base already
  // announced and prints nothing.
  EXPECT_EQ(Passes(), kSawBase);  // one record per pass
  EXPECT_EQ(Passes(), "");
  {
    CapturedStdout quiet;
    // Clearing drops the stats entries, so the same base is announced again.
    peer_.Command("clear");
  }
  script_->Bdx(BaseRecord(kBase), Dynamic());
  EXPECT_EQ(Passes(), kSawBase);

  // A record without a serial is announced, as base 0, but is no base to solve poses with.
  BaseStationInfo unnamed = BaseRecord(0);
  // An empty calibration prints as [ ], and the default dynamic state prints as mode ? and faults
  // none.
  unnamed.baseCalibration.clear();
  script_->Bdx(unnamed, BaseDynamicState());
  EXPECT_EQ(Passes(), "saw base 00000000 model 2 firmware 0 resets 0 mode ? faults none bdx 4 "
                      "nonce 0 [ ] gravity ( 0, 0, 0 ) \n");
}

TEST_F(ConsoleWorkerTest, FrameLinesMarkTheSamplesTheFilterDrops) {
  peer_.Set(Switches::On({&Switches::dump, &Switches::sync, &Switches::sample}));
  // Left sync: 48046875 ticks prints as l=46875, and r is 48046875 plus 5859.375, giving 52734.
  // The first hit at kTime plus 2^-8 s is 48234375 ticks, so it prints as 34375. The expected text
  // has the filter keep only id 3.
  script_->Frame(Frame(kBase, 0, kTime,
                       {Hit(3, 0, kTime + 0.00390625, 0.5), Hit(5, 0, kTime + 0.0078125, 0.25),
                        Hit(5, 0, kTime + 0.015625, 0.25), Hit(40, 0, kTime + 0.03125, -0.5)}));
  // This frame waits for the next pass, since a pass takes one frame.
  script_->Frame(Frame(0, 1, kTime + 0.0078125, {}));
  EXPECT_EQ(Passes(),
            "0.00000000 l=46875 r=52734 \tsync 1234ABCD:0 width=5859 width_delta=+732 bdxBit=1 "
            "bdxIndex=17\n"
            "0.00390625 l=34375 r=35107 \tsample=03 width= 732 angle=28.6479 \n"
            "0.00781250 l=21875 r=22607 \tsample=05 width= 732 angle=14.3239  (DROPPED)\n"
            "0.01562500 l=96875 r=97607 \tsample=05 width= 732 angle=14.3239  (DROPPED)\n"
            "0.03125000 l=46875 r=47607 \tsample=40 width= 732 angle=-28.6479  (DROPPED)\n");
  // At most one frame a pass; a base not identified shows as 0.
  EXPECT_EQ(Passes(),
            "0.00781250 l=21875 r=27734 \tsync 00000000:1 width=5859 width_delta=+732 bdxBit=1 "
            "bdxIndex=17\n");
  // A frame that does not begin at a real sync is dropped whole.
  OpticalFrame unreal = Frame(kBase, 0, kTime + 0.015625, {Hit(3, 0, kTime + 0.02, 0.5)});
  unreal.left_sync_is_real = false;
  script_->Frame(unreal);
  EXPECT_EQ(Passes(), "");
  // The unreal frame was still popped, so none is left waiting.
  EXPECT_EQ(script_->FramesLeft(), 0u);
}

TEST_F(ConsoleWorkerTest, DroppedSamplesAreStillRecordedAndCounted) {
  // Announcing the base first creates its stats entry; without it nothing would be counted.
  script_->Bdx(BaseRecord(kBase), Dynamic());
  Passes();
  peer_.Set(Switches::On({&Switches::record}));
  script_->Frame(Frame(kBase, 0, kTime,
                       {Hit(3, 0, kTime + 0.00390625, 0.5), Hit(5, 0, kTime + 0.0078125, 0.25),
                        Hit(5, 0, kTime + 0.015625, 0.75), Hit(40, 0, kTime + 0.03125, -0.5)}));
  // Neither dump nor sync nor sample is on, so the frame prints nothing.
  EXPECT_EQ(Passes(), "");
  // The solver is off, so both the sync and all samples are recorded, dropped ones included. Times
  // are relative to the first sync, which records as 0.
  EXPECT_EQ(Saved(),
            "sync 1234abcd 0 0\n"
            "sample 3 0.00390625 1.52587890625e-05\n"
            "sample 5 0.0078125 1.52587890625e-05\n"
            "sample 5 0.015625 1.52587890625e-05\n"
            "sample 40 0.03125 1.52587890625e-05\n");
  const BasestationStats_s stats = peer_.BaseStats(kBase);
  EXPECT_EQ(stats.cells[0][3].hits, 1u);
  EXPECT_EQ(stats.cells[0][5].hits, 2u);
  // The two id 5 hits have angles 0.25 and 0.75: their sum is 1.0 and the sum of squares is 0.0625
  // plus 0.5625, which is 0.625.
  EXPECT_EQ(stats.cells[0][5].sum, 1.0);
  EXPECT_EQ(stats.cells[0][5].sumSq, 0.625);
  uint32_t all = 0;
  for (const auto& axis : stats.cells) {
    for (const SensorAngleStats& cell : axis) all += cell.hits;
  }
  EXPECT_EQ(all, 3u);  // id 40 has no cell

  // Only frames whose closing sync is real and whose timing is steady count.
  OpticalFrame jittery = Frame(kBase, 1, kTime + 0.1, {Hit(3, 1, kTime + 0.11, 0.5)});
  jittery.high_frame_jitter = true;
  OpticalFrame open = Frame(kBase, 1, kTime + 0.2, {Hit(3, 1, kTime + 0.21, 0.5)});
  open.right_sync_is_real_as_it_gets = false;
  script_->Frame(jittery);
  script_->Frame(open);
  // There are two frames and one frame per pass, so two passes.
  Passes(2);
  EXPECT_EQ(peer_.BaseStats(kBase).cells[1][3].hits, 0u);
}

TEST_F(ConsoleWorkerTest, AnEarliestSampleThatGoesBackInTimeIsReported) {
  // The earliest sample of this frame is its second hit, kTime+2^-8 = 1.0048828125, which %g
  // prints as 1.00488.
  script_->Frame(Frame(kBase, 0, kTime, {Hit(5, 0, kTime + 0.0078125, 0.25),
                                         Hit(3, 0, kTime + 0.00390625, 0.5)}));
  // An earliest time of 1.0029296875, printed 1.00293, is lower than the stored one, so this frame
  // warns.
  script_->Frame(Frame(kBase, 1, kTime + 0.0078125, {Hit(3, 1, kTime + 0.001953125, 0.5)}));
  // This frame's earliest time is higher than the stored one, so it prints no warning.
  script_->Frame(Frame(kBase, 0, kTime + 0.015625, {Hit(3, 0, kTime + 0.016, 0.5)}));
  script_->Frame(Frame(0, 0, kTime, {Hit(3, 0, kTime - 1, 0.5)}));  // no base, no test
  EXPECT_EQ(Passes(4),
            "WARNING: Base 1234ABCD earliest sample in frame (axis 1) went back from 1.00488 to "
            "1.00293\n");
}

TEST_F(ConsoleWorkerTest, TextLinesAndImuSamplesAreDrainedEveryPass) {
  peer_.Set(Switches::On({&Switches::dump, &Switches::imu}));
  script_->Message("first line\n");
  script_->Message("second line\n");
  for (int i = 0; i < 3; ++i) {
    ImuSampleRecord sample;
    sample.time = kTime + 0.25 * i;
    sample.accel[2] = 9.75f;
    sample.gyro[0] = 0.5f;
    sample.flags = i == 2 ? 1u << 2 : 0;
    // The third sample sets flag bit 2, and the expected line shows its z acceleration as +inf.
    script_->Imu(sample);
  }
  // The samples are 0.25 s apart, which is 12000000 ticks, a whole multiple of 100000, so each
  // line shows the same 046875 column.
  EXPECT_EQ(Passes(),
            "first line\nsecond line\n"
            "0.000000 046875 \tgyro +0.50 +0.00 +0.00 accel +0.00 +0.00 +9.75\n"
            "0.250000 046875 \tgyro +0.50 +0.00 +0.00 accel +0.00 +0.00 +9.75\n"
            "0.500000 046875 \tgyro +0.50 +0.00 +0.00 accel +0.00 +0.00 +inf\n");
  EXPECT_EQ(peer_.imuStats().imuSampleCount, 3);
}

// Turned -0.4 rad about y, 1.3 m from the base.
PoseResult TiltedPose() {
  PoseResult pose;
  // The half angle is -0.2 rad, so the turn is -0.4 rad about y. The distance is
  // sqrt(0.09+0.16+1.44), which is 1.3 m.
  pose.qy = std::sin(-0.2);
  pose.qw = std::cos(-0.2);
  pose.tx = 0.3;
  pose.ty = -0.4;
  pose.tz = -1.2;
  return pose;
}

PoseSummaryEntry Solved(double error, const PoseResult& pose = TiltedPose()) {
  PoseSummaryEntry entry;
  entry.pose = pose;
  entry.error = error;
  entry.status = kPoseSolved;
  return entry;
}

PoseSummaryEntry Unsolved(int32_t status) {
  PoseSummaryEntry entry;
  entry.status = status;
  return entry;
}

TEST_F(ConsoleWorkerTest, TheSummaryCountsPosesOncePerSecondAndShowsTheBest) {
  peer_.Set(Switches::On({&Switches::dump, &Switches::pose}));
  script_->SetHostTime(10.0);
  // This pass only latches 10.0 as the start of the first second.
  EXPECT_EQ(Passes(), "");  // the first second starts
  for (const PoseSummaryEntry& entry :
       {Solved(5e-4), Solved(2e-4), Solved(1e-4, TiltedPose()), Solved(1.8e-4), Unsolved(1),
        Unsolved(kPoseTooFewSamples)}) {
    peer_.AddPoseResult(0xABC, entry);
  }
  peer_.AddPoseResult(kBase, Unsolved(kPoseTooFewSamples));
  peer_.AddPoseResult(kBase, Unsolved(3));
  script_->SetHostTime(10.9);
  // 10.9 is not more than a second after 10.0.
  EXPECT_EQ(Passes(), "");
  script_->SetHostTime(11.5);
  // Six entries give 2/2/1, so per the expected text an entry with kPoseTooFewSamples is not
  // counted as failed. The best error, 1e-4, supplies the pose shown.
  EXPECT_EQ(Passes(),
            "TEST stats\n"
            "    ABC 2/2/1 (strong/weak/failed poses) dist=1.300m pos=0.300,-0.400,-1.200 "
            "angle=0.000,-0.400,0.000 error=1.00000e-04\n"
            "    1234ABCD 0/0/1 (strong/weak/failed poses) \n");
  EXPECT_EQ(peer_.PoseResults(0xABC), 0u);
  EXPECT_EQ(peer_.PoseResults(kBase), 0u);
  script_->SetHostTime(12.0);
  // 12.0 is only half a second after 11.5, so nothing prints.
  EXPECT_EQ(Passes(), "");
}

TEST_F(ConsoleWorkerTest, WithTheMasterSwitchOffNothingPrintsAndResultsWait) {
  peer_.Set(Switches::On({&Switches::sync, &Switches::sample, &Switches::pose}));
  script_->Frame(Frame(kBase, 0, kTime, {Hit(3, 0, kTime + 0.00390625, 0.5)}));
  for (double host_time : {10.0, 12.0, 14.0}) {
    script_->SetHostTime(host_time);
    peer_.AddPoseResult(kBase, Solved(1e-4));
    EXPECT_EQ(Passes(), "");
  }
  // All three results are still held, and the stats string was never read.
  EXPECT_EQ(peer_.PoseResults(kBase), 3u);
  EXPECT_EQ(script_->statsReads, 0);
  // Switched on, the first second starts with the next pass.
  peer_.Set(Switches::On({&Switches::dump, &Switches::pose}));
  // This pass, at host time 14.0, only latches the start of the next second.
  EXPECT_EQ(Passes(), "");
  script_->SetHostTime(15.5);
  // The three results kept while dump was off all appear in this first summary.
  EXPECT_EQ(Passes(), "TEST stats\n    1234ABCD 3/0/0 (strong/weak/failed poses) "
                      "dist=1.300m pos=0.300,-0.400,-1.200 angle=0.000,-0.400,0.000 "
                      "error=1.00000e-04\n");
}

struct RecordedFrameCase {
  const char* name;
  Switches on;
  std::string saved;
};

TEST_F(ConsoleWorkerTest, FramesAreRecordedUnlessThePoseSolverHasThem) {
  const std::string kSync = "sync 1234abcd 1 0\n";
  const std::string kSample = "sample 3 0.00390625 1.52587890625e-05\n";
  const RecordedFrameCase kCases[] = {
      {"solver off", Switches::On({&Switches::record}), kSync + kSample},
      {"solver on", Switches::On({&Switches::record, &Switches::pose}), ""},
      {"solver on, syncs shown", Switches::On({&Switches::sync, &Switches::record, &Switches::pose}), kSync},
      {"solver on, samples shown", Switches::On({&Switches::sample, &Switches::record, &Switches::pose}), kSample},
      {"not recording", Switches::On({&Switches::sync, &Switches::sample}), ""},
  };
  for (const RecordedFrameCase& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      CapturedStdout quiet;
      peer_.Command("clear");
    }
    peer_.Set(c.on);
    // An axis 1 frame records as "sync 1234abcd 1 0".
    script_->Frame(Frame(kBase, 1, kTime, {Hit(3, 1, kTime + 0.00390625, 0.5)}));
    Passes();
    EXPECT_EQ(Saved(), c.saved);
  }
}

// The worker's own thread, started by "dis" on a scripted source.
TEST(ConsoleWorkerThread, RunsPassesUntilTheSourceStops) {
  auto script = std::make_shared<SourceScript>();
  ScriptedSourceFactory sources;
  ConsoleOptions options;
  options.sourceFactory = sources.Factory(script);
  options.settle = WaitForOpenAttempts;
  CPhotonarchConsole console(options);
  PhotonarchConsoleTestPeer peer(&console);
  CapturedStdout captured;
  // The source comes from the factory, and "dis" starts the worker thread on it.
  peer.Command("dis");  // which also clears: the records come after it
  script->Bdx(BaseRecord(kBase), Dynamic());
  script->Message("from the source\n");
  EXPECT_TRUE(WaitUntil(
      [&] { return captured.Text().find(kSawBase) != std::string::npos; }, kWaitSeconds));
  // A second record of the same base must not be announced again, and the count below checks that.
  script->Bdx(BaseRecord(kBase), Dynamic());
  EXPECT_TRUE(WaitUntil([&] { return script->Empty(); }, kWaitSeconds));
  // The second "dis" stops the worker before the output is read.
  peer.Command("dis");
  const std::string out = captured.Text();
  EXPECT_EQ(ConsoleSession::Count(out, "saw base"), 1);
  EXPECT_NE(out.find("from the source\n"), std::string::npos);
}

}  // namespace console_worker_test
}  // namespace corvan
