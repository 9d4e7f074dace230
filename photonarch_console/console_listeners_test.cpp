// The console's listener operations called directly, as the report threads call them: the exact
// bytes each prints under its switches, what each records, and what each counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "photonarch_console/console_test_support.h"
#include "photonarch_console/photonarch_console.h"
#include "photonarch_console/photonarch_console_test_peer.h"
#include "testing/support/scratch_working_folder.h"

namespace corvan {
namespace console_listeners_test {

using Switches = PhotonarchConsoleTestPeer::Switches;

// 1 + 2^-10 s: 48046875 ticks exactly, so the tick columns read 46875 (and 046875).
constexpr double kTime = 1.0009765625;
// 2^-15 s: 1464.84375 ticks.
constexpr double kWidth = 0.000030517578125;
// Used to check that a NaN axis value never counts as a change.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A console whose host clock the test sets.
struct LiveConsole {
  // Members initialize in declaration order (clock, console, peer), so the clock exists before the
  // console gets its address, and the console exists before the peer gets its.
  LiveConsole() : console(Options(&clock)), peer(&console) {}
  static ConsoleOptions Options(std::atomic<double>* clock) {
    ConsoleOptions options;
    options.settle = WaitForOpenAttempts;
    // The lambda reads the atomic on each call, so setting clock between listener calls moves the
    // console's host time.
    options.hostSeconds = [clock] { return clock->load(); };
    return options;
  }
  void Axis(int id, std::vector<float> values) {
    // An empty vector may hand over a null pointer with count 0, which OnAxis takes as an empty
    // report.
    console.OnAxis(id, values.data(), static_cast<int>(values.size()));
  }
  void Raw(std::vector<uint8_t> bytes) {
    console.OnRawInput(bytes.data(), static_cast<int>(bytes.size()));
  }
  // Installs a model of the given sensor ids, quietly.
  void Model(const std::vector<int32_t>& ids) {
    DeviceConfig config;
    // Each id goes into the channel map in order, with distinct points and every normal along z.
    // The sensor table shows each id's position in this list, so 5 in {0, 1, 2, 3, 5} shows index
    // 4.
    for (size_t i = 0; i < ids.size(); ++i) {
      config.photonarch_config.channelMap.push_back(ids[i]);
      config.photonarch_config.modelPoints.push_back({0.01f * i, 0.02f * (i % 2), 0.0f});
      config.photonarch_config.modelNormals.push_back({0.0f, 0.0f, 1.0f});
    }
    // The install prints; capturing that output keeps it out of a test's own captured text.
    CapturedStdout quiet;
    console.InstallPoseModel(config);
  }
  // The record buffer as the save file holds it.
  std::string Saved() { return peer.SavedText("console_listeners"); }

