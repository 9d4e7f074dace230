// The remote-controlled tests of CCaptureSession.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "corvanlib/platform/paths.h"
#include "pxcalib/driver/capture_flow_text.h"
#include "pxcalib/driver/capture_session.h"
#include "pxcalib/driver/clients/remote_pxcalib_controller.h"
#include "pxcalib/driver/continuous_mode.h"
#include "pxcalib/driver/imu/imu_samples_file.h"
#include "pxcalib/driver/output_files.h"
#include "pxcalib/solvers/observations_file.h"

namespace corvan {
namespace {

constexpr float kRemoteBodyTolerance = 0.002f;
constexpr float kRemoteBodyMotionDeg = 0.02f;
// Between IMU polls; the source queues every sample meanwhile.
constexpr int kImuWaitMs = 10;

bool ContinuesAfter(TestMessage message) { return message != TestMessage::kLeaveMode; }

std::string ObservationsPath(const std::string& folder, uint32_t base,
                             const DeviceConfig& config) {
  return Path_Join(folder,
                   CaptureFileName("calib_observations_", base, config.device_serial_number));
}

}  // namespace

bool CCaptureSession::RunRemoteBodyTest(CRemotePxcalibController* client,
                                        const ContinuousModeLimits& limits) {
  if (!Start(false)) {
    client->SendStatusMessage(kDeviceStartFailedText);
    return true;
  }
  store_->poseSolverTolerance = kRemoteBodyTolerance;
  store_->motionThresholdDeg = kRemoteBodyMotionDeg;
  // This wait has no limit, so the controller must be able to end it.
  TestMessage early = TestMessage::kEndTest;
  const bool held = tracked_->WaitForBaseConfigs([&] {
    if (!client->HasPendingMessage()) return false;
    early = TakeTestMessage(client);
    return true;
  });
  // Motion done before the ready message is out of turn: it ends the test as well.
  if (!held) return ContinuesAfter(early);
  // An earlier test's file of the same name is kept, or this test captures nothing.
  const std::optional<uint32_t> base = WaitForFileBase(tracked_.get());
  if (base && !MoveAsidePreviousFile(ObservationsPath(outputDir_, *base, config_))) {
    client->SendStatusMessage(kWriteoutFailedText);
    return true;
  }
  ApplyBaseConfigs();
  tracked_->Flush();
  if (client->SendReady() != kRemoteNoError) return true;

  const TestMessage message = AwaitMotionDone(client, limits.motionDoneSeconds, [this] {
    CaptureStep(true, nullptr, nullptr, nullptr, nullptr, kNoSensorHitMinimum,
                kNoSensorHitMinimum);
    ApplyBaseConfigs();
  });
  if (message != TestMessage::kMotionDone) return ContinuesAfter(message);
  Stop();
  if (client->SendCaptureComplete() != kRemoteNoError) return true;
  // Without a primary base nothing was observed: no file named after base 0.
  BaseStationInfo primary;
  bool written = false;
  if (store_->GetPrimaryBaseConfig(&primary)) {
    // With several bases the primary may be another than the one moved aside for.
    const std::string path = ObservationsPath(outputDir_, primary.serialNumber, config_);
    written = MoveAsidePreviousFile(path) && WriteObservationsToFile(path, *store_);
  }
  if (written) {
    client->SendResultsWritten();
  } else {
    client->SendStatusMessage(kWriteoutFailedText);
  }
  return true;
}

bool CCaptureSession::RunRemoteImuTest(CRemotePxcalibController* client,
                                       const ContinuousModeLimits& limits) {
  if (!Start(false)) {
    client->SendStatusMessage(kDeviceStartFailedText);
    return true;
  }
  const std::string& serial = config_.device_serial_number;
  const std::string path = Path_Join(outputDir_, "imu_observations_" + serial + ".json");
  if (!MoveAsidePreviousFile(path)) {
    client->SendStatusMessage(kWriteoutFailedText);
    return true;
  }
  tracked_->Flush();
  if (client->SendReady() != kRemoteNoError) return true;

  std::vector<ImuSampleRecord> samples;
  IPhotonarchSource* source = tracked_->source();
  // Frames are drained with the samples and dropped.
  const TestMessage message = AwaitMotionDone(client, limits.motionDoneSeconds, [&] {
    source->WaitForData(kImuWaitMs);
    tracked_->Poll(nullptr, &samples, nullptr, nullptr);
  });
  if (message != TestMessage::kMotionDone) return ContinuesAfter(message);
  Stop();
  if (client->SendCaptureComplete() != kRemoteNoError) return true;
  if (WriteImuSamplesFile(path, samples, serial)) {
    client->SendResultsWritten();
  } else {
    client->SendStatusMessage(kWriteoutFailedText);
  }
  return true;
}

}  // namespace corvan
