#pragma once

#include <cstdint>

namespace corvan {

// Commands to a controller: implemented by the IMU report thread over a receiver's command
// channel, and by the wired controller thread over its feature report 0. The commands return
// true when the device took them; the version getters return false while the version is
// unknown. Callers never own an implementation through this interface, so its destructor is
// not virtual.
class IVrControllerUsb {
 public:
  virtual bool TriggerHapticPulse(uint8_t target, uint16_t on_us, uint16_t off_us,
                                  uint16_t repeat_count, uint8_t last_parameter) = 0;
  virtual bool TrackpadCalibrate() = 0;
  virtual bool CapSenseCalibrate() = 0;
  virtual bool SetPowerState(int state) = 0;
  virtual bool GetVrcVersion(uint32_t* version) = 0;
  virtual bool GetRadioVersion(uint32_t* version) = 0;
  virtual bool GetPeripheralMcuVersion(uint32_t* version) = 0;
  virtual bool SetTrackpadDebug(int on) = 0;

 protected:
  ~IVrControllerUsb() = default;
};

}  // namespace corvan
