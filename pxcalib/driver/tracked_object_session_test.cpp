/*
 * Tests the tracked-object session against a fake source. The fixture calls ResetProgramState
 * before and after each test, so within one test, program-wide state such as the extra-base
 * warning flag carries over from one session to the next. Make builds a session whose factory
 * records the name, mode and options it was given. It keeps a raw pointer to the newest fake in
 * source_ and turns checkErrors off. Console output is captured with RunCapturingStdout and
 * compared as exact strings.
 */
#include "pxcalib/driver/tracked_object_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pxcalib/driver/program_state.h"
#include "testing/support/captured_run.h"
#include "testing/support/fake_photonarch_source.h"

namespace corvan {
namespace tracked_object_session_test {

constexpr uint32_t kBase = 0x1234ABCD;
constexpr uint32_t kOtherBase = 0x0BEEF001;

DeviceConfig TrackerConfig() {
  DeviceConfig config;
  config.device_serial_number = "PX-1001";
  return config;
}

BaseStationInfo Base(uint32_t serial, double value = 0.25) {
  BaseStationInfo info;
  info.valid = true;
  info.serialNumber = serial;
  info.modelId = 1;
  info.baseCalibration.assign(BaseStationInfo::kValueCount, value);
  return info;
}

OpticalFrame Frame(uint32_t serial, double time) {
  OpticalFrame frame;
  frame.serial_number = serial;
  frame.left_sync_time = time;
  return frame;
}

// A tracked object on a fake source; the fake stays reachable through source_.
class TrackedObjectTest : public testing::Test {
 protected:
  TrackedObjectTest() { ResetProgramState(); }
  ~TrackedObjectTest() override { ResetProgramState(); }

  std::unique_ptr<CTrackedObjectSession> Make(const std::string& mode = "auto") {
    auto session = std::make_unique<CTrackedObjectSession>(
        TrackerConfig(), mode,
        [this](const std::string& name, const std::string& m, DisambiguationOptions* options) {
          name_ = name;
          mode_ = m;
          options_ = *options;
          auto fake = std::make_unique<FakePhotonarchSource>();
          source_ = fake.get();
          return std::unique_ptr<IPhotonarchSource>(std::move(fake));
        });
    session->checkErrors = false;
    return session;
  }

