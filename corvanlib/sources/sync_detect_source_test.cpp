/*
 * Drives CSwSyncDetectSource through its listener methods, mostly with scripted FakeDisambiguator
 * strategies in place of real ones. ScriptedSource overrides NewDisambiguator to record a
 * FakeDisambiguatorState per strategy, and that state is shared between the fake and the test.
 * Each state is guarded by its own mutex: tests write the outputs a strategy should yield into it,
 * and read back what the source fed it. Most tests call the listeners directly on sources named
 * "SDS-NONE", which no device has. The fixtures at the end run over simulated trackers read by the
 * USB polling thread, and check the device's sync-mode byte, sensor types and listener teardown.
 */
#include "corvanlib/sources/sync_detect_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvanlib/config/base_station_info.h"
#include "corvanlib/devices/attached_hid_table.h"
#include "corvanlib/devices/device_connection.h"
#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/optical_thread.h"
#include "corvanlib/devices/report_error_codes.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/platform/host_clock.h"
#include "corvanlib/sync/base_station_db.h"
#include "corvanlib/sync/base_station_db_test_peer.h"
#include "testing/hidsim/hidsim_gtest.h"
#include "testing/hidsim/tracked_device.h"
#include "testing/room/bdx_frame_encoder.h"
#include "testing/room/bdx_payload_builder.h"
#include "testing/support/fake_disambiguator.h"
#include "testing/support/gate.h"
#include "testing/support/message_capture.h"
#include "testing/support/wait_until.h"

namespace corvan {
namespace sync_detect_source_test {

using Lines = std::vector<std::string>;
using State = std::shared_ptr<FakeDisambiguatorState>;

// Upper bound for every polling wait, and the limit under which a wait that should end at once
// must return.
constexpr double kWaitSeconds = 5.0;
// The hit result a scripted strategy returns to say it has just decoded a base configuration; auto
// mode chooses its strategy on it.
constexpr uint32_t kBaseConfigDecoded = kDisambiguatorBaseConfigDecoded;

// The sync-detect source with scripted strategies in place of the real ones.
class ScriptedSource : public CSwSyncDetectSource {
 public:
  // Whatever these options say, the strategies the source makes are handed emitUnidentified on, as
  // the first test checks.
  ScriptedSource(const std::string& name, int32_t mode,
                 const DisambiguationOptions& options = DisambiguationOptions())
      : CSwSyncDetectSource(name, mode, options) {}

  // Every strategy made so far, oldest first.
  std::vector<State> Made() {
    // Returns a copy taken under the lock, so a caller can iterate while another thread may be
    // making strategies through NewDisambiguator.
    std::lock_guard<std::mutex> lock(mutex_);
    return made_;
  }
  // The newest strategy of `mode`; fails the test when there is none.
  State Newest(int32_t mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searches from the back so that, after a Stop and Start, the rebuilt strategy is found rather
    // than the destroyed one of the same mode.
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
      if ((*made)->mode == mode) return *made;
    }
    ADD_FAILURE() << "no strategy of mode " << mode;
    // Returns a detached state so the caller can go on after the recorded failure without a null
    // check.
    return std::make_shared<FakeDisambiguatorState>(mode);
  }
  std::vector<int32_t> MadeModes() {
    std::vector<int32_t> modes;
    for (const State& state : Made()) modes.push_back(state->mode);
    return modes;
  }
  // Later NewDisambiguator calls for this mode return null, as a strategy that cannot be built
  // would; the table's -1 matches no mode and refuses nothing.
  void Refuse(int32_t mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_.insert(mode);
  }
  // Called at the start of every IMU sample's delivery, before the source sees it.
  void BeforeImuSample(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    before_imu_sample_ = std::move(hook);
  }
  // Overridden so the hook runs on whatever thread delivers the sample, including the polling
  // thread, which a test holds here.
  void OnImuSample(double time, double ax, double ay, double az, double gx, double gy, double gz,
                   unsigned flags) override {
    // The hook is copied out and run without mutex_ held, so a hook that blocks does not lock out
    // Made or Newest on the test thread.
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = before_imu_sample_;
    }
    if (hook) hook();
    CSwSyncDetectSource::OnImuSample(time, ax, ay, az, gx, gy, gz, flags);
  }

 protected:
  // The last argument is ignored; every scripted strategy is built the same way.
  IDisambiguator* NewDisambiguator(int32_t mode, const DisambiguationOptions& options,
                                   uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refused_.count(mode) != 0) return nullptr;
    // The state is shared between the fake and the test, and the options are saved so tests can
    // read what the source passed in.
    auto state = std::make_shared<FakeDisambiguatorState>(mode);
    state->options = options;
    made_.push_back(state);
    // The source takes the returned strategy; tests expect its state's destroyed flag to be set
    // once the source lets it go.
    return new FakeDisambiguator(state);
  }

 private:
  std::mutex mutex_;
  std::vector<State> made_;
  std::set<int32_t> refused_;
  std::function<void()> before_imu_sample_;
};

// Pops every pending line in order; also used only to discard start lines before the part under
// test.
Lines TakeLines(IPhotonarchSource* source) {
  Lines lines;
  std::string line;
  while (source->PopMessage(&line)) lines.push_back(line);
  return lines;
}

// Reads the flag under the state's lock, since the source may destroy a strategy on another
// thread.
bool Destroyed(const State& state) {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->destroyed;
}

// The channel goes into unique_base_id; the BDX index and bit are what the source's base
// identification reads, and a serial of 0 leaves the serial for the source to fill in.
OpticalFrame Frame(int32_t channel, uint32_t serial, double time, int32_t bdx_index,
                   int32_t bdx_bit) {
  OpticalFrame frame;
  frame.unique_base_id = channel;
  frame.serial_number = serial;
  frame.left_sync_time = time;
  frame.sync_width = 1e-4;
  frame.bdxIndex = bdx_index;
  frame.bdxBit = bdx_bit;
  return frame;
}

