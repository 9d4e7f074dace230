#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvanlib/config/device_config.h"
#include "pxcalib/driver/capture_settings.h"
#include "pxcalib/driver/clients/remote_protocol.h"
#include "pxcalib/driver/tracked_object_session.h"

namespace corvan {

class CRemotePxcalibController;

// The waits of the remote-controlled test station; tests shorten them.
struct ContinuousModeLimits {
  uint16_t port = kRemoteControlPort;
  double motionDoneSeconds = 120.0;      // body and IMU tests, after the ready message
  double multiMotionDoneSeconds = 10.0;  // multi-device tests, after the ready message
  double multiSyncSeconds = 15.0;        // base-station sync of a multi-device test
  double connectRetrySeconds = 0.5;      // pause after a failed connect
};

// Status texts sent to the controller.
extern const char kNewTestExpectedText[];
extern const char kMotionDoneTimeoutText[];
extern const char kMotionDoneExpectedText[];
extern const char kDeviceStartFailedText[];
extern const char kWriteoutFailedText[];
extern const char kUnknownTestTypeText[];
extern const char kDeviceConfigText[];

// Takes a connection's first message. True when it is a new test with two payloads and an
// acceptable output folder first, which is then ready for files (made when missing).
// Otherwise it has been answered here (an error status sent back, a malformed message
// refused, a folder that cannot take files reported as a failed writeout), and *go says
// whether the mode goes on.
bool TakeNewTest(CRemotePxcalibController* client, std::vector<std::string>* payloads, bool* go);

// What the controller's message during a test asks for.
enum class TestMessage { kMotionDone, kEndTest, kLeaveMode };

// Takes the next message of a running test. Everything but motion done is answered here: an
// error status is sent back, an unexpected code gets kMotionDoneExpectedText.
TestMessage TakeTestMessage(CRemotePxcalibController* client);

// Runs `step` until the controller's next message arrives, and takes it. Without one within
// `limitSeconds` the timeout text is sent and the test ends.
TestMessage AwaitMotionDone(CRemotePxcalibController* client, double limitSeconds,
                            const std::function<void()>& step);

// A new-test payload that may name an output folder: not empty, no ".." component, no control
// character. It comes from the network and decides where files are written.
bool IsAcceptableOutputFolder(const std::string& folder);
// A base name for file names from the network: 1 to 32 of [A-Za-z0-9_-].
bool IsAcceptableSerialOverride(const std::string& serial);

// Connects, pausing between failed attempts; returns once connected.
void ConnectWithRetry(CRemotePxcalibController* client, double pauseSeconds);

// "/bodycal" with "/continuousmode": a body or IMU test of the one selected device per
// connection until the controller ends the mode or names an unknown test type. False, after a
// message, only when the CAD file cannot be read.
bool RunContinuousCapture(const std::string& cadPath, const CaptureSettings& settings,
                          const std::string& deviceSerial,
                          const ContinuousModeLimits& limits = ContinuousModeLimits(),
                          const PhotonarchSourceFactory& factory = DefaultSourceFactory());

// "/multicapture" with "/continuousmode": a multi-device test per connection until the
// controller ends the mode.
void RunContinuousMulticapture(const std::vector<DeviceConfig>& configs,
                               const std::string& disambiguation,
                               const ContinuousModeLimits& limits = ContinuousModeLimits(),
                               const PhotonarchSourceFactory& factory = DefaultSourceFactory());

}  // namespace corvan
