/*
 * Runs the remote-controlled test station. A loop connects to the controller on limits.port, takes
 * one new-test message, runs one test and disconnects, until a test reports that the mode ends.
 * TakeNewTest, TakeTestMessage and AwaitMotionDone answer each message that is not the expected
 * one, so their callers only branch on a bool or a TestMessage. Network payloads are checked by
 * IsAcceptableOutputFolder before they name the folder that receives files. The status texts
 * defined here are the only words sent back through SendStatusMessage.
 */
#include "pxcalib/driver/continuous_mode.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "corvanlib/platform/time_utils.h"
#include "pxcalib/driver/body_calibration.h"
#include "pxcalib/driver/capture_session.h"
#include "pxcalib/driver/clients/remote_pxcalib_controller.h"
#include "pxcalib/driver/multi_capture_session.h"
#include "pxcalib/driver/output_files.h"
#include "pxcalib/driver/tracked_device_selection.h"

namespace corvan {

const char kNewTestExpectedText[] = "did not receive expected new test message";
const char kMotionDoneTimeoutText[] = "timeout waiting for motion done message";
const char kMotionDoneExpectedText[] = "did not receive expected motion done message";
const char kDeviceStartFailedText[] = "device detect/start failed";
const char kWriteoutFailedText[] = "writeout of test results failed";
const char kUnknownTestTypeText[] = "unknown test type";
const char kDeviceConfigText[] = "could not read tracked device config";

namespace {

// One single-device test on a connected client, from its new-test message on. False when the
// mode ends.
bool RunSingleDeviceTest(CRemotePxcalibController* client, const DeviceConfig& cad,
                         const std::string& cadPath, const CaptureSettings& settings,
                         const std::string& deviceSerial, const ContinuousModeLimits& limits,
                         const PhotonarchSourceFactory& factory) {
  // payloads[0] is the test's output folder and payloads[1] its type.
  std::vector<std::string> payloads;
  bool go = true;
  // When no test was taken, TakeNewTest's `go` decides whether the next connection is served.
  if (!TakeNewTest(client, &payloads, &go)) return go;
  // Indexing is within range: TakeNewTest returns true only with exactly two payloads.
  std::printf("Received new test %s, %s.\n", payloads[0].c_str(), payloads[1].c_str());
  DeviceConfig config;
  // A device that cannot be selected is reported and the mode goes on (true).
  if (!SelectTrackedDevice(&config, &cad, deviceSerial)) {
    client->SendStatusMessage(kDeviceConfigText);
    return true;
  }
  const std::string& type = payloads[1];
  if (type == "body") {
    if (!TakeCadModel(cad, cadPath, &config)) {
      client->SendStatusMessage(kDeviceConfigText);
      return true;
    }
    // The session writes into the folder TakeNewTest checked and prepared.
    CCaptureSession capture(config, payloads[0], settings, factory);
    // The test's own result decides whether the mode continues.
    return capture.RunRemoteBodyTest(client, limits);
  }
  if (type == "imu") {
    CCaptureSession capture(config, payloads[0], settings, factory);
    return capture.RunRemoteImuTest(client, limits);
  }
  // An unknown type is reported and, unlike a device failure, ends the mode.
  client->SendStatusMessage(kUnknownTestTypeText);
  return false;
}

}  // namespace

// Splits the string at '/' and '\' and refuses any component exactly "..". For "a/../b", the
// components are "a" and then "..", so it returns false. "a/..b" passes, because "..b" is not
// "..". Running to start == size compares a trailing empty component, which never equals "..".
bool IsAcceptableOutputFolder(const std::string& folder) {
  if (folder.empty()) return false;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find_first_of("/\\", start);
    if (end == std::string::npos) end = folder.size();
    if (folder.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  // Bytes from 0x80 up pass, so UTF-8 folder names are kept.
  for (unsigned char c : folder) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// ASCII only. For example, "ABC-1_x" passes, while "a.b" fails on the '.' and a 33-character
// string fails on its length.
bool IsAcceptableSerialOverride(const std::string& serial) {
  if (serial.empty() || serial.size() > 32) return false;
  for (unsigned char c : serial) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

bool TakeNewTest(CRemotePxcalibController* client, std::vector<std::string>* payloads,
                 bool* go) {
  *go = true;
  // `go` is set true first, so only a leave-mode message makes it false.
  int code = 0;
  const int status = client->ReceiveCommand(&code, payloads);
  // After a transport error, the status is sent back and the mode goes on.
  if (status != kRemoteNoError) {
    client->SendErrorStatus(status);
    return false;
  }
  // An abort before any test is not answered, and the next connection is awaited.
  if (code == kRemoteAbortTest) return false;
  if (code == kRemoteLeaveContinuousMode) {
    *go = false;
    return false;
  }
  // A wrong code, a payload count other than two and a refused folder all get the same text.
  if (code != kRemoteNewTest || payloads->size() != 2 || !IsAcceptableOutputFolder((*payloads)[0])) {
    client->SendStatusMessage(kNewTestExpectedText);
    return false;
  }
  // The test's folder is made ready before any device starts: a test whose results could not
  // be written is not run.
  if (!PrepareOutputFolder((*payloads)[0])) {
    client->SendStatusMessage(kWriteoutFailedText);
    return false;
  }
  return true;
}

TestMessage TakeTestMessage(CRemotePxcalibController* client) {
  int code = 0;
  // Test messages carry no payloads.
  const int status = client->ReceiveCommand(&code);
  if (status != kRemoteNoError) {
    client->SendErrorStatus(status);
    return TestMessage::kEndTest;
  }
  if (code == kRemoteMotionDone) return TestMessage::kMotionDone;
  if (code == kRemoteLeaveContinuousMode) return TestMessage::kLeaveMode;
  // An abort ends the test silently; any other code is told a motion done was expected.
  if (code != kRemoteAbortTest) client->SendStatusMessage(kMotionDoneExpectedText);
  return TestMessage::kEndTest;
}

// `step` runs at least once. The loop has no pause of its own, so its pace is that of `step`.
TestMessage AwaitMotionDone(CRemotePxcalibController* client, double limitSeconds,
                            const std::function<void()>& step) {
  const int64_t start = Time_GetTicks();
  while (true) {
    step();
    // The message check comes before the time check, so a message pending at the limit is still
    // taken.
    if (client->HasPendingMessage()) return TakeTestMessage(client);
    if (Time_TicksToSeconds(Time_GetTicks() - start) >= limitSeconds) {
      client->SendStatusMessage(kMotionDoneTimeoutText);
      return TestMessage::kEndTest;
    }
  }
}

// Each failed attempt is disconnected before the pause. While connects keep failing, this never
// returns.
void ConnectWithRetry(CRemotePxcalibController* client, double pauseSeconds) {
  while (client->Connect() != kRemoteNoError) {
    client->Disconnect();
    std::this_thread::sleep_for(std::chrono::duration<double>(pauseSeconds));
  }
}

bool RunContinuousCapture(const std::string& cadPath, const CaptureSettings& settings,
                          const std::string& deviceSerial, const ContinuousModeLimits& limits,
                          const PhotonarchSourceFactory& factory) {
  DeviceConfig cad;
  std::string error;
  // The CAD file is read once and serves every test of the mode.
  if (!cad.LoadFile(&error, cadPath, false)) {
    std::printf("ERROR:  Could not read tracked device CAD/reference file \"%s\": %s.\n",
                cadPath.c_str(), error.c_str());
    return false;
  }
  // One client object is reused, and it reconnects for each test.
  CRemotePxcalibController client(limits.port);
  std::printf("PXCALIB CONTINUOUS CAPTURE MODE\n");
  bool go = true;
  while (go) {
    ConnectWithRetry(&client, limits.connectRetrySeconds);
    go = RunSingleDeviceTest(&client, cad, cadPath, settings, deviceSerial, limits, factory);
    // Disconnects after every test, whatever its result, before the next connection is awaited.
    client.Disconnect();
  }
  return true;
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