const char kStartTdm[] = "SwSyncDetect Start, primary: tdm, alt: none.  SensorType 257\n";
const char kStartAuto[] = "SwSyncDetect Start, primary: tdm, alt: framer.  SensorType 257\n";
const char kRestartAuto[] = "SwSyncDetect Restart, primary: tdm, alt: framer.  SensorType 257\n";
// Over a name with no device, each start or restart line is followed by this warning, as the
// tables below expect.
const char kTypeUnknown[] = "Warning: TDM sensorType NotYetAvailable\n";

// Sources over names that no device has: the test drives the listeners itself.
TEST(SyncDetectSource, StartMakesTheStrategiesOfTheAskedMode) {
  // `refused` names a mode that NewDisambiguator refuses; `made` lists the modes created by one
  // Start, oldest first.
  struct Case {
    int32_t mode;
    int32_t refused;
    std::vector<int32_t> made;
    Lines lines;
    const char* display_name;
  };
  // Auto makes TDM and then the framer, and names them as primary and alternate. With TDM refused,
  // the primary is "none" and nothing is made, but the display name still follows the asked mode.
  const Case kCases[] = {
      {kDisambiguationTdm, -1, {0}, {kStartTdm, kTypeUnknown}, "tdm disambiguator (right sync)"},
      {kDisambiguationFramer,
       -1,
       {1},
       {"SwSyncDetect Start, primary: framer, alt: none.  SensorType 257\n", kTypeUnknown},
       "framer disambiguator (right sync)"},
      {kDisambiguationSyncOnBeam,
       -1,
       {2},
       {"SwSyncDetect Start, primary: synconbeam, alt: none.  SensorType 257\n", kTypeUnknown},
       "synconbeam disambiguator (right sync)"},
      {kDisambiguationAuto,
       -1,
       {0, 1},
       {kStartAuto, kTypeUnknown},
       "auto disambiguator (right sync)"},
      {kDisambiguationTdm,
       0,
       {},
       {"SwSyncDetect Start, primary: none, alt: none.  SensorType 257\n", kTypeUnknown},
       "tdm disambiguator (right sync)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    ScriptedSource source("SDS-NONE", c.mode);
    source.Refuse(c.refused);
    EXPECT_TRUE(source.Made().empty());  // nothing before Start
    source.Start();
    EXPECT_EQ(source.MadeModes(), c.made);
    EXPECT_EQ(TakeLines(&source), c.lines);
    EXPECT_EQ(source.GetDisplayName(), c.display_name);
    // Each strategy gets emitUnidentified on, although the options given to the source left it
    // off.
    for (const State& state : source.Made()) EXPECT_TRUE(state->options.emitUnidentified);
    // Stop destroys them; a new start makes new ones.
    source.Stop();
    for (const State& state : source.Made()) EXPECT_TRUE(Destroyed(state));
    source.Start();
    // made_ keeps the strategies destroyed by Stop, so one restart doubles the count; the refused
    // case stays at zero.
    EXPECT_EQ(source.Made().size(), 2 * c.made.size());
    // A Start after Stop prints "Start", not "Restart", and the same lines as the first.
    EXPECT_EQ(TakeLines(&source), c.lines);
  }
}

TEST(SyncDetectSource, AutoModeKeepsTheStrategyThatFitsTheFirstBase) {
  // Model id 0 is a two-rotor base, 7 a single-rotor one.
  struct Case {
    const char* name;
    int32_t reporter;
    uint8_t model_id;
    int32_t kept;
    Lines lines;
    const char* display_name;
  };
  // A one-rotor base keeps the framer only when the framer reported it. A TDM report keeps TDM
  // either way, and so does a two-rotor base whichever strategy reported it.
  const Case kCases[] = {
      {"framer first, two rotors",
       kDisambiguationFramer,
       0,
       kDisambiguationTdm,
       {"framer disambiguator provided base configuration. Rotor count: 2\n",
        "SwSyncDetect selected tdm\n"},
       "auto disambiguator (selected tdm) (right sync)"},
      {"framer first, one rotor",
       kDisambiguationFramer,
       7,
       kDisambiguationFramer,
       {"framer disambiguator provided base configuration. Rotor count: 1\n",
        "SwSyncDetect selected framer\n"},
       "auto disambiguator (selected framer) (right sync)"},
      {"tdm first, two rotors",
       kDisambiguationTdm,
       0,
       kDisambiguationTdm,
       {"tdm disambiguator provided base configuration. Rotor count: 2\n",
        "SwSyncDetect selected tdm\n"},
       "auto disambiguator (selected tdm) (right sync)"},
      {"tdm first, one rotor",
       kDisambiguationTdm,
       7,
       kDisambiguationTdm,
       {"tdm disambiguator provided base configuration. Rotor count: 1\n",
        "SwSyncDetect selected tdm\n"},
       "auto disambiguator (selected tdm) (right sync)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source("SDS-NONE", kDisambiguationAuto);
    source.Start();
    TakeLines(&source);
    // Makes the reporter's next hit return the decoded-configuration result, with the model id
    // that decides the rotor count.
    const State reporter = source.Newest(c.reporter);
    {
      std::lock_guard<std::mutex> lock(reporter->mutex);
      reporter->hasConfig = true;
      reporter->config.modelId = c.model_id;
      reporter->hitResult = kBaseConfigDecoded;
    }
    // One hit reaches both strategies; the reporter's result triggers the choice within this call.
    source.OnOpticalSample(4, 1.0, 1e-5);
    EXPECT_EQ(TakeLines(&source), c.lines);
    EXPECT_EQ(source.GetDisplayName(), c.display_name);
    const State tdm = source.Newest(kDisambiguationTdm);
    const State framer = source.Newest(kDisambiguationFramer);
    // The strategy not chosen is destroyed by this point, and the chosen one lives on.
    EXPECT_EQ(Destroyed(tdm), c.kept != kDisambiguationTdm);
    EXPECT_EQ(Destroyed(framer), c.kept != kDisambiguationFramer);
    EXPECT_EQ(source.Made().size(), 2u);  // kept, not made anew
    // The choice is made once: later configurations change nothing.
    source.OnOpticalSample(4, 1.1, 1e-5);
    EXPECT_EQ(TakeLines(&source), Lines());
    // The kept strategy saw each hit once, also when it decoded the first as the alternate.
    const State kept = c.kept == kDisambiguationTdm ? tdm : framer;
    std::lock_guard<std::mutex> lock(kept->mutex);
    // Exact hit times show the first hit was not replayed into the kept strategy after the choice.
    EXPECT_EQ(kept->hitTimes, (std::vector<double>{1.0, 1.1}));
  }
}

TEST(SyncDetectSource, AHighDemodRateSwitchesAutoModeToSyncOnBeam) {
  const double s = 10.0;
  struct Step {
    double offset;
    int count;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Lines lines;
  };
  const Lines kSwitched = {"Saw demod rate 417/s, enabling Sync on Beam\n",
                           "SwSyncDetect selected synconbeam\n"};
  // 25 pulses from 10.0 s, closed by a call 60 ms later, give the reported 25 / 0.06 ≈ 417/s. 23
  // pulses give about 383/s and no switch. A call 100 ms later, or one earlier than the window
  // start, begins a new count instead of closing it.
  const Case kCases[] = {
      {"25 pulses, then a call at 60 ms", {{0.0, 25}, {0.06, 1}}, kSwitched},
      {"23 pulses are not enough", {{0.0, 23}, {0.06, 1}}, {}},
      {"a call at 100 ms starts a new window", {{0.0, 25}, {0.1, 1}}, {}},
      {"a call at 50 ms adds to the window", {{0.0, 20}, {0.05, 5}, {0.06, 1}}, kSwitched},
      {"an earlier call starts a new window", {{0.0, 25}, {-0.01, 1}, {0.06, 1}}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source("SDS-NONE", kDisambiguationAuto);
    source.Start();
    TakeLines(&source);
    // Offsets are taken from 10 s, so the first step opens the window at 10.0 s.
    for (const Step& step : c.steps) source.OnDemodPulses(s + step.offset, step.count);
    EXPECT_EQ(TakeLines(&source), c.lines);
    const bool switched = !c.lines.empty();
    // Switching makes a third strategy, sync-on-beam (mode 2), after TDM and the framer, and
    // destroys none of the made list's entries from it.
    const std::vector<int32_t> modes =
        switched ? std::vector<int32_t>{0, 1, 2} : std::vector<int32_t>{0, 1};
    EXPECT_EQ(source.MadeModes(), modes);
    if (!switched) continue;
    EXPECT_EQ(source.GetDisplayName(), "auto disambiguator (selected synconbeam) (right sync)");
    // Once on sync-on-beam, demodulated pulses are not counted any more.
    source.OnDemodPulses(s + 0.2, 1000);
    source.OnDemodPulses(s + 0.26, 1);
    EXPECT_EQ(TakeLines(&source), Lines());
  }
}

TEST(SyncDetectSource, SyncOnBeamFallsBackWhenItsChannelSyncsStop) {
  struct Case {
    const char* name;
    std::function<void(ScriptedSource*)> after_switch;
    double quiet_until;  // IMU samples up to here keep sync-on-beam
    double restart_at;
  };
  // The switch happens at 10.06 s: the keep-alive deadline is 12.06 s.
  const Case kCases[] = {
      {"nothing after the switch", [](ScriptedSource*) {}, 12.0, 12.1},
      {"a channel sync moves the deadline",
       [](ScriptedSource* s) { s->OnChannelSync(3, 1, 0, 11.0); }, 21.9, 22.1},
      // A cleared queue forgets the deadline until the next channel sync sets one.
      {"a clear waits for the next channel sync",
       [](ScriptedSource* s) {
         s->ClearImuQueue();
         // This sample lies past 12.06 s, yet causes no restart: after the clear there is no
         // deadline to pass.
         s->OnImuSample(50.0, 0, 0, 0, 0, 0, 0, 0);
         s->OnChannelSync(3, 1, 0, 60.0);
       },
       70.9, 71.1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source("SDS-NONE", kDisambiguationAuto);
    source.Start();
    source.OnDemodPulses(10.0, 25);
    source.OnDemodPulses(10.06, 1);
    c.after_switch(&source);
    // Discards the demod and selection lines, so only the fallback's output is compared below.
    TakeLines(&source);
    source.OnImuSample(c.quiet_until, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(TakeLines(&source), Lines());
    // Before the deadline the sync-on-beam strategy is still alive.
    EXPECT_FALSE(Destroyed(source.Newest(kDisambiguationSyncOnBeam)));
    source.OnImuSample(c.restart_at, 0, 0, 0, 0, 0, 0, 0);
    // The fallback rebuilds auto mode's pair and prints "Restart" with the same primary and
    // alternate as the first start.
    EXPECT_EQ(TakeLines(&source), (Lines{kRestartAuto, kTypeUnknown}));
    EXPECT_TRUE(Destroyed(source.Newest(kDisambiguationSyncOnBeam)));
    // The rebuilt TDM and framer are new strategies, appended after the three already made.
    EXPECT_EQ(source.MadeModes(), (std::vector<int32_t>{0, 1, 2, 0, 1}));
  }
}

TEST(SyncDetectSource, AskedSyncOnBeamNeitherCountsNorFallsBack) {
  ScriptedSource source("SDS-NONE", kDisambiguationSyncOnBeam);
  source.Start();
  TakeLines(&source);
  // The same pulse counts that switch auto mode at 417/s; here they must change nothing.
  source.OnDemodPulses(1.0, 25);
  source.OnDemodPulses(1.06, 1);
  source.OnChannelSync(2, 0, 0, 1.1);
  // An IMU sample far past any keep-alive deadline causes no restart outside auto mode.
  source.OnImuSample(100.0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(TakeLines(&source), Lines());
  // Only the asked sync-on-beam strategy is ever made.
  EXPECT_EQ(source.MadeModes(), std::vector<int32_t>{2});
  // Neither does the TDM mode: only auto switches.
  ScriptedSource tdm("SDS-NONE", kDisambiguationTdm);
  tdm.Start();
  TakeLines(&tdm);
  tdm.OnDemodPulses(1.0, 25);
  tdm.OnDemodPulses(1.06, 1);
  EXPECT_EQ(TakeLines(&tdm), Lines());
}

TEST(SyncDetectSource, ImuTimeAdvancesTheStrategiesWhileOpticalInputPauses) {
  ScriptedSource source("SDS-NONE", kDisambiguationAuto);
  source.Start();
  auto sample = [&](int ms) { source.OnImuSample(1.0 + ms * 0.001, 0, 0, 0, 0, 0, 0, 0); };
  // IMU samples every 10 ms from 1.000 s to 1.070 s, before any optical input.
  for (int ms = 0; ms <= 70; ms += 10) sample(ms);
  source.OnOpticalSample(1, 1.075, 1e-5);  // optical mark: 1.07
  for (int ms = 80; ms <= 130; ms += 10) sample(ms);
  // The first sample meets the start state (nothing since the start counts as optical); then
  // one flush per 50 ms, none right after optical input, and none that would not reach past
  // the optical mark.
  const std::vector<double> kExpected = {0.99, 1.05, 1.11};
  // In these cases each advance lies 10 ms behind the IMU sample that made it: 0.99 from 1.00,
  // 1.05 from 1.06, 1.11 from 1.12.
  for (int32_t mode : {kDisambiguationTdm, kDisambiguationFramer}) {
    SCOPED_TRACE(mode);
    const State state = source.Newest(mode);
    std::lock_guard<std::mutex> lock(state->mutex);
    ASSERT_EQ(state->advances.size(), kExpected.size());
    for (size_t i = 0; i < kExpected.size(); ++i)
      EXPECT_NEAR(state->advances[i], kExpected[i], 1e-12);
  }
}

TEST(SyncDetectSource, GetTimeIsHeldBackByTheStrategy) {
  constexpr double kNothingTracked = std::numeric_limits<double>::max();
  struct Case {
    double strategy_time;
    double expected;
  };
  // A strategy time no later than the newest IMU time (5.001 s) is returned as it is. A later one,
  // or the nothing-tracked value, gives 4.98 instead.
  const Case kCases[] = {{kNothingTracked, 4.98}, {4.5, 4.5}, {5.0, 5.0}, {5.01, 4.98}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strategy_time);
    ScriptedSource source("SDS-NONE", kDisambiguationTdm);
    source.Start();
    source.OnImuSample(5.0, 0, 0, 0, 0, 0, 0, 0);
    source.OnImuSample(5.001, 0, 0, 0, 0, 0, 0, 0);
    const State state = source.Newest(kDisambiguationTdm);
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->time = c.strategy_time;
    }
    EXPECT_NEAR(source.GetTime(), c.expected, 1e-12);
  }
  ScriptedSource none("SDS-NONE", kDisambiguationTdm);
  none.Refuse(kDisambiguationTdm);
  none.Start();
  none.OnImuSample(5.0, 0, 0, 0, 0, 0, 0, 0);
  // Without any strategy, GetTime returns the newest IMU time unchanged.
  EXPECT_EQ(none.GetTime(), 5.0);
}

TEST(SyncDetectSource, ChannelConflictsWarnOncePerChannel) {
  ScriptedSource source("SDS-NONE", kDisambiguationSyncOnBeam);
  source.Start();
  TakeLines(&source);
  // Channel 3 conflicts twice; only its first conflict warns.
  source.OnError(kErrorChannelConflict, 3, 1.0);
  source.OnError(kErrorChannelConflict, 3, 1.1);
  source.OnError(kErrorChannelConflict, 5, 1.2);
  EXPECT_EQ(TakeLines(&source), (Lines{"WARNING: Saw sync on beam channel conflict on ch 3\n",
                                       "WARNING: Saw sync on beam channel conflict on ch 5\n"}));
  int events = 0;
  SourceEventRecord event;
  while (source.PopEvent(&event)) {
    EXPECT_EQ(event.code, kErrorChannelConflict);
    ++events;
  }
  // Each conflict is still queued as an event: three events for two warnings.
  EXPECT_EQ(events, 3);
  // A device close resets the strategies, and with them the warned channels.
  source.OnError(kErrorDeviceClosed, 0, 2.0);
  source.OnError(kErrorChannelConflict, 3, 2.1);
  EXPECT_EQ(TakeLines(&source), Lines{"WARNING: Saw sync on beam channel conflict on ch 3\n"});
  // The device-closed error reset the sync-on-beam strategy once, and channel 3 warns again
  // afterwards.
  EXPECT_EQ(source.Newest(kDisambiguationSyncOnBeam)->resets, 1);
}

TEST(SyncDetectSource, DrainsItsOwnQueuesBeforeTheStrategys) {
  ScriptedSource source("SDS-NONE", kDisambiguationTdm);
  source.Start();
  const State state = source.Newest(kDisambiguationTdm);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->messages.push_back("strategy line\n");
    SourceEventRecord event;
    event.code = 42;
    state->events.push_back(event);
    BaseStationInfo info;
    info.serialNumber = 0x77u;
    state->bdx.push_back(info);
  }
  // The source's own start lines come out before the line the strategy holds.
  EXPECT_EQ(TakeLines(&source), (Lines{kStartTdm, kTypeUnknown, "strategy line\n"}));
  // Queues an event in the source's own queue while the strategy already holds one with code 42.
  source.OnError(kErrorImuSamplesLost, 1, 3.0);
  SourceEventRecord event;
  ASSERT_TRUE(source.PopEvent(&event));
  EXPECT_EQ(event.code, kErrorImuSamplesLost);
  ASSERT_TRUE(source.PopEvent(&event));
  // The strategy's event comes only after the source's own.
  EXPECT_EQ(event.code, 42);
  EXPECT_FALSE(source.PopEvent(&event));
  BaseStationInfo info;
  BaseDynamicState dynamic;
  // BDX records pass through from the strategy unchanged.
  ASSERT_TRUE(source.PopBdx(&info, &dynamic));
  EXPECT_EQ(info.serialNumber, 0x77u);
  EXPECT_FALSE(source.PopBdx(&info, &dynamic));
  // The form without an argument returns the strategy's text and resets it, so statsResets becomes
  // 1.
  EXPECT_EQ(source.GetStatsString(), "stats");
  EXPECT_EQ(state->statsResets, 1);
  source.Stop();
  // After Stop there is no strategy, so the reads come back empty.
  EXPECT_EQ(source.GetStatsString(), "");
  EXPECT_FALSE(source.PopBdx(&info, &dynamic));
  EXPECT_FALSE(source.PopFrame(nullptr));
}

// The console prints the statistics without touching them ("period") and zeroes them apart
// ("clear"). Runt hits (narrower than 30 ticks) are what the TDM counts without any base.
TEST(SyncDetectSource, StatisticsAreReadWithOrWithoutAReset) {
  // A plain source with the real TDM strategy, so the runt counts below are real.
  CSwSyncDetectSource source("SDS-NONE", kDisambiguationTdm, DisambiguationOptions());
  EXPECT_FALSE(source.ResetStats());  // no strategy before Start
  EXPECT_EQ(source.GetStatsString(false), "");
  source.Start();
  // 10 ticks of a 48 MHz clock, well under the 30-tick runt limit.
  const double runt_width = 10.0 / 48e6;
  // Returns -1 when the text has no " runt=" field, so a missing field fails the comparisons
  // instead of reading as 0.
  const auto runts = [](const std::string& text) {
    const size_t at = text.find(" runt=");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 6);
  };
  // Three runt hits on sensor 4, 1 ms apart.
  for (int i = 0; i < 3; ++i) source.OnOpticalSample(4, 1.0 + i * 1e-3, runt_width);

  const std::string kept = source.GetStatsString(false);
  EXPECT_EQ(runts(kept), 3);
  // A read without reset leaves the text exactly as it was.
  EXPECT_EQ(source.GetStatsString(false), kept);
  // A read with reset still shows the three runts, then zeroes them.
  EXPECT_EQ(runts(source.GetStatsString(true)), 3);
  EXPECT_EQ(runts(source.GetStatsString(false)), 0);

  source.OnOpticalSample(4, 1.01, runt_width);
  EXPECT_EQ(runts(source.GetStatsString(false)), 1);
  EXPECT_TRUE(source.ResetStats());
  EXPECT_EQ(runts(source.GetStatsString(false)), 0);
  // The form without an argument still resets.
  source.OnOpticalSample(4, 1.02, runt_width);
  EXPECT_EQ(runts(source.GetStatsString()), 1);
  EXPECT_EQ(runts(source.GetStatsString(false)), 0);

  source.Stop();
  EXPECT_FALSE(source.ResetStats());
}

TEST(SyncDetectSource, StatisticsReadWhileHitsArriveLoseNoCount) {
  CSwSyncDetectSource source("SDS-NONE", kDisambiguationTdm, DisambiguationOptions());
  source.Start();
  EXPECT_TRUE(source.ResetStats());
  constexpr int kHits = 2000;
  std::atomic<bool> fed{false};
  std::thread feeder([&source, &fed] {
    // 2000 runt hits spread over sensors 0 to 31, 0.1 ms apart.
    for (int i = 0; i < kHits; ++i) source.OnOpticalSample(i % 32, 1.0 + i * 1e-4, 10.0 / 48e6);
    fed = true;
  });
  while (!fed.load()) {
    const std::string text = source.GetStatsString(false);
    // Every read taken while hits arrive must start with a zero total, since runts do not count
    // toward it.
    if (text.rfind("TDM total=0 ", 0) != 0) {
      ADD_FAILURE() << text;
      break;
    }
  }
  feeder.join();
  // After the feeder ends, all 2000 runts are counted: none were lost to the reads in between.
  EXPECT_NE(source.GetStatsString(false).find(" runt=" + std::to_string(kHits) + " "),
            std::string::npos);
  source.Stop();
}

TEST(SyncDetectSource, WaitForDataSleepsOnlyWhileTheStrategyHasNothing) {
  // Without a strategy, or with one holding output, the wait ends at once.
  ScriptedSource none("SDS-NONE", kDisambiguationTdm);
  // With TDM refused there is no strategy at all, and the 60 s wait must still end within
  // kWaitSeconds.
  none.Refuse(kDisambiguationTdm);
  none.Start();
  TakeLines(&none);
  double start = HostClock_GetSeconds();
  none.WaitForData(60 * 1000);
  EXPECT_LT(HostClock_GetSeconds() - start, kWaitSeconds);

  ScriptedSource source("SDS-NONE", kDisambiguationTdm);
  source.Start();
  TakeLines(&source);
  const State state = source.Newest(kDisambiguationTdm);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // A pending strategy message is output enough to end the wait at once.
    state->messages.push_back("pending\n");
  }
  start = HostClock_GetSeconds();
  source.WaitForData(60 * 1000);
  EXPECT_LT(HostClock_GetSeconds() - start, kWaitSeconds);
  TakeLines(&source);

  // With nothing anywhere it sleeps; optical input that leaves output wakes it.
  start = HostClock_GetSeconds();
  source.WaitForData(60);
  // The 60 ms wait must run nearly to its end; the 5 ms margin allows for clock granularity.
  EXPECT_GE(HostClock_GetSeconds() - start, 0.055);
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    source.WaitForData(60 * 1000);
    returned = true;
  });
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // The strategy holds a frame only from here on, so the optical sample below leaves output
    // behind and should wake the reader.
    state->frames.push_back(Frame(1, 5, 1.0, 0, 0));
  }
  source.OnOpticalSample(2, 1.0, 1e-5);
  const bool woke = WaitUntil([&] { return returned.load(); }, kWaitSeconds);
  EXPECT_TRUE(woke);
  if (!woke) source.OnImuSample(9.0, 0, 0, 0, 0, 0, 0, 0);  // never leave the reader hanging
  reader.join();
}

