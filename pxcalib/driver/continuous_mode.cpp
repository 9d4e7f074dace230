#include "pxcalib/driver/continuous_mode.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "pxcalib/driver/clients/remote_pxcalib_controller.h"
#include "pxcalib/driver/multi_capture_session.h"

namespace corvan {

const char kNewTestExpectedText[] = "did not receive expected new test message";
const char kMotionDoneTimeoutText[] = "timeout waiting for motion done message";

bool IsAcceptableOutputFolder(const std::string& folder) {
  if (folder.empty()) return false;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find_first_of("/\\", start);
    if (end == std::string::npos) end = folder.size();
    if (folder.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  for (unsigned char c : folder) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool IsAcceptableSerialOverride(const std::string& serial) {
  if (serial.empty() || serial.size() > 32) return false;
  for (unsigned char c : serial) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

void ConnectWithRetry(CRemotePxcalibController* client, double pauseSeconds) {
  while (client->Connect() != kRemoteNoError) {
    client->Disconnect();
    std::this_thread::sleep_for(std::chrono::duration<double>(pauseSeconds));
  }
}

void RunContinuousMulticapture(const std::vector<DeviceConfig>& configs,
                               const std::string& disambiguation,
                               const ContinuousModeLimits& limits,
                               const PhotonarchSourceFactory& factory) {
  CRemotePxcalibController client(limits.port);
  std::printf("PXCALIB CONTINUOUS MULTICAPTURE MODE\n");
  bool go = true;
  while (go) {
    // Connected first, so that the sources are built once per test, not per attempt.
    ConnectWithRetry(&client, limits.connectRetrySeconds);
    CMultiCaptureSession capture(configs, disambiguation, factory);
    go = capture.RunRemoteTest(&client, limits);
    client.Disconnect();
  }
}

}  // namespace corvan
