#pragma once

#include <string>

#include "corvanlib/records/imu_sample_record.h"
#include "corvanlib/records/optical_frame.h"
#include "corvanlib/records/source_event_record.h"

namespace corvan {

class DeviceClock;
struct BaseStationInfo;
struct BaseDynamicState;

// What the programs read from one tracked device: IMU samples, device events, text lines and,
// from the sync-detect source, base-station frames and BDX records. The device's report
// threads fill the source on the USB polling thread; the program's threads wait on it and pop.
//
// Every Pop takes the oldest entry of its kind; a null output discards it. False, with the
// outputs untouched, when there is nothing to take. Times are device seconds.
class IPhotonarchSource {
 public:
  virtual ~IPhotonarchSource() = default;

  // Connects to the device (whether it is ready is read with IsConnected).
  virtual void Start() = 0;
  // Lets go of the device; queued events and text lines stay until popped.
  virtual void Stop() = 0;
  virtual bool IsOpen() = 0;       // the device's report threads run
  virtual bool IsConnected() = 0;  // and the device is open and reachable
  virtual void ClearImuQueue() = 0;
  // Returns once something may be ready, or after at most `milliseconds` (-1: no limit).
  virtual void WaitForData(int milliseconds) = 0;
  virtual bool PopMessage(std::string* message) = 0;
  virtual bool PopEvent(SourceEventRecord* event) = 0;
  virtual bool PopImuSample(ImuSampleRecord* sample) = 0;
  virtual bool PopFrame(OpticalFrame* frame) = 0;
  virtual bool PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic) = 0;
  // The time up to which the queued output is complete.
  virtual double GetTime() = 0;
  virtual std::string GetDisplayName() = 0;
  virtual std::string GetStatsString() = 0;
  // The device's firmware and hardware texts; false, with `text` emptied, unless connected.
  virtual bool GetVersionString(std::string* text) = 0;
  virtual bool GetHardwareString(std::string* text) = 0;
  // The device's clock (host seconds = device seconds + its offset); never null.
  virtual DeviceClock* GetClock() = 0;
  virtual double GetHostTime() = 0;  // host seconds now
};

}  // namespace corvan