// Frames of a base that the registry knows, with the BDX bits of the base's own frame.
class SyncDetectSourceFrameTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kSerial = 0x6E5D4C3Bu;
  static constexpr int32_t kChannel = 9001;
  // The first stretch the tracker recognises ends with frame bit 17 + 17 * 4 + 68.
  static constexpr int kIdentifiedAt = 153;

  void SetUp() override {
    // Cleared, so the base added below is the only one the registry holds.
    BaseStationDb::Get()->Clear();
    room::BdxPayloadFields fields;
    fields.version = 7;
    fields.serialNumber = kSerial;
    for (int a = 0; a < 2; ++a) {
      fields.axes[a].phase = 0.0123f + a;
      fields.axes[a].tilt = -0.0042f * (a + 1);
      fields.axes[a].harmonicPhase = 0.5f;
      fields.axes[a].harmonicMagnitude = 0.001f * (a + 2);
    }
    BaseStationInfo info;
    info.valid = true;
    info.serialNumber = kSerial;
    // The registry's calibration is built from the same fields that are encoded into bits_, so the
    // frame bits and the registry entry describe one base.
    const auto values = room::CarriedCalibration(fields);
    info.baseCalibration.assign(values.begin(), values.end());
    BaseStationDbTestPeer::AddBase(BaseStationDb::Get(), info, {1});
    bits_ = room::EncodeBdxFrame(room::BuildBdxPayload(fields));
  }
  void TearDown() override { BaseStationDb::Get()->Clear(); }

  void QueueFrames(ScriptedSource* source, int32_t channel) {
    // One frame per BDX bit, 1/120 s apart, each with serial 0 and its own bit index, so the
    // source must find the serial itself.
    const State state = source->Newest(kDisambiguationTdm);
    std::lock_guard<std::mutex> lock(state->mutex);
    for (size_t i = 0; i < bits_.size(); ++i) {
      state->frames.push_back(
          Frame(channel, 0, 5000.0 + i / 120.0, static_cast<int32_t>(i), bits_[i]));
    }
  }

  std::vector<uint8_t> bits_;
};

