// The console's listener operations: what the device's report threads (and the worker, for
// the IMU samples it replays) tell the console. Each counts, records while recording and
// prints under its switches; with every switch off it only counts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/platform/time_utils.h"
#include "photonarch_console/live_text.h"
#include "photonarch_console/photonarch_console.h"
#include "photonarch_console/text_format.h"

namespace corvan {
namespace {

// Column sizes for TickColumn and SecondsColumn: in the tests 48046875 ticks print as 46875 under
// this one and as 046875 under the IMU one.
constexpr double kTickColumn = 100000;     // tick columns of optical lines
constexpr double kImuTickColumn = 1000000;  // and of IMU lines
// A raw sample-data record's right column lies this many ticks after its left one.
constexpr double kSampleDataTicks = 256;
constexpr double kSensorCheckPeriod = 1.0;  // host seconds between two tables

// Bit `value` modulo 32, the value taken as unsigned, so that no device value shifts by a
// negative count.
uint32_t BitOf(int32_t value) { return 1u << (static_cast<uint32_t>(value) & 31u); }

// Two axis reports differ; a value that is not a number never differs.
bool AxisValuesDiffer(const std::vector<float>& last, const float* values, int count) {
  // A different number of values counts as changed, so a shorter report prints even when its
  // leading values match.
  if (last.size() != static_cast<size_t>(count)) return true;
  for (int i = 0; i < count; ++i) {
    // Two strict comparisons rather than != are both false against NaN, so a stored NaN followed
    // by 2.0 is dropped as unchanged.
    if (last[i] < values[i] || last[i] > values[i]) return true;
  }
  return false;
}

const char* AuxEventName(int32_t id) {
  switch (id) {
    case 0: return "VSync";
    case 1: return "CameraSync";
    case 2: return "IMUInterrupt";
    case 3: return "ISP Sync Out";
    default: return "unknown";
  }
}

// One fwrite of the whole size rather than a %s print, so a NUL byte inside a channel table goes
// out too.
void PrintWhole(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

double CPhotonarchConsole::HostSeconds() const {
  return options_.hostSeconds ? options_.hostSeconds() : Time_GetSeconds();
}

// In the tests the first printed or recorded event reads 0, and events that are neither printed
// nor recorded never latch the origin.
double CPhotonarchConsole::LatchedTime(double time) {
  CScopedLock guard(&lock);
  LatchFirstTimestamp(time);
  return time - timeOrigin;
}

// Callers hold countersLock. Optical samples and channel hits share lastSensorCheckPrint, so at
// most one table of either kind prints per period.
bool CPhotonarchConsole::SensorCheckDue() {
  const double now = HostSeconds();
  if (!(now - lastSensorCheckPrint > kSensorCheckPeriod)) return false;
  lastSensorCheckPrint = now;
  return true;
}

// Formats a copy, so countersLock is held only while copying. lock is taken before countersLock,
// the same order OnChannelHit uses.
void CPhotonarchConsole::PrintSensorTable() {
  CScopedLock guard(&lock);
  SensorCounters counts;
  {
    CScopedLock counters(&countersLock);
    counts = sensorCounts;
  }
  PrintWhole(SensorTable(counts, poseModel.get()));
}

// Recording needs the IMU switch as well as recording, printing needs the IMU and master switches,
// and the statistics take every sample.
void CPhotonarchConsole::OnImuSample(double time, double accel_x, double accel_y, double accel_z,
                                     double gyro_x, double gyro_y, double gyro_z,
                                     unsigned flags) {
  if (imuDump && recording) {
    CScopedLock guard(&lock);
    recordedEvents.Append(std::make_unique<CImuEvent>(
        LatchedTime(time), Vec3d{accel_x, accel_y, accel_z}, Vec3d{gyro_x, gyro_y, gyro_z}, flags));
  }
  if (imuDump && dumpEnabled) {
    // A saturated axis shows as an infinity of its sign.
    double values[6] = {accel_x, accel_y, accel_z, gyro_x, gyro_y, gyro_z};
    for (int axis = 0; axis < 6; ++axis) {
      // Flag bits 0 to 5 follow the array: accel x, y, z, then gyro x, y, z. Flag 1<<3 turns a
      // gyro x of -3.1 into -inf.
      if ((flags >> axis) & 1u) values[axis] *= std::numeric_limits<double>::infinity();
    }
    CScopedLock guard(&lock);
    // Gyro prints before accel. The recorded event above keeps the raw values.
    std::printf("%lf %06d \tgyro %+0.2f %+0.2f %+0.2f accel %+0.2f %+0.2f %+0.2f\n",
                LatchedTime(time), SecondsColumn(time, kImuTickColumn), values[3], values[4],
                values[5], values[0], values[1], values[2]);
  }
  CScopedLock counters(&countersLock);
  imuStats.Add(time, accel_x, accel_y, accel_z);
}

// Only code 14 prints; other codes and the time are ignored.
void CPhotonarchConsole::OnError(int code, int data, double) {
  if (code == 14) std::printf("Sync on beam channel conflict %d\n", data);
}

void CPhotonarchConsole::OnOpticalSample(int sensor, double time, double width) {
  if (dumpEnabled && sampleDump) {
    const double ticks = time * kConsoleTicksPerSecond;
    const double width_ticks = width * kConsoleTicksPerSecond;
    CScopedLock guard(&lock);
    // A width of 2^-15 s is 1464.84375 ticks. %4.0f prints 1465, and the right column, left plus
    // width, reads 48339 against a left of 46875.
    std::printf("%lf l=%05d r=%05d \tsample %02d width %4.0f\n", LatchedTime(time),
                TickColumn(ticks, kTickColumn), TickColumn(width_ticks + ticks, kTickColumn),
                sensor, width_ticks);
  }
  if (recording) {
    CScopedLock guard(&lock);
    recordedEvents.Append(std::make_unique<CSampleEvent>(sensor, LatchedTime(time), width));
  }
  bool table_due = false;
  {
    CScopedLock counters(&countersLock);
    // Out-of-range sensors share one slot: in the tests -7, 33 and 40 all count at index 32.
    const int index = SensorCounters::Index(sensor);
    ++sensorCounts.sensorHitCount[index];
    sensorCounts.sensorMaxWidth[index] = std::max(sensorCounts.sensorMaxWidth[index], width);
    table_due = sensorCheck && SensorCheckDue();
  }
  // Called only after the counters block closes. PrintSensorTable takes lock before countersLock,
  // and holding countersLock here would reverse that order.
  if (table_due) PrintSensorTable();
}

void CPhotonarchConsole::OnSampleData(int sensor, int channel_bit, double time, uint32_t bits,
                                      uint32_t mask) {
  if (dumpEnabled && sampleDump) {
    const std::string pattern = SamplePattern(bits, mask);
    const double ticks = time * kConsoleTicksPerSecond;
    CScopedLock guard(&lock);
    std::printf("%lf l=%05d r=%05d\tsample %02d%c %s\n", LatchedTime(time),
                TickColumn(ticks, kTickColumn), TickColumn(ticks + kSampleDataTicks, kTickColumn),
                sensor, channel_bit != 0 ? 't' : 'h', pattern.c_str());
  }
  if (recording) {
    CScopedLock guard(&lock);
    recordedEvents.Append(
        std::make_unique<CDataEvent>(sensor, channel_bit, LatchedTime(time), bits, mask));
  }
  CScopedLock counters(&countersLock);
  const int index = SensorCounters::Index(sensor);
  ++sensorCounts.sensorDemodCount[index];
  // Only channel-0 reports with a nonzero mask replace the example bits that the sensor table
  // shows.
  if (channel_bit == 0 && mask != 0) {
    sensorCounts.sensorLastBits[index] = bits;
    sensorCounts.sensorLastMask[index] = mask;
  }
}

void CPhotonarchConsole::OnDemodPulses(double, int) {}

// channelActivity is shared with OnChannelHit and the channel table, so lock is held for the whole
// call. The printed time subtracts timeOrigin without latching it, so before any latch it is the
// device time itself.
void CPhotonarchConsole::OnChannelSync(int channel, int o, int g, double time) {
  CScopedLock guard(&lock);
  ChannelActivity& activity = channelActivity[channel];
  activity.syncMask |= BitOf(g);
  ++activity.syncCount;
  if (dumpEnabled && syncDump) {
    std::printf("%lf l=%05d virtsync %d o=%d g=%d\n", time - timeOrigin,
                SecondsColumn(time, kTickColumn), channel, o, g);
  }
}

// The hit is counted before the due check, so a table it triggers includes it. BitOf maps sensor
// -1 to bit 31 and sensor 40 to bit 8.
void CPhotonarchConsole::OnChannelHit(int channel, int sensor, double time) {
  CScopedLock guard(&lock);
  if (dumpEnabled && sampleDump) {
    std::printf("%lf         sample   %d.%02d\n", time - timeOrigin, channel, sensor);
  }
  ChannelActivity& activity = channelActivity[channel];
  activity.sensorMask |= BitOf(sensor);
  ++activity.hitCount;
  if (!sensorCheck) return;
  bool table_due = false;
  {
    CScopedLock counters(&countersLock);
    table_due = SensorCheckDue();
  }
  // In the tests the next table counts every channel from zero, so each printing starts the counts
  // again.
  if (table_due) PrintWhole(ChannelTable(&channelActivity));
}

// The line is built under countersLock and printed after the lock is released. Once a nonzero
// third mask arrives, the h column stays in every later line, all-zero ones included.
void CPhotonarchConsole::OnButtons(uint64_t touched, uint64_t pressed, uint64_t third) {
  std::string line;
  {
    CScopedLock counters(&countersLock);
    if (third != 0) inputs.buttonMaskHSeen = true;
    const bool changed = touched != inputs.buttonMaskT || pressed != inputs.buttonMaskP ||
                         third != inputs.buttonMaskH;
    if (buttonDump && changed) {
      if (inputs.buttonMaskHSeen) {
        AppendFormat(&line, "buttons: h %016llx t %016llx p %016llx\n",
                     static_cast<unsigned long long>(third),
                     static_cast<unsigned long long>(touched),
                     static_cast<unsigned long long>(pressed));
      } else {
        AppendFormat(&line, "buttons: t %016llx p %016llx\n",
                     static_cast<unsigned long long>(touched),
                     static_cast<unsigned long long>(pressed));
      }
    }
    // Stored whether or not a line printed, so change detection stays current while the button
    // switch is off.
    inputs.buttonMaskT = touched;
    inputs.buttonMaskP = pressed;
    inputs.buttonMaskH = third;
  }
  PrintWhole(line);
}

void CPhotonarchConsole::OnAxis(int axis_id, const float* values, int count) {
  // A null array or a negative count becomes an empty report.
  if (values == nullptr || count < 0) count = 0;
  {
    CScopedLock counters(&countersLock);
    const auto last = inputs.lastAxisValues.find(axis_id);
    // An axis's first report always counts as changed. An unchanged report returns before the
    // filter, so it never advances the interval counter.
    if (last != inputs.lastAxisValues.end() && !AxisValuesDiffer(last->second, values, count)) {
      return;
    }
    inputs.lastAxisValues[axis_id].assign(values, values + count);
  }
  if (!axisDump) return;
  const int32_t filter = axisFilter;
  if (filter != -1 && filter != axis_id) return;
  // An interval below 1 (only -1 is meant) shows every change rather than divide by it.
  const int32_t interval = axisPrintInterval;
  // With interval 3, the third and sixth changes that pass the filter print and the rest are
  // dropped.
  if (interval >= 1 && ++axisChangeCount % static_cast<uint32_t>(interval) != 0) return;
  PrintWhole(AxisLine(axis_id, values, count));
}

void CPhotonarchConsole::OnRawInput(const uint8_t* bytes, int count) {
  // Raw input is neither compared nor kept while the axis switch is off.
  if (!axisDump) return;
  if (bytes == nullptr || count < 0) count = 0;
  std::vector<uint8_t> input(bytes, bytes + count);
  {
    CScopedLock counters(&countersLock);
    if (input == inputs.lastRawInput) return;
    inputs.lastRawInput = input;
  }
  std::string line;
  AppendFormat(&line, "Raw mapped input (%2d):", count);
  for (uint8_t byte : input) AppendFormat(&line, " %02x", byte);
  line += "\n";
  PrintWhole(line);
}

void CPhotonarchConsole::OnBattery(float level, bool charging) {
  CScopedLock counters(&countersLock);
  inputs.batteryLevel = level;
  inputs.batteryValid = true;
  inputs.batteryCharging = charging;
}

void CPhotonarchConsole::OnIpd(float ipd) {
  if (dumpEnabled && axisDump) std::printf("ipd=%f\n", ipd);
}

void CPhotonarchConsole::OnProximity(float value, bool triggered) {
  if (dumpEnabled && axisDump) {
    // 0.5 gives 32767.5, which lroundf rounds away from zero to 32768.
    std::printf("proximity=%d (%f) prox_triggered=%d\n", static_cast<int>(std::lroundf(value * 65535)),
                value, triggered ? 1 : 0);
  }
}

void CPhotonarchConsole::OnVsyncToPhotons(float seconds) {
  if (dumpEnabled && axisDump) std::printf("VsyncToPhotonsSec=%f\n", seconds);
}

void CPhotonarchConsole::OnDisconnected(int) {}

void CPhotonarchConsole::OnAuxEvent(int id, double time) {
  // BitOf takes the id modulo 32, so id -1 tests bit 31 and prints through %x as 0xffffffff.
  if (eventDump && dumpEnabled && (auxEventMask & BitOf(id)) != 0) {
    CScopedLock guard(&lock);
    std::printf("event 0x%2.2x %.8f - %s\n", id, LatchedTime(time), AuxEventName(id));
  }
  // Rates are kept whatever the switches, but only for ids within the rings: the tests see ids 0
  // to 7 kept and -1, 8, 9 and 31 dropped.
  if (id >= 0 && id < CEventRates::kRingCount) eventRates.Push(id, time, HostSeconds());
}

void CPhotonarchConsole::OnUsbDeviceArrival() { NotifyUsbDeviceChange(); }

}  // namespace corvan
