// The receiver commands: pairing of the connected device and of every receiver, forgetting the
// paired device, receiver information and factory resets.
#include <cstdint>
#include <cstdio>
#include <string>

#include "photonarch_console/all_dongles.h"
#include "photonarch_console/device_info.h"
#include "photonarch_console/dongle.h"
#include "photonarch_console/photonarch_console.h"

namespace corvan {
namespace {

// In the receivers' own unit, as the prompt always asks for.
constexpr int kPairTimeout = 10000;
// Used for both pairall and forcepairall. The tests see it sent as {1, 0x98, 0x3A}.
constexpr uint32_t kPairAllTimeout = 15000;

}  // namespace

// A receiver is told to pair with kPairTimeout and force off. Any other device gets
// RequestPairing(0) instead. Every command here returns true, whatever the outcome.
bool CPhotonarchConsole::PairCommand(const CommandArgs&, const DeviceThreads& device) {
  if (device.imu.IsReceiver()) {
    device.imu.PairReceiver(kPairTimeout, false);
  } else {
    device.imu.RequestPairing(0);
  }
  return true;
}

bool CPhotonarchConsole::PairAllCommand(const CommandArgs&) {
  PairAllDongles(kPairAllTimeout, false);
  return true;
}

bool CPhotonarchConsole::ForcePairAllCommand(const CommandArgs&) {
  // The force flag is the only difference from pairall. With it set, receivers that already have a
  // connected device are paired too.
  PairAllDongles(kPairAllTimeout, true);
  return true;
}

bool CPhotonarchConsole::UnpairCommand(const CommandArgs&, const DeviceThreads& device) {
  device.imu.WipePairing();
  return true;
}

bool CPhotonarchConsole::UnpairAllCommand(const CommandArgs&) {
  UnpairAllDongles();
  return true;
}

bool CPhotonarchConsole::DongleInfoCommand(const CommandArgs&) {
  std::string text;
  GetAllDongleInfo(&text);
  // Prints the text GetAllDongleInfo filled in, followed by a newline.
  std::printf("%s\n", text.c_str());
  return true;
}

bool CPhotonarchConsole::DeviceInfoCommand(const CommandArgs&) {
  PrintDeviceInfo();
  return true;
}

bool CPhotonarchConsole::DongleResetCommand(const CommandArgs&, const DeviceThreads& device) {
  // Only a connected receiver can be reset. For other devices the command prints a hint and sends
  // nothing.
  if (!device.imu.IsReceiver()) {
    std::printf("Connect to a dongle first\n");
    return true;
  }
  // A second handle on the same receiver, separate from the report threads'. It closes when the
  // command returns.
  CDongle dongle(device.imu.GetSerial());
  // Wipe(true) sends factory reset code 0x86. Both the failure and success messages name CDongle's
  // serial.
  if (dongle.Wipe(true) == kDongleOk) {
    std::printf(
        "Dongle %s reset to factory defaults. On next power cycle, automatic pairing will "
        "begin.\n",
        dongle.serial.c_str());
  } else {
    std::printf("Failed to send factory reset to dongle %s\n", dongle.serial.c_str());
  }
  return true;
}

bool CPhotonarchConsole::DongleResetAllCommand(const CommandArgs&) {
  ResetAllDongles();
  return true;
}

}  // namespace corvan