TEST_F(SyncDetectSourceFrameTest, FramesOfAnUnknownBaseWaitForItsIdentity) {
  ScriptedSource source("SDS-NONE", kDisambiguationTdm);
  source.Start();
  QueueFrames(&source, kChannel);
  // Frames of the unidentified base are taken and dropped until the tracker knows it.
  OpticalFrame frame;
  int popped = 0;
  while (!source.PopFrame(&frame) && popped < 1000) ++popped;
  // Frames 0 to 152 are dropped, and frame 153 is the first returned, carrying the serial.
  EXPECT_EQ(popped, kIdentifiedAt);
  EXPECT_EQ(frame.serial_number, kSerial);
  EXPECT_EQ(frame.bdxIndex, kIdentifiedAt);
  // The rest come with the serial.
  ASSERT_TRUE(source.PopFrame(&frame));
  EXPECT_EQ(frame.serial_number, kSerial);
  EXPECT_EQ(frame.bdxIndex, kIdentifiedAt + 1);

  // A frame naming another base on that channel passes as it is, and the change is an event.
  const State state = source.Newest(kDisambiguationTdm);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->frames.clear();
    // A frame that already names serial 0x11 on the channel where kSerial was identified.
    state->frames.push_back(Frame(kChannel, 0x11u, 6000.0, 0, 0));
  }
  ASSERT_TRUE(source.PopFrame(&frame));
  EXPECT_EQ(frame.serial_number, 0x11u);
  SourceEventRecord event;
  ASSERT_TRUE(source.PopEvent(&event));
  EXPECT_EQ(event.code, CSwSyncDetectSource::kEventBaseSerialChanged);
  // The event carries the serial the channel had before the change.
  EXPECT_EQ(event.data, static_cast<int32_t>(kSerial));
  EXPECT_GT(event.time, 0.0);
  // A single change gives a single event.
  EXPECT_FALSE(source.PopEvent(&event));
}

