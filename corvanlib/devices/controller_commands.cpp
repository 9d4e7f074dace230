/*
 * Builds short controller command messages and hands each to SendControllerCommand with a try
 * count. A message is a command byte, a length byte and then its parameters. Haptic pulses go with
 * kHapticTries (1) and every other command with kCommandTries (100).
 */
#include "corvanlib/devices/controller_commands.h"

#include <cstring>

#include "corvanlib/devices/receiver_commands.h"

namespace corvan {
namespace {

constexpr int32_t kHapticTries = 1;
constexpr int32_t kCommandTries = 100;

}  // namespace

// Only states 0, 1, 2 and 4 have names, each four characters long; any other state gives an empty
// name.
std::string PowerStateName(int state) {
  switch (state) {
    case 0: return "wake";
    case 1: return "stby";
    case 2: return "doze";
    case 4: return "off!";
    default: return "";
  }
}

bool CControllerCommands::TriggerHapticPulse(uint8_t target, uint16_t on_us, uint16_t off_us,
                                             uint16_t repeat_count, uint8_t last_parameter) {
  // After length 8 come the target, then on, off and repeat as little-endian 16-bit values, then
  // the last parameter: on_us 500 (0x01F4) is sent as F4 01.
  const uint8_t command[] = {kHapticPulseCommand,
                             8,
                             target,
                             static_cast<uint8_t>(on_us),
                             static_cast<uint8_t>(on_us >> 8),
                             static_cast<uint8_t>(off_us),
                             static_cast<uint8_t>(off_us >> 8),
                             static_cast<uint8_t>(repeat_count),
                             static_cast<uint8_t>(repeat_count >> 8),
                             last_parameter};
  return SendControllerCommand(command, sizeof(command), kHapticTries);
}

bool CControllerCommands::TrackpadCalibrate() {
  const uint8_t command[] = {kTrackpadCalibrateCommand, 0};
  return SendControllerCommand(command, sizeof(command), kCommandTries);
}

bool CControllerCommands::CapSenseCalibrate() {
  const uint8_t command[] = {kCapSenseCalibrateCommand, 0};
  return SendControllerCommand(command, sizeof(command), kCommandTries);
}

bool CControllerCommands::SetPowerState(int state) {
  const std::string name = PowerStateName(state);
  // An unnamed state, such as 3, returns false without sending anything.
  if (name.size() != 4) return false;
  uint8_t command[2 + 4] = {kPowerStateCommand, 4};
  // The name's four characters are the parameters, sent with no terminator.
  std::memcpy(command + 2, name.data(), 4);
  return SendControllerCommand(command, sizeof(command), kCommandTries);
}

bool CControllerCommands::SetTrackpadDebug(int on) {
  // This command's length byte is 0 although the flag and 0xFF follow it.
  const uint8_t command[] = {kTrackpadDebugCommand, 0, static_cast<uint8_t>(on), 0xFF};
  return SendControllerCommand(command, sizeof(command), kCommandTries);
}

}  // namespace corvan
