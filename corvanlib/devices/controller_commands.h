#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corvanlib/devices/vr_controller_usb.h"

namespace corvan {

// The receiver's name of a power state: 0 "wake", 1 "stby", 2 "doze", 4 "off!"; empty for
// any other state.
std::string PowerStateName(int state);

// The commands of IVrControllerUsb, encoded once for both ways to a controller: a receiver's
// command channel and a wired controller's feature report 0. A command is {code, payload
// length, payload}; the transport pads it with zeros to the size of its report.
class CControllerCommands : public IVrControllerUsb {
 public:
  bool TriggerHapticPulse(uint8_t target, uint16_t on_us, uint16_t off_us, uint16_t repeat_count,
                          uint8_t last_parameter) final;
  bool TrackpadCalibrate() final;
  bool CapSenseCalibrate() final;
  // False, with nothing sent, for a state without a name.
  bool SetPowerState(int state) final;
  bool SetTrackpadDebug(int on) final;

 protected:
  ~CControllerCommands() = default;

  // Sends the `length` bytes of one command (at most 16), with up to `tries` attempts; true
  // when the device took it.
  virtual bool SendControllerCommand(const uint8_t* command, size_t length, int32_t tries) = 0;
};

}  // namespace corvan