TEST_F(SyncDetectSourceFrameTest, CallersMayAskForUnidentifiedFrames) {
  DisambiguationOptions options;
  options.emitUnidentified = true;
  ScriptedSource source("SDS-NONE", kDisambiguationTdm, options);
  source.Start();
  QueueFrames(&source, kChannel + 1);
  OpticalFrame frame;
  // With emitUnidentified on, the 153 frames dropped in the previous test come through, each with
  // serial 0.
  for (int i = 0; i < kIdentifiedAt; ++i) {
    ASSERT_TRUE(source.PopFrame(&frame));
    EXPECT_EQ(frame.serial_number, 0u);
  }
  ASSERT_TRUE(source.PopFrame(&frame));
  EXPECT_EQ(frame.serial_number, kSerial);
}

// A new strategy numbers its channels afresh: a base it finds on a number that an earlier
// strategy used is not taken for the earlier one's base.
TEST_F(SyncDetectSourceFrameTest, ARebuiltStrategyInheritsNoSerials) {
  DisambiguationOptions options;
  options.emitUnidentified = true;
  ScriptedSource source("SDS-NONE", kDisambiguationTdm, options);
  source.Start();
  QueueFrames(&source, kChannel);
  OpticalFrame frame;
  // Skips the unidentified frames until the first one carrying the serial.
  while (source.PopFrame(&frame) && frame.serial_number == 0) {
  }
  ASSERT_EQ(frame.serial_number, kSerial);

  source.Stop();
  source.Start();
  const State rebuilt = source.Newest(kDisambiguationTdm);
  {
    std::lock_guard<std::mutex> lock(rebuilt->mutex);
    // Same channel number as before the restart, and no BDX bit, so nothing can identify it anew.
    rebuilt->frames.push_back(Frame(kChannel, 0, 7000.0, 0, BaseIdentTracker::kNoBdxBit));
  }
  ASSERT_TRUE(source.PopFrame(&frame));
  // The serial found before the restart is not applied to this frame.
  EXPECT_EQ(frame.serial_number, 0u);
}

