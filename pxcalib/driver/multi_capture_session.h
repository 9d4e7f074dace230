#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/config/device_config.h"
#include "corvanlib/records/optical_frame.h"
#include "pxcalib/driver/tracked_object_session.h"

namespace corvan {

class CRemotePxcalibController;
struct ContinuousModeLimits;

// How long a fixture-driven capture may turn before it counts as stuck.
constexpr double kOrbitcageCaptureSeconds = 10.0;

// Every attached tracked device captured at once, in front of one base station: while the
// fixture turns them (or for a fixed time) the main thread only collects each device's frames;
// afterwards one thread per device solves that device's observations, and each device with
// enough of them gets a "multicapture_observations_" file. Main thread only, apart from the
// solve threads of BuildObservations.
class CMultiCaptureSession {
 public:
  CMultiCaptureSession(const std::vector<DeviceConfig>& configs,
                       const std::string& disambiguation,
                       const PhotonarchSourceFactory& factory = DefaultSourceFactory());
  ~CMultiCaptureSession();
  CMultiCaptureSession(const CMultiCaptureSession&) = delete;
  CMultiCaptureSession& operator=(const CMultiCaptureSession&) = delete;

  // Starts every source and empties the frame lists. False when a device has no source or does
  // not connect (later devices stay unstarted): nothing could deliver its frames.
  bool StartAll();
  bool StopAll();
  // One poll of every device, its frames appended to its list; never waits.
  void PollAll();
  // Until every device holds a base configuration or `timeoutSeconds` have passed; then all
  // must have met the same base first.
  bool WaitForBaseStation(double timeoutSeconds);
  // Solves each device's frames on its own thread and writes one file per device with more
  // than 9 observations. False when a file could not be written or a device had too few.
  bool BuildObservations();
  // The whole capture: fixture (unless timed), sync, one line of `input` unless
  // noninteractive, capture, observations.
  bool RunTestCapture(std::istream& input);

  // One test of continuous mode on a connected client: the new-test message, then a capture
  // until the controller's motion-done message. False when the controller ends the mode.
  bool RunRemoteTest(CRemotePxcalibController* client, const ContinuousModeLimits& limits);

  size_t deviceCount() const { return tracked_.size(); }
  CTrackedObjectSession* trackedObject(size_t i) const { return tracked_[i].get(); }
  const std::vector<OpticalFrame>& frames(size_t i) const { return frames_[i]; }

  bool noninteractive = false;
  bool timed = false;
  double seconds = 0.0;
  std::string baseSerialOverride;  // empty: the base's own serial names the files
  std::string outputDirectory;
  double fixtureLimitSeconds = kOrbitcageCaptureSeconds;

 private:
  size_t FrameCount() const;
  void PollAllOrYield();

  // The devices' waits share one clock, as they share the console.
  std::shared_ptr<WaitReporter> waits_ = std::make_shared<WaitReporter>();
  std::vector<std::unique_ptr<CTrackedObjectSession>> tracked_;
  std::vector<std::vector<OpticalFrame>> frames_;
};

// The column a device takes in the Ready/Wait lines: the three characters of its serial after
// the first four, padded with blanks when the serial is shorter.
std::string ShortDeviceId(const std::string& serial);

}  // namespace corvan
