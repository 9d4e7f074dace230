// The console's connection loop: select a device, connect, read its configuration, run the
// prompt or the queued command lines, let the device go, and select again.
#include <cstdio>
#include <istream>
#include <string>

#include "corvanlib/devices/device_registry.h"
#include "corvanlib/platform/long_text.h"
#include "corvanlib/platform/thread_utils.h"
#include "photonarch_console/device_selection.h"
#include "photonarch_console/photonarch_console.h"
#include "photonarch_console/prompt_line.h"

namespace corvan {

int CPhotonarchConsole::RunConsole(int argc, char** argv, std::istream& input) {
  RunState run;
  ParseSwitches(argc, argv, &run);
  // Taken before the scanner starts. When the switches alone make up the run, their last result is
  // the exit code.
  const int switches_result = run.exitAfterSwitches ? run.lastResult : 0;

  // The scanner uses options_.deviceEvents when given and a default one otherwise. It is started
  // even for a switches-only run, before that run returns.
  usbScanner = options_.deviceEvents ? std::make_unique<CUsbDeviceScanner>(options_.deviceEvents)
                                     : std::make_unique<CUsbDeviceScanner>();
  usbScanner->SetListener(this);
  usbScanner->Start();
  if (run.exitAfterSwitches) return switches_result;

  int exit_code = 0;
  while (!run.exit) {
    // A false return ends the run now with *exit_code. Otherwise the loop selects a device again
    // until run.exit is set.
    if (!ConnectAndRun(&run, input, &exit_code)) return exit_code;
  }
  return 0;
}

bool CPhotonarchConsole::ConnectAndRun(RunState* run, std::istream& input, int* exit_code) {
  // Reset so that each selection counts its matches afresh.
  run->matchCount = 0;
  run->selectedSerial = SelectDeviceSerial(run->serialFilter, &run->matchCount);
  // With no device selected, the run ends with code 0 after the message.
  if (run->selectedSerial.empty()) {
    PrintNoDeviceMessage(run->serialFilter);
    *exit_code = 0;
    return false;
  }
  deviceEntry = DeviceRegistry_GetOrCreateEntry(run->selectedSerial);
  DeviceRegistry_RegisterReceiverLink(kConsoleSourceName, false, deviceEntry);
  // Acquired before the callbacks and the configuration read; TearDownConnection releases it.
  deviceEntry->Acquire();
  RegisterCallbacks();
  Settle();
  ReadDeviceConfiguration(run->selectedSerial);
  Settle();

  if (run->isp) {
    CPhotonarchIMUThread* imu = deviceEntry->imuThread;
    const bool requested = imu != nullptr && imu->RebootToIsp();
    std::printf("%s\n", requested ? "Rebooting in ISP mode..." : "Error starting ISP mode.");
    // The device goes before it is selected again: a rebooted one has left, and one still
    // attached is rebooted again. A refused request would be refused again: the run ends.
    TearDownConnection();
    // Only a refused request gives exit code 1. A granted one returns true, so the loop selects
    // again.
    if (!requested) *exit_code = 1;
    return requested;
  }

  if (!disambiguationMode.empty()) StartDisambiguatedSource();
  // Command lines queued from the switches take the place of the interactive prompt.
  if (run->queuedLines.empty()) {
    RunPrompt(run, input);
  } else {
    RunQueuedLines(run);
  }
  TearDownConnection();
  return true;
}

void CPhotonarchConsole::Settle() {
  // The options' settle hook, when set, replaces the fixed wait of settleMs.
  if (options_.settle) {
    options_.settle(*deviceEntry);
  } else {
    SleepMilliseconds(options_.settleMs);
  }
}

void CPhotonarchConsole::ReadDeviceConfiguration(const std::string& serial) {
  CPhotonarchIMUThread* imu = deviceEntry->imuThread;
  std::string text;
  // Without an IMU thread or a configuration read, no pose model is installed and no attached id
  // is set.
  if (imu == nullptr || !imu->ReadDeviceConfig(&text)) return;
  DeviceConfig config;
  std::string error;
  if (config.ParseJson(&error, text)) {
    InstallPoseModel(config);
    DeviceRegistry_SetAttachedDeviceId(
        serial, static_cast<int32_t>(StrToULong32(config.attached_device_id.c_str())));
  } else if (!text.empty()) {
    std::printf("Error parsing config JSON: %s\n", error.c_str());
  }
}

void CPhotonarchConsole::RunPrompt(RunState* run, std::istream& input) {
  std::printf("\n");
  for (;;) {
    std::printf("px> ");
    std::fflush(stdout);
    std::string line;
    const PromptLineResult read = ReadPromptLine(input, &line);
    if (read == PromptLineResult::kEnd) {
      run->exit = true;  // the end of the input is a "quit"
      return;
    }
    if (read == PromptLineResult::kTooLong) {
      // The line was already discarded through its newline, so the prompt just reports it and
      // continues.
      std::printf("Input line too long (more than %zu bytes); discarded.\n", kPromptLineLimitBytes);
      continue;
    }
    // quit and exit end the whole run, not just this device.
    if (line == "quit" || line == "exit") {
      run->exit = true;
      return;
    }
    const bool stay =
        ProcessCommand(line, &run->serialFilter, run->matchCount, run->selectedSerial);
    std::fflush(stdout);
    // A false result leaves the prompt without setting exit. ConnectAndRun then tears down and the
    // device is selected again.
    if (!stay) return;
  }
}

void CPhotonarchConsole::RunQueuedLines(RunState* run) {
  while (run->queuePosition < run->queuedLines.size()) {
    // queuePosition lives in RunState, so after a command that leaves the device, the next
    // connection resumes at the following line.
    const std::string line = run->queuedLines[run->queuePosition++];
    const bool stay =
        ProcessCommand(line, &run->serialFilter, run->matchCount, run->selectedSerial);
    std::fflush(stdout);
    if (!stay) break;
  }
  // The run ends only once every queued line has been used.
  if (run->queuePosition >= run->queuedLines.size()) run->exit = true;
}

void CPhotonarchConsole::TearDownConnection() {
  // Nothing is printed while the device's report threads go.
  const bool dump = dumpEnabled.exchange(false);
  deviceEntry->Release();
  dumpEnabled = dump;
  deviceEntry = nullptr;
  ClearRecordAndStats();
  StopDisambiguatedSource();
  {
    // Under the console lock, the status print time is zeroed and the pose model dropped, so the
    // next device starts without them.
    CScopedLock guard(&lock);
    lastStatusPrint = 0.0;
    poseModel.reset();
  }
  // The tracked inputs are forgotten under the counters' lock.
  CScopedLock counters(&countersLock);
  inputs.ForgetInputs();
}

}  // namespace corvan
