// The manual and the timed capture flows of CCaptureSession.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "corvanlib/platform/paths.h"
#include "corvanlib/platform/time_utils.h"
#include "pxcalib/driver/capture_flow_text.h"
#include "pxcalib/driver/capture_session.h"
#include "pxcalib/driver/output_files.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/solvers/observations_file.h"
#include "pxcalib/solvers/serial_text.h"

namespace corvan {

void WaitForEnter(std::istream& input) {
  std::printf("Press <enter> key to begin:");
  // The prompt has no trailing newline, so it is flushed before the read blocks.
  std::fflush(stdout);
  std::string line;
  // The result of the read is not checked, so a closed stream returns at once and the flow
  // continues.
  std::getline(input, line);
}

std::string CaptureFileName(const char* prefix, uint32_t base, const std::string& device) {
  return prefix + FormatSerialHex(base) + "_" + device + ".json";
}

std::optional<uint32_t> WaitForFileBase(CTrackedObjectSession* tracked) {
  if (!tracked->WaitForBaseConfigs()) return std::nullopt;
  const std::vector<BaseStationInfo>& held = tracked->capturedBases();
  // Only the first numBases bases count, and at least one is used even when numBases is 0; with
  // three bases held and numBases 2, the third is ignored.
  const size_t count = std::min(held.size(), static_cast<size_t>(std::max(tracked->numBases, 1)));
  // This is reached when the wait succeeded but no base is held.
  if (count == 0) return std::nullopt;
  uint32_t smallest = held[0].serialNumber;
  for (size_t i = 1; i < count; ++i) smallest = std::min(smallest, held[i].serialNumber);
  return smallest;
}

bool CCaptureSession::RunManualBaseCapture(int positions, int minObservations, int minSensorHits,
                                           std::istream& input) {
  // Observations from an earlier run are dropped before the bases are waited for and applied.
  ResetObservations();
  tracked_->WaitForBaseConfigs();
  ApplyBaseConfigs();
  for (int i = 0; i < positions; ++i) {
    std::printf("\nReady to run capture position number %d.\n", i);
    WaitForEnter(input);
    // Each position's target is counted from this start, so every position needs minObservations
    // new observations.
    const uint32_t start = observationCount_;
    if (i == 0) {
      // The first position flushes the tracked object; later positions wait for a new base
      // configuration instead.
      tracked_->Flush();
    } else {
      WaitForNewBaseConfig();
    }
    // Counts are 32-bit on the wire of the command line; the target saturates.
    const long long target = static_cast<long long>(start) + minObservations;
    // A sum above kNoSensorHitMinimum is clamped to it, which also keeps a start near the 32-bit
    // limit from overflowing int.
    const int targetCount = target > kNoSensorHitMinimum ? kNoSensorHitMinimum
                                                         : static_cast<int>(target);
    bool done = false;
    tracked_->waits().Begin();
    while (!done) {
      CaptureStep(true, nullptr, nullptr, nullptr, &done, targetCount, minSensorHits);
      ApplyBaseConfigs();
      // Progress is reported only while the target is still unmet.
      if (!done) ReportObservationWait();
    }
  }
  BaseStationInfo base;
  // With no store or no primary base, nothing was captured and no file name can be formed.
  if (!store_ || !store_->GetPrimaryBaseConfig(&base)) {
    std::printf("ERROR:  No observations captured; no observations file written.\n");
    return false;
  }
  const std::string path = Path_Join(
      outputDir_, CaptureFileName("calib_observations_", base.serialNumber,
                                  store_->deviceConfig.device_serial_number));
  // Moved aside before the capture already; with several bases the primary may be another.
  if (MoveAsidePreviousFile(path) && WriteObservationsToFile(path, *store_)) return true;
  NoteCaptureNotSaved(path);
  return false;
}

bool CCaptureSession::RunTimedTestCapture(double seconds, bool dumpOnly, std::istream& input) {
  ResetObservations();
  tracked_->WaitForBaseConfigs();
  ApplyBaseConfigs();
  // The flow fails before prompting when no base was captured or there is no store.
  if (tracked_->capturedBases().empty() || !store_) return false;
  // The first held base names the file and is passed to ReAddFrames.
  const BaseStationInfo base = tracked_->capturedBases().front();
  std::printf("Checking for basestation sync -- do not disturb basestation after this point.\n");
  std::printf("\nReady to run capture.\n");
  WaitForEnter(input);

  const int64_t start = Time_GetTicks();
  bool hadEvent = false;
  bool hadBdx = false;
  bool gotFrames = false;
  do {
    CaptureStep(true, &hadEvent, &hadBdx, &gotFrames, nullptr, kNoSensorHitMinimum,
                kNoSensorHitMinimum);
    ApplyBaseConfigs();
  } while (Time_TicksToSeconds(Time_GetTicks() - start) < seconds);
  // Once the time is up, steps continue for as long as the last step set any of its three flags.
  while (hadEvent || hadBdx || gotFrames) {
    CaptureStep(true, &hadEvent, &hadBdx, &gotFrames, nullptr, kNoSensorHitMinimum,
                kNoSensorHitMinimum);
    ApplyBaseConfigs();
  }
  // A pose dump stops here, so no frames are re-added and no file is written.
  if (dumpOnly) return true;

  ReAddFrames(base);
  const std::string path = Path_Join(
      outputDir_, CaptureFileName("timed_test_observations_", base.serialNumber,
                                  config_.device_serial_number));
  if (WriteObservationsToFile(path, *store_)) return true;
  NoteCaptureNotSaved(path);
  return false;
}

}  // namespace corvan