// Sources over the simulated tracked device, read by the polling thread.
class SyncDetectSourceDeviceTest : public ::testing::Test {
 protected:
  // Refreshing the attached-HID table after adding the model makes the simulated device findable
  // by its serial.
  std::shared_ptr<hidsim::TrackedDevice> AddTracker(const std::string& serial,
                                                    uint32_t hardware_id = 0x0B010207,
                                                    double imu_rate_hz = 500.0) {
    hidsim::TrackedDeviceOptions options;
    options.serial = serial;
    options.imu_rate_hz = imu_rate_hz;
    options.version.hardware_id = hardware_id;
    auto model = std::make_shared<hidsim::TrackedDevice>(options);
    hidsim::AddDevice(model);
    AttachedHid_Refresh(false);
    return model;
  }

  // Holds the device open, with its version block read, before a source starts.
  std::unique_ptr<DeviceConnection> HoldReady(const std::string& serial) {
    // This connection stays open across the source's start and stop, so the device's report
    // threads live on beyond the source.
    auto holder = std::make_unique<DeviceConnection>(serial);
    EXPECT_TRUE(holder->Connect());
    std::string version;
    // Ready means the entry is open and its IMU thread has read the version string.
    EXPECT_TRUE(WaitUntil(
        [&] {
          SharedDeviceEntry* entry = holder->Entry();
          return entry->IsReady() && entry->imuThread->GetVersionString(&version);
        },
        kWaitSeconds));
    return holder;
  }

