// The remote-controlled multi-device test of CMultiCaptureSession.
#include <cstdio>
#include <string>
#include <vector>

#include "pxcalib/driver/clients/remote_pxcalib_controller.h"
#include "pxcalib/driver/continuous_mode.h"
#include "pxcalib/driver/multi_capture_session.h"

namespace corvan {

// Returns true after any failure of this test so the mode can serve another; false only when the
// controller's message during the capture is the leave message.
bool CMultiCaptureSession::RunRemoteTest(CRemotePxcalibController* client,
                                         const ContinuousModeLimits& limits) {
  std::vector<std::string> payloads;
  bool go = true;
  // payloads is then read as the output folder at [0] and the serial override, or "none", at [1].
  if (!TakeNewTest(client, &payloads, &go)) return go;
  // The override names files too: anything unexpected makes the message malformed.
  if (payloads[1] != "none" && !IsAcceptableSerialOverride(payloads[1])) {
    client->SendStatusMessage(kNewTestExpectedText);
    return true;
  }
  std::printf("Received new test %s , %s.\n", payloads[0].c_str(), payloads[1].c_str());
  outputDirectory = payloads[0];
  if (payloads[1] != "none") baseSerialOverride = payloads[1];

  if (!StartAll()) {
    client->SendStatusMessage(kDeviceStartFailedText);
    return true;
  }
  if (!WaitForBaseStation(limits.multiSyncSeconds)) {
    client->SendStatusMessage("basestation detect/start failed");
    return true;
  }
  if (client->SendReady() != kRemoteNoError) return true;
  const TestMessage message =
      AwaitMotionDone(client, limits.multiMotionDoneSeconds, [this] { PollAllOrYield(); });
  // Any message other than motion-done ends the test without stopping the devices or writing
  // files; only kLeaveMode makes the result false.
  if (message != TestMessage::kMotionDone) return message != TestMessage::kLeaveMode;
  StopAll();
  if (client->SendCaptureComplete() != kRemoteNoError) return true;
  if (BuildObservations()) {
    client->SendResultsWritten();
  } else {
    client->SendStatusMessage(kWriteoutFailedText);
  }
  return true;
}

}  // namespace corvan
