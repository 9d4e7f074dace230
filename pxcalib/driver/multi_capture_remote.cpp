// The remote-controlled multi-device test of CMultiCaptureSession.
#include <cstdio>
#include <string>
#include <vector>

#include "corvanlib/platform/time_utils.h"
#include "pxcalib/driver/clients/remote_pxcalib_controller.h"
#include "pxcalib/driver/continuous_mode.h"
#include "pxcalib/driver/multi_capture_session.h"

namespace corvan {

bool CMultiCaptureSession::RunRemoteTest(CRemotePxcalibController* client,
                                         const ContinuousModeLimits& limits) {
  int code = 0;
  std::vector<std::string> payloads;
  int status = client->ReceiveCommand(&code, &payloads);
  if (status != kRemoteNoError) {
    client->SendErrorStatus(status);
    return true;
  }
  if (code == kRemoteAbortTest) return true;
  if (code == kRemoteLeaveContinuousMode) return false;
  // Both payloads decide file paths: anything unexpected is a malformed new-test message.
  if (code != kRemoteNewTest || payloads.size() != 2 || !IsAcceptableOutputFolder(payloads[0]) ||
      (payloads[1] != "none" && !IsAcceptableSerialOverride(payloads[1]))) {
    client->SendStatusMessage(kNewTestExpectedText);
    return true;
  }
  std::printf("Received new test %s , %s.\n", payloads[0].c_str(), payloads[1].c_str());
  outputDirectory = payloads[0];
  if (payloads[1] != "none") baseSerialOverride = payloads[1];

  if (!StartAll()) {
    client->SendStatusMessage("device detect/start failed");
    return true;
  }
  if (!WaitForBaseStation(limits.multiSyncSeconds)) {
    client->SendStatusMessage("basestation detect/start failed");
    return true;
  }
  if (client->SendReady() != kRemoteNoError) return true;
  const int64_t start = Time_GetTicks();
  while (true) {
    PollAllOrYield();
    if (!client->HasPendingMessage()) {
      if (Time_TicksToSeconds(Time_GetTicks() - start) >= limits.multiMotionDoneSeconds) {
        client->SendStatusMessage(kMotionDoneTimeoutText);
        return true;
      }
      continue;
    }
    status = client->ReceiveCommand(&code, &payloads);
    if (status != kRemoteNoError) {
      client->SendErrorStatus(status);
      return true;
    }
    if (code == kRemoteAbortTest) return true;
    if (code == kRemoteLeaveContinuousMode) return false;
    if (code != kRemoteMotionDone) {
      client->SendStatusMessage("did not receive expected motion done message");
      return true;
    }
    StopAll();
    if (client->SendCaptureComplete() != kRemoteNoError) return true;
    if (BuildObservations()) {
      client->SendResultsWritten();
    } else {
      client->SendStatusMessage("writeout of test results failed");
    }
    return true;
  }
}

}  // namespace corvan
