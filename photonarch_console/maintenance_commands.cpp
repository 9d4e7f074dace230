// The maintenance and status commands: error counters, versions, USB statistics, sensor
// scheduling, the sync-detect mode, the serial filter, ISP and FPGA maintenance, reboot and
// power-off, the waits, and the test of the outside vendor's headset board.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/devices/device_maintenance.h"
#include "corvanlib/devices/hmd_board_thread.h"
#include "corvanlib/devices/usb_polling_thread.h"
#include "corvanlib/devices/vr_controller_usb_thread.h"
#include "corvanlib/platform/long_text.h"
#include "corvanlib/platform/text_convert.h"
#include "corvanlib/platform/thread_utils.h"
#include "photonarch_console/photonarch_console.h"
#include "photonarch_console/test_hmd_hid_callback.h"

namespace corvan {
namespace {

// The USB statistics interval while "usbcheck" prints once a second, and after it.
constexpr int32_t kUsbCheckIntervalSeconds = 1;
constexpr int32_t kUsbStatsIntervalSeconds = 10;

// Sensor scheduling modes.
constexpr int kSchedulingDisabled = 0;
constexpr int kSchedulingEnabled = 1;
constexpr int kSchedulingTest = 2;

constexpr int32_t kRebootMode = 1;
constexpr int kPowerOff = 4;
// Size of each board text buffer that VersionCommand hands to GetBoardInfo; the two texts are
// never printed.
constexpr size_t kBoardTextSize = 128;
// How long "hmdhidtest" listens; the prompt waits that long.
constexpr uint32_t kHmdTestMs = 100000;

// Any value other than the two named modes, including one read back from the device, shows as
// "disabled".
const char* SchedulingName(int mode) {
  switch (mode) {
    case kSchedulingEnabled: return "enabled";
    case kSchedulingTest: return "in test mode";
    default: return "disabled";
  }
}

// The milliseconds of a wait, read as the prompt reads numbers. False for a negative number,
// which would read as some 49 days, and for text that is no number.
bool ReadWaitMilliseconds(const std::string& word, uint32_t* milliseconds) {
  const char* text = word.c_str();
  char* end = nullptr;
  // strtoll with base 0 accepts decimal, 0x hex and leading-zero octal, so "-0x10" is caught as
  // negative, "1ms" reads as 1 with the rest ignored, and "-0" passes as zero.
  const long long value = std::strtoll(text, &end, 0);
  if (end == text || value < 0) return false;
  *milliseconds = StrToULong32(text);
  return true;
}

// The main thread sleeps the milliseconds of words[1]; without it, prints `usage`.
void SleepOrShowUsage(const std::vector<std::string>& words, const char* usage) {
  // A bare "wait" or "sleep" prints its usage and does not sleep.
  if (words.size() < 2) {
    std::printf("%s", usage);
    return;
  }
  uint32_t milliseconds = 0;
  if (!ReadWaitMilliseconds(words[1], &milliseconds)) {
    std::printf("Invalid '%s' duration: %s (milliseconds, 0 or more)\n", words[0].c_str(),
                words[1].c_str());
    return;
  }
  SleepMilliseconds(milliseconds);
}

}  // namespace

// Returns true, as most commands here do, to stay at the prompt on the same device; false makes
// the console select a device again.
bool CPhotonarchConsole::ErrorsCommand(const CommandArgs&, const DeviceThreads& device) {
  // Zeroed first: the device does not send the last counter's high bytes.
  ErrorReport report;
  // On a failed read only the error line is printed.
  if (!ReadErrorReport(&device.imu.device, &report)) {
    std::printf("Error reading Photonarch Error Report\n");
    return true;
  }
  // The names pair with the report fields in print order; %-28s pads each name so the colons line
  // up.
  const struct {
    const char* name;
    uint32_t value;
  } kCounters[kErrorReportCounters] = {
      {"missing_rising_edge", report.missing_rising_edge},
      {"backward_time", report.backward_time},
      {"pulse_queue_overflow", report.pulse_queue_overflow},
      {"short_sync", report.short_sync},
      {"long_sync", report.long_sync},
      {"invalid_calibration_size", report.invalid_calibration_size},
      {"invalid_calibration_crc", report.invalid_calibration_crc},
      {"invalid_calibration_version", report.invalid_calibration_version},
      {"queue_overflow", report.queue_overflow},
      {"spammy_sensor", report.spammy_sensor},
      {"flags", report.flags},
      {"long_optical_packet_delay", report.long_optical_packet_delay},
  };
  for (const auto& counter : kCounters) std::printf("%-28s: %u\n", counter.name, counter.value);
  return true;
}

bool CPhotonarchConsole::VersionCommand(const CommandArgs&, const DeviceThreads& device) {
  CPhotonarchIMUThread& imu = device.imu;
  // The result of ReadFirmwareVersion is not checked, and each getter below that fails just leaves
  // its line out.
  imu.ReadFirmwareVersion();
  uint32_t build_stamp = 0;
  int32_t board_model = 0;
  char text_a[kBoardTextSize] = "null";
  char text_b[kBoardTextSize] = "null";
  if (imu.GetBoardInfo(&build_stamp, &board_model, text_a, sizeof(text_a), text_b,
                       sizeof(text_b))) {
    std::printf("Quillon Board Model: %i\n", board_model);
  }
  std::string text;
  if (imu.GetVersionString(&text)) std::printf("Quillon Version: %s\n", text.c_str());
  uint32_t hardware_id = 0;
  // The revision line needs both the hardware text and the id; if either call fails, the line is
  // dropped.
  if (imu.GetHardwareString(&text) && imu.GetHardwareId(&hardware_id)) {
    std::printf("Hardware Revision: 0x%08x %s\n", hardware_id, text.c_str());
  }
  // Devices without a controller interface stop after the board lines.
  if (device.controller == nullptr) return true;
  uint32_t version = 0;
  if (device.controller->GetVrcVersion(&version)) {
    std::printf("VRC Version %i\n", static_cast<int>(version));
  }
  if (device.controller->GetRadioVersion(&version)) {
    std::printf("Radio Version: %i\n", static_cast<int>(version));
  }
  if (device.controller->GetPeripheralMcuVersion(&version)) {
    std::printf("Peripheral MCU Application Version: %i\n", static_cast<int>(version));
  }
  return true;
}

bool CPhotonarchConsole::UsbStatsCommand(const CommandArgs&) {
  std::printf("%s", UsbThread_GetStatusText().c_str());
  return true;
}

bool CPhotonarchConsole::UsbCheckCommand(const CommandArgs&) {
  // Each call flips the flag, so repeated "usbcheck" lines alternate between on and off.
  const bool on = !usbCheck.load();
  usbCheck = on;
  if (on) {
    // The one-second window makes the worker's table show per-second rates; turning the check off
    // goes back to 10-second rates.
    UsbThread_ResetStats(kUsbCheckIntervalSeconds);
    CCorvanThread::Start();  // the worker prints the table
  } else {
    UsbThread_ResetStats(kUsbStatsIntervalSeconds);
  }
  return true;
}

bool CPhotonarchConsole::ScheduleCommand(const CommandArgs& args, const DeviceThreads& device) {
  int mode = kSchedulingDisabled;
  // With a word, the mode is set and the printed name is the requested mode, not a read-back.
  // Without one, the device's current mode is read, and a failed read prints "disabled".
  if (args.HasText(1)) {
    const std::string& word = args.words[1];
    if (word == "enable") {
      mode = kSchedulingEnabled;
    } else if (word == "disable") {
      mode = kSchedulingDisabled;
    } else if (word == "test") {
      mode = kSchedulingTest;
    } else {
      // Words are compared case-sensitively, so "Test" is refused without touching the device; the
      // reply ends with a space after its newline.
      std::printf("Invalid 'schedule' parameter: %s\n ", word.c_str());
      return true;
    }
    device.imu.SetSensorScheduling(mode);
  } else {
    uint8_t state = 0;
    if (device.imu.GetSensorScheduling(&state)) mode = state;
  }
  std::printf("Sensor Scheduling is '%s'\n", SchedulingName(mode));
  if (mode == kSchedulingTest) {
    std::printf(
        "Sensor Scheduling is in test mode.  Scheduling is simulated.\n\tAll sensor events that "
        "would be ignored will have 8000 added to their width.\n");
  }
  return true;
}

bool CPhotonarchConsole::RawCommand(const CommandArgs&, const DeviceThreads& device) {
  // Cycles 0 → 1 → 2 → 0 on each "raw"; any other stored value goes to 0.
  syncDetectMode = syncDetectMode == 0 ? 1 : syncDetectMode == 1 ? 2 : 0;
  device.imu.SetSyncDetectMode(syncDetectMode);
  std::printf("Sync detect mode %d.\n", syncDetectMode);
  return true;
}

bool CPhotonarchConsole::SerialCommand(const CommandArgs& args) {
  // Clearing first means a bare "serial" removes the filter; a given word is stored upper-cased.
  args.serialFilter->clear();
  if (args.HasText(1)) *args.serialFilter = Str_ToUpper(args.words[1]);
  return false;  // select again, with the new filter
}

bool CPhotonarchConsole::IspCommand(const CommandArgs&, const DeviceThreads& device) {
  // Success returns false, so the console drops this connection and selects a device again; on
  // failure the connection stays.
  if (device.imu.RebootToIsp()) {
    std::printf("Rebooting in ISP mode...\n");
    return false;
  }
  std::printf("Error starting ISP mode.\n");
  return true;
}

bool CPhotonarchConsole::IspDivCommand(const CommandArgs& args, const DeviceThreads& device) {
  if (!args.Has(1)) {
    std::printf("Usage: ispdiv n\n");
    return true;
  }
  device.imu.SetIspDivider(static_cast<int>(args.ULong(1, 0)));
  return true;
}

bool CPhotonarchConsole::FpgaResetCommand(const CommandArgs&, const DeviceThreads& device) {
  if (device.imu.RequestFpgaReset()) {
    std::printf("Send FPGA reset request...  Nothing good is likely to happen!\n");
  } else {
    std::printf("Error requesting FPGA reset.\n");
  }
  return true;
}

bool CPhotonarchConsole::FpgaReadCommand(const CommandArgs& args, const DeviceThreads& device) {
  if (!args.Has(1)) {
    std::printf("fpgaread addr\n");
    return true;
  }
  uint16_t value = 0;
  // The address keeps only its low 8 bits: "fpgaread 0x1FF" reads register 0xFF.
  if (device.imu.FpgaRead(static_cast<uint8_t>(args.ULong(1, 0)), &value)) {
    std::printf("0x%X\n", value);
  } else {
    std::printf("fpgaread failed\n");
  }
  return true;
}

bool CPhotonarchConsole::FpgaWriteCommand(const CommandArgs& args, const DeviceThreads& device) {
  if (!args.Has(2)) {
    std::printf("fpgawrite addr data\n");
    return true;
  }
  const uint8_t address = static_cast<uint8_t>(args.ULong(1, 0));
  // The data is truncated to 16 bits, so 0x12345 writes 0x2345, and the reply shows that value.
  const uint16_t data = static_cast<uint16_t>(args.ULong(2, 0));
  if (device.imu.FpgaWrite(address, data)) {
    std::printf("Wrote 0x%X to 0x%X\n", data, address);
  } else {
    std::printf("fpgawrite failed\n");
  }
  return true;
}

bool CPhotonarchConsole::RebootCommand(const CommandArgs&, const DeviceThreads& device) {
  if (!device.imu.Reboot(kRebootMode)) std::printf("Failed to issue reboot command\n");
  return true;
}

bool CPhotonarchConsole::PowerOffCommand(const CommandArgs&, const DeviceThreads& device) {
  // A receiver takes the power state itself; otherwise it goes to the controller interface, and a
  // device with neither is sent nothing.
  if (device.imu.IsReceiver()) {
    device.imu.SetPowerState(kPowerOff);
  } else if (device.controller != nullptr) {
    device.controller->SetPowerState(kPowerOff);
  }
  return true;
}

bool CPhotonarchConsole::WaitCommand(const CommandArgs& args) {
  SleepOrShowUsage(args.words, "Usage: wait [milliseconds]\n");
  return true;
}

bool CPhotonarchConsole::SleepCommand(const CommandArgs& args) {
  SleepOrShowUsage(args.words, "Usage: sleep <ms>\n");
  return true;
}

bool CPhotonarchConsole::HmdHidTestCommand(const CommandArgs&) {
  TestHmdHidCallback listener;
  // The board thread reports to the stack listener and opens the headset board by its fixed vendor
  // and product ids.
  auto board = std::make_unique<hmdboard::CHmdBoardThread>(
      &listener, nullptr, hmdboard::kHmdBoardVendorId, hmdboard::kHmdBoardProductId);
  UsbThread_Register(board.get());
  // A configured wait hook replaces the fixed 100 s listen, so the caller decides when the command
  // ends.
  if (options_.hmdTestWait) {
    options_.hmdTestWait();
  } else {
    SleepMilliseconds(kHmdTestMs);
  }
  board.reset();  // unregisters it before the listener goes
  return true;
}

}  // namespace corvan