  hidsim::ScopedSimulator sim_{/*strict=*/true};
  MessageCapture messages_;
};

TEST_F(SyncDetectSourceDeviceTest, TellsTheDeviceWhichSyncDetectionToRun) {
  struct Case {
    const char* serial;
    int32_t mode;
    int32_t cal;
    int sync_mode_byte;
    const char* start_line;
  };
  // Sync-on-beam sets byte 1, and 3 with cal on; TDM sets 0 even with cal on.
  const Case kCases[] = {
      {"SDS-SOB", kDisambiguationSyncOnBeam, 0, 1,
       "SwSyncDetect Start, primary: synconbeam, alt: none.  SensorType 7\n"},
      {"SDS-SOBCAL", kDisambiguationSyncOnBeam, 1, 3,
       "SwSyncDetect Start, primary: synconbeam, alt: none.  SensorType 7\n"},
      {"SDS-TDM", kDisambiguationTdm, 1, 0,
       "SwSyncDetect Start, primary: tdm, alt: none.  SensorType 7\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.serial);
    auto model = AddTracker(c.serial);
    auto holder = HoldReady(c.serial);
    DisambiguationOptions options;
    options.cal = c.cal;
    ScriptedSource source(c.serial, c.mode, options);
    source.Start();
    EXPECT_TRUE(source.IsConnected());
    // With a device the start shows its sensor type, 7, and no unknown-type warning follows.
    EXPECT_EQ(TakeLines(&source), Lines{c.start_line});
    EXPECT_EQ(model->HostState().sync_mode_byte, c.sync_mode_byte);
    // IMU samples flow through the polling thread into the source.
    ASSERT_TRUE(WaitUntil([&] { return source.PopImuSample(nullptr); }, kWaitSeconds));
    source.Stop();
  }
}

TEST_F(SyncDetectSourceDeviceTest, AutoModeSwitchesTheDeviceToSyncOnBeam) {
  // No IMU stream of the device's own: its sample times would end the sync-on-beam state
  // before the test looks.
  auto model = AddTracker("SDS-AUTO", 0x0B010207, 0.0);
  auto holder = HoldReady("SDS-AUTO");
  ScriptedSource source("SDS-AUTO", kDisambiguationAuto);
  source.Start();
  // Auto mode starts on TDM and the framer, so the byte is 0 as for TDM.
  EXPECT_EQ(model->HostState().sync_mode_byte, 0);
  // The receiver's demodulated pulse counts, as the polling thread would deliver them.
  source.OnDemodPulses(10.0, 30);
  source.OnDemodPulses(10.06, 1);
  // The switch to sync-on-beam hands the device byte 1 at once, within this call.
  EXPECT_EQ(model->HostState().sync_mode_byte, 1);
  // No channel sync follows: the first IMU sample after the keep-alive restarts the pair.
  source.OnImuSample(13.0, 0, 0, 0, 0, 0, 0, 0);
  // 13.0 s is past the 12.06 s deadline, so this sample restarts the pair, and the byte returns to
  // 0.
  EXPECT_EQ(model->HostState().sync_mode_byte, 0);
  source.Stop();
  const Lines lines = TakeLines(&source);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SwSyncDetect selected synconbeam\n"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "SwSyncDetect Restart, primary: tdm, alt: framer.  SensorType 7\n"),
            lines.end());
}