  std::atomic<double> clock{0.5};
  CPhotonarchConsole console;
  PhotonarchConsoleTestPeer peer;
};

struct CallbackCase {
  const char* name;
  Switches on;
  std::function<void(LiveConsole&)> calls;
  // Compared whole, so one extra or missing byte fails the case.
  std::string out;  // every byte printed
};

TEST(ConsoleListeners, EachCallbackPrintsItsLineUnderItsSwitches) {
  // Sample patterns print 32 columns, most significant bit first, with '_' where the mask bit is
  // clear: 0xA0000001 under mask 0xF0000003 shows 1010, then 26 blanks, then 01.
  const std::string k26Blanks(26, '_');
  const CallbackCase kCases[] = {
      {"IMU lines, a saturated gyro x as an infinity",
       Switches::On({&Switches::dump, &Switches::imu}),
       [](LiveConsole& live) {
         // The first printed sample latches the origin, so it reads 0.000000. The second comes
         // 0.25 s later, 12000000 ticks, a whole multiple of the IMU column, so both read 046875.
         // Flag 1<<3 marks gyro x, which prints -inf.
         live.console.OnImuSample(kTime, 0.1, -0.2, 9.81, -3.1, 0.0, 0.5, 1u << 3);
         live.console.OnImuSample(kTime + 0.25, 0, 0, 9.81, 0.25, -0.25, 0, 0);
       },
       "0.000000 046875 \tgyro -inf +0.00 +0.50 accel +0.10 -0.20 +9.81\n"
       "0.250000 046875 \tgyro +0.25 -0.25 +0.00 accel +0.00 +0.00 +9.81\n"},
      {"IMU lines need the master switch", Switches::On({&Switches::imu}),
       [](LiveConsole& live) { live.console.OnImuSample(kTime, 0, 0, 9.81, 0, 0, 0, 0); }, ""},
      {"optical and sample-data lines",
       Switches::On({&Switches::dump, &Switches::sample}),
       [](LiveConsole& live) {
         live.console.OnOpticalSample(7, kTime, kWidth);
         // Half a second later adds 24000000 ticks, so the left column still reads 46875 and the
         // fixed 256-tick right column reads 47131. Channel bit 1 prints 't' and 0 prints 'h'.
         live.console.OnSampleData(4, 1, kTime + 0.5, 0xA0000001u, 0xF0000003u);
         live.console.OnSampleData(12, 0, kTime + 0.5, 0, 0);
         live.console.OnImuSample(kTime, 0, 0, 9.81, 0, 0, 0, 0);  // not the sample switch
       },
       "0.000000 l=46875 r=48339 \tsample 07 width 1465\n"
       "0.500000 l=46875 r=47131\tsample 04t 1010" + k26Blanks + "01\n"
       "0.500000 l=46875 r=47131\tsample 12h " + std::string(32, '_') + "\n"},
      {"sample lines need the master switch", Switches::On({&Switches::sample}),
       [](LiveConsole& live) {
         // Without the master switch, neither sample line nor the channel hit line prints.
         live.console.OnOpticalSample(7, kTime, kWidth);
         live.console.OnSampleData(4, 1, kTime, 1, 1);
         live.console.OnChannelHit(2, 3, kTime);
       },
       ""},
      {"channel lines leave the origin unset",
       Switches::On({&Switches::dump, &Switches::sync, &Switches::sample}),
       [](LiveConsole& live) {
         // Channel lines subtract the origin without latching it, so with nothing latched they
         // print the device time itself.
         live.console.OnChannelSync(3, 1, 0, kTime);
         live.console.OnChannelHit(3, 7, kTime);
         // Sensor -1 prints as -1 through %02d.
         live.console.OnChannelHit(12, -1, kTime + 0.5);
       },
       "1.000977 l=46875 virtsync 3 o=1 g=0\n"
       "1.000977         sample   3.07\n"
       "1.500977         sample   12.-1\n"},
      {"axes below 200: an unchanged report prints nothing",
       Switches::On({&Switches::axis}),
       [](LiveConsole& live) {
         // The axis switch alone prints axis lines. The repeated report prints nothing, and the
         // shorter one counts as a change.
         live.Axis(3, {0.5f, -1.25f});
         live.Axis(3, {0.5f, -1.25f});
         live.Axis(3, {0.5f});  // fewer values
         live.Axis(-2, {1e6f});
       },
       "axis=  3  0.5      -1.2      \n"
       "axis=  3  0.5      \n"
       "axis= -2  1e+06    \n"},
      {"a value that is not a number never differs",
       Switches::On({&Switches::axis}),
       [](LiveConsole& live) {
         // The first NaN prints because the axis has no stored report. The second NaN and then 2.0
         // both compare as unchanged against the stored NaN.
         live.Axis(1, {static_cast<float>(kNaN)});
         live.Axis(1, {static_cast<float>(kNaN)});
         live.Axis(1, {2.0f});
       },
       "axis=  1  nan      \n"},
      {"axes 205 and 206 break after every 8 values",
       Switches::On({&Switches::axis}),
       [](LiveConsole& live) {
         // The nine values of axis 206 split into rows of eight, each row led by its row number.
         live.Axis(206, {1, 2, 3, 4, 5, 6, 7, 8, 9});
         live.Axis(205, {-1, 2.5f});
       },
       "axis=206 0       1       2       3       4       5       6       7       8 \n"
       "axis=206 1       9 \n"
       "axis=205 0      -1       2 \n"},
      {"wider axes break after every 8 values but the last",
       Switches::On({&Switches::axis}),
       [](LiveConsole& live) {
         // Sixteen values make two full rows and eight make one, with no empty row after either.
         live.Axis(210, {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 5.5f, 6, 6.5f, 7, 7.5f});
         live.Axis(200, {1, 2, 3, 4, 5, 6, 7, 8});
       },
       "axis=210 0      0.0      0.5      1.0      1.5      2.0      2.5      3.0      3.5 \n"
       "axis=210 1      4.0      4.5      5.0      5.5      6.0      6.5      7.0      7.5 \n"
       "axis=200 0      1.0      2.0      3.0      4.0      5.0      6.0      7.0      8.0 \n"},
      {"every third change with interval 3",
       Switches::On({&Switches::axis}),
       [](LiveConsole& live) {
         live.peer.SetAxisFilter(-1, 3);
         // Axes 7 and 8 alternate, so every call is a change. Calls 3 and 6 (axis 7 with 3, axis 8
         // with 6) are the third and sixth changes.
         for (int k = 1; k <= 7; ++k) live.Axis(k % 2 == 0 ? 8 : 7, {static_cast<float>(k)});
       },
       "axis=  7  3        \n"
       "axis=  8  6        \n"},
      {"the filter lets one axis through",
       Switches::On({&Switches::axis}),
       [](LiveConsole& live) {
         // Axis 3 is dropped by the filter.
         live.peer.SetAxisFilter(4, -1);
         live.Axis(3, {1});
         live.Axis(4, {1});
       },
       "axis=  4  1        \n"},
      {"an interval of 0 prints every change rather than divide by it",
       Switches::On({&Switches::axis}),
       [](LiveConsole& live) {
         live.peer.SetAxisFilter(-1, 0);
         live.Axis(5, {1});
         live.Axis(5, {2});
       },
       "axis=  5  1        \naxis=  5  2        \n"},
      {"raw input when it changes",
       Switches::On({&Switches::axis}),
       [](LiveConsole& live) {
         live.Raw({0x01, 0xAB});
         // The repeat prints nothing. The shorter report and the empty one each print, the empty
         // one with count 0 and no bytes.
         live.Raw({0x01, 0xAB});
         live.Raw({0x01});
         live.Raw({});
       },
       "Raw mapped input ( 2): 01 ab\n"
       "Raw mapped input ( 1): 01\n"
       "Raw mapped input ( 0):\n"},
      {"buttons, with the third mask once it was seen",
       Switches::On({&Switches::button}),
       [](LiveConsole& live) {
         // The repeated report prints nothing. Once 0x10 has been seen, the h column stays, even
         // for the all-zero report.
         live.console.OnButtons(3, 1, 0);
         live.console.OnButtons(3, 1, 0);
         live.console.OnButtons(3, 1, 0x10);
         live.console.OnButtons(0, 0, 0);
       },
       "buttons: t 0000000000000003 p 0000000000000001\n"
       "buttons: h 0000000000000010 t 0000000000000003 p 0000000000000001\n"
       "buttons: h 0000000000000000 t 0000000000000000 p 0000000000000000\n"},
      {"aux events by name, under the mask",
       Switches::On({&Switches::dump, &Switches::event}),
       [](LiveConsole& live) {
         // The first event latches the origin; ids 0 and 3 pass the default mask.
         live.console.OnAuxEvent(0, kTime);
         live.console.OnAuxEvent(3, kTime + 0.5);
         live.console.OnAuxEvent(9, kTime + 1);  // bit 9 is clear in 255
         // Setting the mask replaces it: id 2 no longer prints, ids 9 and 1 now do, and id -1
         // tests bit 31 and prints as 0xffffffff.
         live.peer.SetAuxEventMask((1u << 9) | (1u << 31) | (1u << 1));
         live.console.OnAuxEvent(9, kTime + 1);
         live.console.OnAuxEvent(2, kTime + 1);
         live.console.OnAuxEvent(1, kTime + 2);
         live.console.OnAuxEvent(-1, kTime + 3);
       },
       "event 0x00 0.00000000 - VSync\n"
       "event 0x03 0.50000000 - ISP Sync Out\n"
       "event 0x09 1.00000000 - unknown\n"
       "event 0x01 2.00000000 - CameraSync\n"
       "event 0xffffffff 3.00000000 - unknown\n"},
      {"aux events need both switches", Switches::On({&Switches::event}),
       [](LiveConsole& live) { live.console.OnAuxEvent(0, kTime); }, ""},
      {"the sync-on-beam channel conflict alone among the errors",
       Switches(),
       [](LiveConsole& live) {
         // Only code 14 prints, and the time argument plays no part.
         live.console.OnError(14, 5, kTime);
         live.console.OnError(1, 0, kTime);
         live.console.OnError(15, 2, kTime);
       },
       "Sync on beam channel conflict 5\n"},
      {"ipd, proximity and vsync-to-photons",
       Switches::On({&Switches::dump, &Switches::axis}),
       [](LiveConsole& live) {
         live.console.OnIpd(0.0635f);
         // 0.5 times 65535 is 32767.5, which rounds to 32768.
         live.console.OnProximity(0.5f, true);
         live.console.OnVsyncToPhotons(0.011f);
       },
       "ipd=0.063500\nproximity=32768 (0.500000) prox_triggered=1\nVsyncToPhotonsSec=0.011000\n"},
      {"ipd, proximity and vsync-to-photons need the master switch", Switches::On({&Switches::axis}),
       [](LiveConsole& live) {
         live.console.OnIpd(0.0635f);
         live.console.OnProximity(0.5f, false);
         live.console.OnVsyncToPhotons(0.011f);
       },
       ""},
  };
  // Each case builds a fresh console, so the origin, counters and stored reports start anew.
  for (const CallbackCase& c : kCases) {
    SCOPED_TRACE(c.name);
    LiveConsole live;
    live.peer.Set(c.on);
    CapturedStdout captured;
    c.calls(live);
    EXPECT_EQ(captured.Text(), c.out);
  }
}

TEST(ConsoleListeners, WithEverySwitchOffTheyOnlyCount) {
  LiveConsole live;
  CapturedStdout captured;
  // At host second 50 a table would be more than a second due, but the sensor-check switch is off.
  live.clock = 50.0;  // a table would be due
  live.console.OnImuSample(2.0, 0, 3, 4, 0, 0, 0, 0);
  // Flags change nothing when nothing prints. Two samples of accel norm 5 give a count of 2, one
  // interval and a sum of 10.
  live.console.OnImuSample(2.001, 0, 3, 4, 0, 0, 0, 0x3F);
  live.console.OnOpticalSample(3, 2.0, kWidth);
  live.console.OnOpticalSample(3, 2.1, kWidth / 2);
  // Sensor -7 counts at index 32, like sensor 33 below.
  live.console.OnOpticalSample(-7, 2.0, kWidth);
  live.console.OnSampleData(3, 0, 2.0, 0x5, 0x7);
  live.console.OnSampleData(3, 1, 2.0, 0xF, 0xF);  // not channel 0: not the last bits
  live.console.OnSampleData(33, 0, 2.0, 1, 1);
  live.console.OnChannelSync(2, 0, 1, 2.0);
  live.console.OnChannelHit(2, 4, 2.0);
  live.console.OnButtons(1, 2, 0);
  live.Axis(4, {1.5f});
  live.Raw({9});  // kept only while axes are shown
  live.console.OnBattery(0.25f, true);
  // Event 5 still reaches its rate ring with every switch off.
  live.console.OnAuxEvent(5, 2.0);
  EXPECT_EQ(captured.Text(), "");
  EXPECT_EQ(live.peer.recordedEvents().size(), 0u);
  // Nothing was printed or recorded, so nothing latched the origin.
  EXPECT_EQ(live.peer.timeOrigin(), 0.0);

  const ImuStatistics imu = live.peer.imuStats();
  EXPECT_EQ(imu.imuSampleCount, 2);
  EXPECT_EQ(imu.imuIntervalCount, 1);
  EXPECT_DOUBLE_EQ(imu.accelNormSum, 10.0);
  const SensorCounters counts = live.peer.sensorCounts();
  EXPECT_EQ(counts.sensorHitCount[3], 2u);
  // The max width stays at the first width, since the later half width is smaller.
  EXPECT_EQ(counts.sensorMaxWidth[3], kWidth);
  EXPECT_EQ(counts.sensorHitCount[32], 1u);
  EXPECT_EQ(counts.sensorDemodCount[3], 2u);
  EXPECT_EQ(counts.sensorDemodCount[32], 1u);
  EXPECT_EQ(counts.sensorLastBits[3], 0x5u);
  EXPECT_EQ(counts.sensorLastMask[3], 0x7u);
  const ControllerInputs inputs = live.peer.inputs();
  EXPECT_EQ(inputs.buttonMaskT, 1u);
  EXPECT_EQ(inputs.buttonMaskP, 2u);
  EXPECT_EQ(inputs.lastAxisValues.at(4), std::vector<float>{1.5f});
  EXPECT_TRUE(inputs.lastRawInput.empty());
  EXPECT_TRUE(inputs.batteryValid);
  EXPECT_EQ(inputs.batteryLevel, 0.25f);
  EXPECT_TRUE(inputs.batteryCharging);
  EXPECT_EQ(live.peer.eventRates().Ring(5).times.size(), 1u);
}

TEST(ConsoleListeners, AuxEventsOfIdsZeroToSevenGoIntoTheirRings) {
  LiveConsole live;
  live.clock = 7.0;
  // Device time 2 + id shows which call filled each ring: ring 3 holds 5.0 twice, and ids -1, 8, 9
  // and 31 reach no ring.
  for (int id : {-1, 0, 3, 3, 7, 8, 9, 31}) live.console.OnAuxEvent(id, 2.0 + id);
  EXPECT_EQ(live.peer.eventRates().Ring(0).times, std::deque<double>{2.0});
  EXPECT_EQ(live.peer.eventRates().Ring(3).times, (std::deque<double>{5.0, 5.0}));
  EXPECT_EQ(live.peer.eventRates().Ring(7).times, std::deque<double>{9.0});
  // The host time comes from the test clock, not from the device time.
  EXPECT_EQ(live.peer.eventRates().Ring(7).lastHostTime, 7.0);
  for (int id : {1, 2, 4, 5, 6}) EXPECT_TRUE(live.peer.eventRates().Ring(id).times.empty()) << id;
}

struct RecordingCase {
  const char* name;
  Switches on;
  std::string saved;
};

TEST(ConsoleListeners, RecordingKeepsImuSamplesOnlyWithTheImuSwitch) {
  // The saved form of kWidth, 2^-15 s.
  const std::string kWidthText = "3.0517578125e-05";
  const RecordingCase kCases[] = {
      {"not recording", Switches::On({&Switches::dump, &Switches::imu, &Switches::sample}), ""},
      {"recording: optical samples and sample data, whatever the sample switch",
       Switches::On({&Switches::record}),
       "sample 5 0 " + kWidthText + "\n"
       "data 6 0 0.5 000000ff 0000000f\n"},
      {"recording with the IMU switch",
       Switches::On({&Switches::record, &Switches::imu}),
       "imu 0 0.25 0 0 0.5 0 9.75 8\n"
       "sample 5 0.5 " + kWidthText + "\n"
       "data 6 0 1 000000ff 0000000f\n"},
      {"printing changes nothing of it",
       Switches::On({&Switches::record, &Switches::imu, &Switches::sample, &Switches::dump}),
       "imu 0 0.25 0 0 0.5 0 9.75 8\n"
       "sample 5 0.5 " + kWidthText + "\n"
       "data 6 0 1 000000ff 0000000f\n"},
  };
  for (const RecordingCase& c : kCases) {
    SCOPED_TRACE(c.name);
    LiveConsole live;
    live.peer.Set(c.on);
    {
      CapturedStdout quiet;
      // Flag 8 marks gyro x as saturated, yet the saved line keeps 0.25 because recording stores
      // the raw values. Without the IMU switch this sample is not recorded, so the optical sample
      // at 2.5 latches the origin and the data event reads 0.5. With the switch, the origin is
      // 2.0, and they read 0.5 and 1.
      live.console.OnImuSample(2.0, 0.5, 0, 9.75, 0.25, 0, 0, 0x8);
      live.console.OnOpticalSample(5, 2.5, kWidth);
      live.console.OnSampleData(6, 0, 3.0, 0xFF, 0x0F);
    }
    EXPECT_EQ(live.Saved(), c.saved);
  }
}

TEST(ConsoleListeners, TheSensorTableShowsTheCountsOncePerHostSecond) {
  LiveConsole live;
  // Sensor 4 is left out of the model, so its row is blank and sensor 5 shows index 4.
  live.Model({0, 1, 2, 3, 5});
  live.peer.Set(Switches::On({&Switches::sensorCheck}));
  CapturedStdout captured;
  live.console.OnOpticalSample(5, kTime, kWidth);  // within a second of the clock's start
  // Bits 0x5 under mask 0x7 become sensor 2's example: 29 blanks, then 101.
  live.console.OnSampleData(2, 0, kTime, 0x5, 0x7);
  // Sensor 40 counts under [invalid].
  live.console.OnOpticalSample(40, kTime, kWidth / 2);
  EXPECT_EQ(captured.Text(), "");
  live.clock = 1.75;
  // At 1.75 the table is due. This hit is counted first, so sensor 5 shows 2 hits and the larger
  // width, 1465 ticks.
  live.console.OnOpticalSample(5, kTime, kWidth / 2);
  std::string table =
      "SensorID\tHitCount\tMaxWidthTicks\tSensorIndex\tDemodCount\tExample\n"
      "0\t\t0\t\t0\t\t0\t\t0\t\t\n"
      "1\t\t0\t\t0\t\t1\t\t0\t\t\n"
      "2\t\t0\t\t0\t\t2\t\t1\t\t" + std::string(29, '_') + "101\n"
      "3\t\t0\t\t0\t\t3\t\t0\t\t\n"
      "4\t\t\t\t\t\t\t\t\t\t\n"
      "5\t\t2\t\t1465\t\t4\t\t0\t\t\n";
  for (int id = 6; id < 32; ++id) table += std::to_string(id) + "\t\t\t\t\t\t\t\t\t\t\n";
  table += "[invalid]\t1\n\n";
  EXPECT_EQ(captured.Text(), table);

  // Not again within the second; then with the counts so far, which printing kept.
  live.clock = 2.5;
  // 2.5 is within a second of 1.75, so the hit is counted but no table prints.
  live.console.OnOpticalSample(5, kTime, kWidth);
  EXPECT_EQ(captured.Text(), table);
  live.clock = 2.8;
  // At 2.8 more than a second has passed. Printing did not clear the counts, so sensor 5 shows 3
  // hits, and [invalid] shows 2 with sensor -3.
  live.console.OnOpticalSample(-3, kTime, kWidth);
  const std::string again = captured.Text().substr(table.size());
  EXPECT_NE(again.find("5\t\t3\t\t1465\t\t4\t\t0\t\t\n"), std::string::npos) << again;
  EXPECT_NE(again.find("[invalid]\t2\n\n"), std::string::npos) << again;
}

// A channel's 32 sensor columns: "." for the given sensors.
std::string Bits(std::initializer_list<int> sensors) {
  // The column index is the sensor's bit number.
  std::string columns(32, ' ');
  for (int sensor : sensors) columns[sensor] = '.';
  return columns;
}

TEST(ConsoleListeners, TheChannelTableShowsEachChannelOnceAndStartsItAgain) {
  LiveConsole live;
  live.peer.Set(Switches::On({&Switches::sensorCheck}));
  CapturedStdout captured;
  // Channel 0: flag values 0 and 1 (a NUL), 120 hits on sensor 3.
  live.console.OnChannelSync(0, 0, 0, kTime);
  live.console.OnChannelSync(0, 1, 1, kTime);
  // Two syncs give channel 0 a sync count of 2, and its 120 hits draw a three-mark bar.
  for (int i = 0; i < 120; ++i) live.console.OnChannelHit(0, 3, kTime);
  // Channel 1: flag value 1, 8000 hits on sensors 0 and 31: no bar.
  live.console.OnChannelSync(1, 0, 1, kTime);
  for (int i = 0; i < 8000; ++i) live.console.OnChannelHit(1, i % 2 == 0 ? 0 : 31, kTime);
  // Channel 2: no sync, 50 hits.
  for (int i = 0; i < 50; ++i) live.console.OnChannelHit(2, 40, kTime);  // 40 is bit 8
  // Channel 9 (shown as S-10): a flag value above 1, one hit of sensor -1 (bit 31).
  live.console.OnChannelSync(9, 0, 5, kTime);
  EXPECT_EQ(captured.Text(), "");
  live.clock = 1.75;
  // This hit is counted before the due check, so channel 9 shows one hit on bit 31 in the table it
  // triggers.
  live.console.OnChannelHit(9, -1, kTime);
  live.console.OnChannelHit(2, 40, kTime);  // within the second: counted, not shown
  const std::string bits3 = Bits({3});
  const std::string bits0and31 = Bits({0, 31});
  const std::string bit8 = Bits({8});
  const std::string bit31 = Bits({31});
  const std::string table = std::string("\nS-1  ") + '\0' + "  2  120 " + bits3 + " ###\n" +
                            "S-2  +  1 8000 " + bits0and31 + " \n" +
                            "S-3  |  0   50 " + bit8 + " #\n" +
                            "S-10 *  1    1 " + bit31 + " #\n";
  EXPECT_EQ(captured.Text(), table);

  live.clock = 2.9;
  // At 2.9 the next table shows every channel counted from zero. Channel 2's one hit is the one
  // counted at 1.75 after the first table, and channel 1's is the sensor 5 hit just made.
  live.console.OnChannelHit(1, 5, kTime);
  const std::string blank = Bits({});
  EXPECT_EQ(captured.Text().substr(table.size()),
            "\nS-1  |  0    0 " + blank + " \n" +
            "S-2  |  0    1 " + Bits({5}) + " #\n" +
            "S-3  |  0    1 " + bit8 + " #\n" +
            "S-10 |  0    0 " + blank + " \n");
}

}  // namespace console_listeners_test
}  // namespace corvan
