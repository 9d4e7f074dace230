// The console's worker: about ten times a second it drains the disambiguated source, prints
// its status and lines, replays its IMU samples, takes one frame and one base-station record,
// and prints the pose summary.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/platform/thread_utils.h"
#include "corvanlib/pose/sensor_sample_filter.h"
#include "photonarch_console/live_text.h"
#include "photonarch_console/photonarch_console.h"

namespace corvan {
namespace {

// The longest a pass waits for the source; also the pass period without one.
constexpr uint32_t kWorkerWaitMs = 100;
// Both the USB status text and the stats line wait for more than this many seconds since their
// last print. The comparison is strict, so from a start at 10.0 the time 11.0 prints nothing and
// 11.5 prints.
constexpr double kOncePerSecond = 1.0;
// The l= and r= columns show tick counts within this width. In the tests, a left sync at 48046875
// ticks prints as l=46875.
constexpr double kTickColumn = 100000;
// Sample angles are kept in radians and printed in degrees: 0.5 prints as 28.6479.
constexpr double kDegreesPerRadian = 57.29577951308232;

}  // namespace

// Each pass blocks for at most kWorkerWaitMs, so a stop request is seen within about one pass.
void CPhotonarchConsole::Run() {
  Thread_SetName(kConsoleWorkerThreadName);
  while (!IsStopRequested()) RunWorkerPass();
}

// A pass drains all messages and IMU samples but takes at most one frame and one base-station
// record, so a backlog of those clears one per pass.
void CPhotonarchConsole::RunWorkerPass() {
  // The source changes only while the worker is stopped.
  IPhotonarchSource* const data = source.get();
  if (data != nullptr) {
    // This returns on data or after the wait. Without a source the pass sleeps instead, so the
    // loop never spins.
    data->WaitForData(static_cast<int>(kWorkerWaitMs));
  } else {
    SleepMilliseconds(kWorkerWaitMs);
  }
  // This check comes before the early return, so the USB status prints once a second even when no
  // source is installed.
  if (usbCheck) {
    const double now = HostSeconds();
    if (now > lastUsbCheckPrint + kOncePerSecond) {
      std::printf("%s", UsbThread_GetStatusText().c_str());
      lastUsbCheckPrint = now;
    }
  }
  if (data == nullptr) return;

  // The host time is read before the lock is taken, and it is the clock that paces the stats line.
  const double host_time = data->GetHostTime();
  CScopedLock guard(&lock);
  // Whether the stats line printed is decided first, because the pose summary is printed only in
  // the same pass as that line.
  const bool status_printed = PrintStatusWhenDue(data, host_time);
  std::string message;
  while (data->PopMessage(&message)) std::printf("%s", message.c_str());
  ImuSampleRecord imu;
  while (data->PopImuSample(&imu)) {
    OnImuSample(imu.time, imu.accel[0], imu.accel[1], imu.accel[2], imu.gyro[0], imu.gyro[1],
                imu.gyro[2], imu.flags);
  }
  OpticalFrame frame;
  // The frame is popped even when its left sync is not real, so such a frame is dropped whole and
  // does not block later frames.
  if (data->PopFrame(&frame) && frame.left_sync_is_real) TakeFrame(frame);
  // The summary clears the results only when it prints. With dump off it never prints, so results
  // keep piling up.
  if (status_printed && poseSolverEnabled) PrintPoseSummary();
  BaseStationInfo info;
  BaseDynamicState dynamic;
  if (data->PopBdx(&info, &dynamic)) TakeBaseStationData(info, dynamic);
}

// A zero lastStatusPrint means no second has started. The first due call only latches the time.
// Example: latched at 10.0, 10.9 prints nothing, 11.5 prints and latches 11.5, and 12.0 prints
// nothing.
bool CPhotonarchConsole::PrintStatusWhenDue(IPhotonarchSource* data, double host_time) {
  // With dump off this returns before latching, and the stats string is never read.
  if (!dumpEnabled) return false;
  if (lastStatusPrint == 0.0) lastStatusPrint = host_time;
  if (!(host_time - lastStatusPrint > kOncePerSecond)) return false;
  lastStatusPrint = host_time;
  std::printf("%s", data->GetStatsString().c_str());
  return true;
}

void CPhotonarchConsole::TakeFrame(const OpticalFrame& frame) {
  const uint32_t serial = frame.serial_number;
  const std::vector<OpticalSample>& samples = frame.samples;
  // Frames with no samples or no base serial are not checked.
  if (!samples.empty() && serial != 0) {
    double earliest = samples.front().time;
    for (const OpticalSample& sample : samples) earliest = std::min(earliest, sample.time);
    const auto stored = earliestSampleTime.find(serial);
    // The warning fires only when the earliest time is lower than the stored one. The store is
    // updated every time, so one step back warns once.
    if (stored != earliestSampleTime.end() && earliest < stored->second) {
      std::printf("WARNING: Base %08X earliest sample in frame (axis %d) went back from %g to %g\n",
                  serial, frame.axis, stored->second, earliest);
    }
    earliestSampleTime[serial] = earliest;
  }

  if (dumpEnabled && syncDump) {
    LatchFirstTimestamp(frame.left_sync_time);
    // Times are converted to ticks only for the l=, r= and width columns. The first column stays
    // in seconds relative to timeOrigin.
    const double left = frame.left_sync_time * kConsoleTicksPerSecond;
    const double width = frame.sync_width * kConsoleTicksPerSecond;
    std::printf(
        "%.8lf l=%05d r=%05d \tsync %08X:%d width=%4.0lf width_delta=%+0.0lf bdxBit=%d "
        "bdxIndex=%d\n",
        frame.left_sync_time - timeOrigin, TickColumn(left, kTickColumn),
        TickColumn(width + left, kTickColumn), serial, frame.axis, width,
        (frame.sync_width - frame.expected_sync_width) * kConsoleTicksPerSecond, frame.bdxBit,
        frame.bdxIndex);
  }

  std::vector<OpticalSample> kept;
  // Every sample is still printed; those absent from the kept list are marked DROPPED. Recording
  // and stats also use all samples, not just the kept ones.
  FilterSensorSamples(poseModel.get(), samples, &kept);
  if (dumpEnabled && sampleDump) {
    if (!samples.empty()) LatchFirstTimestamp(samples.front().time);
    for (const OpticalSample& sample : samples) {
      const double start = sample.time * kConsoleTicksPerSecond;
      const double width = sample.width * kConsoleTicksPerSecond;
      std::printf("%.8lf l=%05d r=%05d \tsample=%02d width=%4.0lf angle=%4.4lf %s\n",
                  sample.time - timeOrigin, TickColumn(start, kTickColumn),
                  TickColumn(width + start, kTickColumn), sample.id, width,
                  sample.angle * kDegreesPerRadian,
                  SampleListContains(kept, sample) ? "" : " (DROPPED)");
    }
  }

  if (recording) {
    // A sync is recorded when sync lines are shown or when no pose solver takes the frame; samples
    // follow the same rule.
    if (syncDump || !poseSolverEnabled) {
      LatchFirstTimestamp(frame.left_sync_time);
      recordedEvents.Append(
          std::make_unique<CSyncEvent>(serial, frame.axis, frame.left_sync_time - timeOrigin));
    }
    if (sampleDump || !poseSolverEnabled) {
      LatchFirstTimestamp(frame.left_sync_time);
      for (const OpticalSample& sample : samples) {
        recordedEvents.Append(
            std::make_unique<CSampleEvent>(sample.id, sample.time - timeOrigin, sample.width));
      }
    }
  }

  // Only frames with a real closing sync, steady timing and samples count. Only bases already
  // announced have a stats entry.
  if (frame.right_sync_is_real_as_it_gets && !frame.high_frame_jitter && !samples.empty()) {
    const auto stats = baseStats.find(serial);
    if (stats != baseStats.end() && stats->second != nullptr) {
      // Ids outside 0 to 31 and axes other than 0 and 1 have no cell and are not counted.
      for (const OpticalSample& sample : samples) {
        stats->second->Add(sample.axis, sample.id, sample.angle);
      }
    }
  }

  // The solver gets every frame taken here, whatever the dump switches are.
  if (poseSolverEnabled) SolveStaticPose(frame);
}

void CPhotonarchConsole::PrintPoseSummary() {
  for (const auto& [serial, entries] : poseResults) {
    std::fputs(PoseSummaryLine(serial, entries).c_str(), stdout);
  }
  // The results are cleared after printing, so each summary covers only the results added since
  // the last one.
  poseResults.clear();
}

void CPhotonarchConsole::TakeBaseStationData(const BaseStationInfo& info,
                                             const BaseDynamicState& dynamic) {
  const uint32_t serial = info.serialNumber;
  // A zero serial is not stored in baseInfos, but it still gets a stats entry below.
  if (serial != 0) baseInfos[serial] = info;
  // The stats entry marks the serial as announced, so a record of the same base prints nothing
  // until the entries are cleared.
  if (baseStats.count(serial) != 0) return;
  auto stats = std::make_shared<BasestationStats_s>();
  InitBasestationStats(stats.get());
  baseStats[serial] = std::move(stats);
  std::fputs(BaseStationLine(info, dynamic).c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace corvan
