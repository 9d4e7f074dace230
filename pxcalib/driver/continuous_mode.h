#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvanlib/config/device_config.h"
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

// A new-test payload that may name an output folder: not empty, no ".." component, no control
// character. It comes from the network and decides where files are written.
bool IsAcceptableOutputFolder(const std::string& folder);
// A base name for file names from the network: 1 to 32 of [A-Za-z0-9_-].
bool IsAcceptableSerialOverride(const std::string& serial);

// Connects, pausing between failed attempts; returns once connected.
void ConnectWithRetry(CRemotePxcalibController* client, double pauseSeconds);

// "/multicapture" with "/continuousmode": a multi-device test per connection until the
// controller ends the mode.
void RunContinuousMulticapture(const std::vector<DeviceConfig>& configs,
                               const std::string& disambiguation,
                               const ContinuousModeLimits& limits = ContinuousModeLimits(),
                               const PhotonarchSourceFactory& factory = DefaultSourceFactory());

}  // namespace corvan