TEST_F(SyncDetectSourceDeviceTest, StrategiesLearnTheSensorTypeOnceTheDeviceTellsIt) {
  struct Case {
    const char* serial;
    uint32_t hardware_id;
    uint32_t sensor_type;
    const char* line;
  };
  // The second hardware id yields a sensor type the TDM strategy does not know, so it warns
  // instead of reporting the change.
  const Case kCases[] = {
      {"SDS-TYPE7", 0x0B010207, 7, "TDM sensorType changed to: 7\n"},
      {"SDS-TYPE32", 0x0B010220, 256, "Warning: TDM sensorType changed to unknown type: 256\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.serial);
    auto model = AddTracker(c.serial, c.hardware_id);
    auto holder = HoldReady(c.serial);
    ScriptedSource source(c.serial, kDisambiguationTdm);
    source.Start();
    const State state = source.Newest(kDisambiguationTdm);
    // Pulses from the device reach the strategy, which learns the type with the first one.
    model->FeedPulse(3, model->TicksNow() + 4800, 600);
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(state->mutex);
          return !state->hitTimes.empty();
        },
        kWaitSeconds));
    source.Stop();
    Lines lines = TakeLines(&source);
    // The sensor type is reported exactly once, not once per pulse.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(c.line)), 1);
    std::lock_guard<std::mutex> lock(state->mutex);
    // The strategy is told the device's sensor type exactly once.
    EXPECT_EQ(state->sensorTypesSet, std::vector<uint32_t>{c.sensor_type});
  }
}

TEST_F(SyncDetectSourceDeviceTest, AStopLeavesNoListenerBehindThatARestartWouldPutBack) {
  // In the sync-on-beam state of the auto mode, an IMU sample past the keep-alive deadline
  // restarts the strategies on the polling thread, which hands the device its sync-detect mode
  // through the connection. If a stop has just taken the listeners out, the restart must not
  // put them back: the report threads live on for another holder and would call the source
  // after it is gone.
  auto model = AddTracker("SDS-STOP", 0x0B010207, 0.0);
  auto holder = HoldReady("SDS-STOP");
  CPhotonarchIMUThread* imu = holder->Entry()->imuThread;
  CPhotonarchOpticalThread* optical = holder->Entry()->opticalThread;
  auto source = std::make_unique<ScriptedSource>("SDS-STOP", kDisambiguationAuto);
  source->Start();
  // Start installed the source's listener on the device's IMU thread.
  ASSERT_NE(imu->callback.Get(), nullptr);
  // Sync-on-beam until 12.06 s; the device's own sample times lie far beyond.
  source->OnDemodPulses(10.0, 25);
  source->OnDemodPulses(10.06, 1);
  TakeLines(source.get());

  // Holds the polling thread inside a listener until the test lets it go.
  HoldPoint gate(/*open=*/false);
  // The hook blocks the polling thread inside OnImuSample, before the source itself sees the
  // sample.
  source->BeforeImuSample([&] { gate.Pass(); });
  hidsim::ImuSample sample;
  sample.accel = {0.0, 0.0, 9.80665};
  sample.tick = model->TicksNow() + 4800;
  // Its device time lies past the deadline, so once released this sample triggers the restart.
  model->FeedImuSample(sample);
  ASSERT_TRUE(gate.WaitHeld());

  std::atomic<bool> stopped{false};
  // Stop runs on its own thread because it blocks until the held pass finishes.
  std::thread stopping([&] {
    source->Stop();
    stopped = true;
  });
  // The listener is removed while the polling thread is still held inside it.
  EXPECT_TRUE(WaitUntil([&] { return imu->callback.Get() == nullptr; }, kWaitSeconds));
  EXPECT_FALSE(stopped);  // it waits for the pass that holds its listener
  // Released, the held sample goes on to restart the strategies, yet the callbacks must stay null.
  gate.Open();
  stopping.join();
  EXPECT_EQ(imu->callback.Get(), nullptr);
  EXPECT_EQ(optical->callback.Get(), nullptr);
  const Lines lines = TakeLines(source.get());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "SwSyncDetect Restart, primary: tdm, alt: framer.  SensorType 7\n"),
            lines.end());
  // Nothing of the source is called any more once it is gone.
  source.reset();
  sample.tick = model->TicksNow() + 480;
  model->FeedImuSample(sample);
  model->FeedPulse(2, model->TicksNow() + 480, 600);
  const int64_t sent_by = model->TicksNow() + 9600;
  // Waits until the simulated clock passes the last send time and a polling pass ends, so any call
  // into the destroyed source would fall within the test.
  ASSERT_TRUE(WaitUntil([&] { return model->TicksNow() > sent_by; }, kWaitSeconds));
  UsbThread_WaitForPassEnd();
}

}  // namespace sync_detect_source_test
}  // namespace corvan