  FakePhotonarchSource* source_ = nullptr;
  std::string name_;
  std::string mode_;
  DisambiguationOptions options_;
};

TEST_F(TrackedObjectTest, SourceIsMadeForTheDeviceWithTheCaptureOptions) {
  auto session = Make("tdm+right");
  EXPECT_EQ(name_, "PX-1001");
  EXPECT_EQ(mode_, "tdm+right");
  EXPECT_TRUE(options_.rightSync);
  EXPECT_EQ(options_.queueCapacity, 240);
  // Poll drops frames of unidentified bases itself; they show that a base's sync is heard.
  EXPECT_TRUE(options_.emitUnidentified);

  PreloadedBaseConfig = Base(kBase);
  Make();
  EXPECT_TRUE(options_.emitUnidentified);  // frames of the preloaded base carry serial 0
}

TEST_F(TrackedObjectTest, PollHandsOutTenFramesOfIdentifiedBasesInOrder) {
  auto session = Make();
  ASSERT_TRUE(session->Start());
  // Frames with i = 0, 3, 6, ... carry serial 0. The first poll pops i = 0 to 14 and hands out the
  // ten identified frames. The second poll pops the remaining 15, five of them unidentified, and
  // again hands out 10. The third poll finds nothing.
  for (int i = 0; i < 30; ++i) source_->frames.push_back(Frame(i % 3 == 0 ? 0 : kBase, i));
  std::vector<OpticalFrame> frames;
  session->Poll(&frames, nullptr, nullptr, nullptr);
  ASSERT_EQ(frames.size(), 10u);
  // Serial-0 frames (every third) are dropped and not counted: 15 popped for 10 handed out.
  std::vector<double> times;
  for (const OpticalFrame& f : frames) times.push_back(f.left_sync_time);
  EXPECT_EQ(times, (std::vector<double>{1, 2, 4, 5, 7, 8, 10, 11, 13, 14}));
  EXPECT_EQ(source_->frames.size(), 15u);

  // The list is cleared first; the rest comes on later polls.
  session->Poll(&frames, nullptr, nullptr, nullptr);
  EXPECT_EQ(frames.size(), 10u);
  session->Poll(&frames, nullptr, nullptr, nullptr);
  EXPECT_TRUE(frames.empty());
}

TEST_F(TrackedObjectTest, EventsPrintTheirMessage) {
  struct Case {
    int code;
    const char* printed;
  };
  const Case cases[] = {
      {1, " PX-1001: UsbDeviceFailed\n"},
      {2, " PX-1001: FirmwareVersionOutOfDate\n"},
      {3, " PX-1001: QuillonFifoOverflow\n"},
      {5, " PX-1001: Unexpected error 5?\n"},
      {11, ""},  // silent
  };
  for (const Case& c : cases) {
    auto session = Make();
    session->Start();
    source_->events.push_back({1.0, c.code, 0});
    bool hadEvent = false;
    // hadBdx starts true to show that Poll resets it even when no record arrives.
    bool hadBdx = true;
    const CapturedRun run = RunCapturingStdout([&] {
      session->Poll(nullptr, nullptr, &hadEvent, &hadBdx);
      return 0;
    });
    EXPECT_EQ(run.printed, c.printed) << c.code;
    EXPECT_TRUE(hadEvent) << c.code;
    EXPECT_FALSE(hadBdx) << c.code;
  }
}

TEST_F(TrackedObjectTest, ErrorEventWithCheckErrorsUnwindsAfterItsMessage) {
  auto session = Make();
  session->checkErrors = true;
  session->Start();
  // Code 11 ahead of the failure shows that the skipped event does not throw. The frame queued
  // afterwards is never popped.
  source_->events.push_back({1.0, 11, 0});  // skipped, no exit
  source_->events.push_back({1.0, 1, 0});
  source_->frames.push_back(Frame(kBase, 1));
  bool thrown = false;
  const CapturedRun run = RunCapturingStdout([&] {
    try {
      session->Poll(nullptr, nullptr, nullptr, nullptr);
    } catch (const DeviceErrorExit&) {
      thrown = true;
    }
    return 0;
  });
  EXPECT_TRUE(thrown);
  EXPECT_EQ(run.printed, " PX-1001: UsbDeviceFailed\n");
  EXPECT_EQ(source_->frames.size(), 1u);  // nothing after the error was drained
}

TEST_F(TrackedObjectTest, ImuSamplesGoToTheListOrAreDropped) {
  auto session = Make();
  session->Start();
  source_->imu.resize(3);
  std::vector<ImuSampleRecord> imu;
  session->Poll(nullptr, &imu, nullptr, nullptr);
  EXPECT_EQ(imu.size(), 3u);
  // Two more samples polled with a null list are still drained from the source.
  source_->imu.resize(2);
  session->Poll(nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(source_->imu.empty());
}

TEST_F(TrackedObjectTest, BasesAreKeptOnceAndAnExtraBaseIsReportedOncePerProcess) {
  auto first = Make();
  first->Start();
  // With numBases at 1, the first kBase record is captured and its second record is ignored as a
  // duplicate. The first kOtherBase record prints the extra-base error. The second kOtherBase
  // record is refused silently, because the warning has already been shown.
  source_->bdx = {Base(kBase, 0.25), Base(kBase, 0.5), Base(kOtherBase), Base(kOtherBase)};
  bool hadBdx = false;
  CapturedRun run = RunCapturingStdout([&] {
    first->Poll(nullptr, nullptr, nullptr, &hadBdx);
    return 0;
  });
  EXPECT_TRUE(hadBdx);
  EXPECT_EQ(run.printed,
            " PX-1001: Captured configuration data for basestation 1234ABCD.\n"
            " PX-1001: ERROR:  Configuration data from extra basestation 0BEEF001 detected.\n");
  ASSERT_EQ(first->capturedBases().size(), 1u);
  EXPECT_EQ(first->capturedBases()[0].baseCalibration[0], 0.25);  // the first record stays

  // Another tracked object of the same process meets the extra base silently.
  auto second = Make();
  second->Start();
  source_->bdx = {Base(kBase), Base(kOtherBase)};
  run = RunCapturingStdout([&] {
    second->Poll(nullptr, nullptr, nullptr, nullptr);
    return 0;
  });
  EXPECT_EQ(run.printed, " PX-1001: Captured configuration data for basestation 1234ABCD.\n");

  second->numBases = 2;
  EXPECT_TRUE(second->AddBaseConfig(Base(kOtherBase)));
  EXPECT_EQ(second->capturedBases().size(), 2u);
}

TEST_F(TrackedObjectTest, PreloadedBaseReplacesTheDevicesOwn) {
  // The device's kBase record is dropped. Both frames, one of them unidentified, take the
  // preloaded serial, and the first poll captures the preloaded record. The third poll's frame
  // finds that record already held, so the captured line appears once. frames holds only the third
  // poll's frame, because Poll clears the list.
  PreloadedBaseConfig = Base(kOtherBase, 0.125);
  auto session = Make();
  session->Start();
  source_->bdx = {Base(kBase)};
  source_->frames = {Frame(0, 1), Frame(kBase, 2)};
  std::vector<OpticalFrame> frames;
  bool hadBdx = false;
  CapturedRun run = RunCapturingStdout([&] {
    session->Poll(&frames, nullptr, nullptr, &hadBdx);
    session->Poll(&frames, nullptr, nullptr, &hadBdx);  // nothing left: no base record either
    source_->frames = {Frame(0, 3)};
    session->Poll(&frames, nullptr, nullptr, &hadBdx);
    return 0;
  });
  EXPECT_TRUE(hadBdx);
  EXPECT_EQ(run.printed, " PX-1001: Captured configuration data for basestation 0BEEF001.\n");
  ASSERT_EQ(session->capturedBases().size(), 1u);
  EXPECT_EQ(session->capturedBases()[0].baseCalibration[0], 0.125);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].serial_number, kOtherBase);
}

TEST_F(TrackedObjectTest, DeviceTextIsPrintedAsData) {
  auto session = Make();
  session->Start();
  // The line goes through Print and is never used as a format, so the % sequences come out exactly
  // as written.
  source_->messages.push_back("odd %s%n line 100%\n");
  const CapturedRun run = RunCapturingStdout([&] {
    session->Poll(nullptr, nullptr, nullptr, nullptr);
    return 0;
  });
  EXPECT_EQ(run.printed, " PX-1001: odd %s%n line 100%\n");
}

TEST_F(TrackedObjectTest, StartNeedsASourceThatConnects) {
  CTrackedObjectSession refused(TrackerConfig(), "bogus",
                                [](const std::string&, const std::string&,
                                   DisambiguationOptions*) { return nullptr; });
  // With no source, Start fails, Poll returns after clearing its outputs, and WaitForBaseConfigs
  // returns false at once.
  EXPECT_FALSE(refused.Start());
  refused.Poll(nullptr, nullptr, nullptr, nullptr);  // nothing to poll, no crash
  refused.WaitForBaseConfigs();                      // and nothing to wait for

  auto session = Make();
  source_->open = true;
  EXPECT_TRUE(session->Start());
  EXPECT_EQ(source_->starts, 0);  // already open: not started again

  auto silent = Make();
  // Start checks the connection 100 times, 10 ms apart, so this costs about a second of real time
  // before it returns false. The source was started once.
  source_->connects = false;
  EXPECT_FALSE(silent->Start());
  EXPECT_EQ(source_->starts, 1);
}

TEST_F(TrackedObjectTest, FlushPollsUntilNothingComes) {
  auto session = Make();
  session->Start();
  // The 25 frames drain in passes of 10, 10 and 5, and event 11 counts as an event in the first
  // pass. The final empty pass ends Flush.
  for (int i = 0; i < 25; ++i) source_->frames.push_back(Frame(kBase, i));
  source_->events.push_back({1.0, 11, 0});
  session->Flush();
  EXPECT_TRUE(source_->frames.empty());
  EXPECT_TRUE(source_->events.empty());
}

TEST_F(TrackedObjectTest, WaitForBaseConfigsWaitsForEveryBase) {
  auto session = Make();
  session->numBases = 2;
  session->Start();
  // The records arrive at waits 3 and 6. The loop stops right after the poll that follows wait 6
  // brings the second record, so exactly six waits happen. The printed lines are captured and
  // discarded.
  source_->onWait = [this] {
    if (source_->waits == 3) source_->bdx.push_back(Base(kBase));
    if (source_->waits == 6) source_->bdx.push_back(Base(kOtherBase));
  };
  RunCapturingStdout([&] {
    session->WaitForBaseConfigs();
    return 0;
  });
  EXPECT_EQ(session->capturedBases().size(), 2u);
  EXPECT_EQ(source_->waits, 6);
}

// The wait for base configurations says, after each silence, whether it has heard no base's
// sync yet or waits for a base's calibration record, or, while the device is gone, for the
// device. The fake clock is the count of waits for data: a second each.
TEST_F(TrackedObjectTest, WaitForBaseConfigsSaysWhatItWaitsFor) {
  struct Case {
    const char* name;
    std::string mode;
    int32_t numBases;
    std::function<void(FakePhotonarchSource*)> atWait;
    std::string printed;
  };
  const Case cases[] = {
      {"sync, then a record",
       "auto",
       1,
       [](FakePhotonarchSource* source) {
         // Each waiting line follows five silent fake seconds. The first comes at 5 s, then the
         // device's line at 7 moves the next one to 12. The unidentified frame at 13 gives the 17
         // s line. The kBase frame at 18, from a base not yet held, names that base at 22. The
         // record at 24 ends the wait.
         if (source->waits == 7) source->messages.push_back("SwSyncDetect Start\n");
         if (source->waits == 13) source->frames.push_back(Frame(0, 13));  // not identified
         if (source->waits == 18) source->frames.push_back(Frame(kBase, 18));
         if (source->waits == 24) source->bdx.push_back(Base(kBase));
       },
       " PX-1001: Waiting for base station sync (5 s)... check that a base station is on and "
       "faces the device.\n"
       // The device's own line postpones the next waiting line by a whole interval.
       " PX-1001: SwSyncDetect Start\n"
       " PX-1001: Waiting for base station sync (12 s)... check that a base station is on and "
       "faces the device.\n"
       " PX-1001: Waiting for the calibration record of a base station whose sync is heard "
       "(17 s)... keep the device facing it.\n"
       " PX-1001: Waiting for the calibration record of base station 1234ABCD (22 s)... keep "
       "the device facing it.\n"
       " PX-1001: Captured configuration data for basestation 1234ABCD.\n"},
      {"a chosen mode, the second of two bases",
       "synconbeam",
       2,
       [](FakePhotonarchSource* source) {
         // The record at wait 1 prints the captured line, so the first waiting line comes at 6 s
         // rather than 5. That line shows 1 of 2 and adds the hint, because the mode is not auto.
         // Frames of the held kBase never name a heard base.
         if (source->waits == 1) source->bdx.push_back(Base(kBase));
         // Frames of a base already held do not show the missing one's sync.
         if (source->waits > 1) source->frames.push_back(Frame(kBase, source->waits));
         if (source->waits == 8) source->bdx.push_back(Base(kOtherBase));
       },
       " PX-1001: Captured configuration data for basestation 1234ABCD.\n"
       " PX-1001: Waiting for base station sync (6 s, 1 of 2 bases captured)... check that a "
       "base station is on and faces the device, and that \"/usedisambiguation synconbeam\" "
       "suits its kind.\n"
       " PX-1001: Captured configuration data for basestation 0BEEF001.\n"},
      {"the automatic mode, with an option",
       "AUTO+right",
       1,
       [](FakePhotonarchSource* source) {
         // Cutting "AUTO+right" at the sign gives "AUTO", which equals auto ignoring case, so no
         // hint is added.
         if (source->waits == 6) source->bdx.push_back(Base(kBase));
       },
       " PX-1001: Waiting for base station sync (5 s)... check that a base station is on and "
       "faces the device.\n"
       " PX-1001: Captured configuration data for basestation 1234ABCD.\n"},
      {"the device leaves while a sync is heard, and comes back",
       "auto",
       1,
       [](FakePhotonarchSource* source) {
         // The unidentified frame at 2 would produce the heard-sync line, but the failure event at
         // 3 prints its message and clears that flag. While the device is not connected, its line
         // replaces the others at 5 and 10. At 15 the source is connected again, the flag clears,
         // and the plain sync line is printed.
         if (source->waits == 2) source->frames.push_back(Frame(0, 2));
         if (source->waits == 3) {
           source->events.push_back({3.0, 1, 0});
           source->connects = false;
         }
         if (source->waits == 14) source->connects = true;  // opened again, nothing heard yet
         if (source->waits == 20) source->bdx.push_back(Base(kBase));
       },
       " PX-1001: UsbDeviceFailed\n"
       " PX-1001: Waiting for device PX-1001 to be plugged in again (5 s)...\n"
       " PX-1001: Waiting for device PX-1001 to be plugged in again (10 s)...\n"
       " PX-1001: Waiting for base station sync (15 s)... check that a base station is on and "
       "faces the device.\n"
       " PX-1001: Captured configuration data for basestation 1234ABCD.\n"},
      {"no silence long enough",
       "auto",
       1,
       [](FakePhotonarchSource* source) {
         // A device line every four seconds keeps each silence under the five-second interval. So
         // no waiting line is printed before the record at 10.
         if (source->waits % 4 == 0) source->messages.push_back("line\n");
         if (source->waits == 10) source->bdx.push_back(Base(kBase));
       },
       " PX-1001: line\n PX-1001: line\n"
       " PX-1001: Captured configuration data for basestation 1234ABCD.\n"},
  };
  for (const Case& c : cases) {
    auto session = Make(c.mode);
    session->numBases = c.numBases;
    session->Start();
    // Assigning through waits() replaces the session's own reporter in place. The new reporter has
    // a five-second interval on a clock that reads the fake's count of waits.
    session->waits() = WaitReporter(5.0, [this] { return static_cast<double>(source_->waits); });
    source_->onWait = [this, &c] { c.atWait(source_); };
    const CapturedRun run =
        RunCapturingStdout([&] { return session->WaitForBaseConfigs() ? 1 : 0; });
    EXPECT_EQ(run.code, 1) << c.name;
    EXPECT_EQ(run.printed, c.printed) << c.name;
  }
}

}  // namespace tracked_object_session_test
}  // namespace corvan
