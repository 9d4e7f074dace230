// The command-line switches of photonarch_console. Plain words between them become queued
// command lines, which run in place of the prompt.
#include <strings.h>

#include <cstdio>
#include <functional>
#include <string>

#include "corvanlib/platform/long_text.h"
#include "corvanlib/platform/message_sink.h"
#include "corvanlib/platform/text_convert.h"
#include "photonarch_console/all_dongles.h"
#include "photonarch_console/device_info.h"
#include "photonarch_console/device_selection.h"
#include "photonarch_console/dongle.h"
#include "photonarch_console/photonarch_console.h"

namespace corvan {

void CPhotonarchConsole::PrintNoDeviceMessage(const std::string& filter) {
  std::printf("No %sconnected photonarch device found.\n", filter.empty() ? "" : "matching ");
}

void CPhotonarchConsole::ParseSwitches(int argc, char** argv, RunState* run) {
  for (int index = 1; index < argc && !run->stopParsing; ++index) {
    const char* argument = argv[index];
    if (argument[0] != '/') {
      if (!run->currentWords.empty()) run->currentWords += ' ';
      run->currentWords += argument;
      continue;
    }
    const auto is = [argument](const char* name) { return strcasecmp(argument, name) == 0; };
    // The value of a switch that needs one: the next argument, consumed. Without one the
    // switch is reported, and the run's result says it failed.
    const auto value = [&](const char** out) {
      if (index + 1 < argc) {
        *out = argv[++index];
        return true;
      }
      std::printf("The command line switch [ %s ] needs a value; none was given.\n", argument);
      run->lastResult = 1;
      return false;
    };
    // A switch on the receiver that "/serial" selected; its result is the last result.
    const auto on_selected_dongle = [run](const char* usage_switch, const char* failure,
                                          const std::function<int(CDongle*)>& act) {
      if (run->matchCount == 0) {
        MessagePrintf("Specify a device serial number with /serial preceding %s\n", usage_switch);
        run->lastResult = 1;
        return;
      }
      CDongle dongle(run->selectedSerial);
      run->lastResult = act(&dongle);
      if (run->lastResult != kDongleOk) MessagePrintf("%s", failure);
    };
    const char* text = nullptr;
    if (is("/axis")) {
      axisDump = !axisDump;
      axisFilter = -1;
      axisPrintInterval = -1;
      std::printf("axis: %d (filter:%d, printInterval:%d)\n", axisDump.load() ? 1 : 0, -1, -1);
    } else if (is("/button")) {
      ToggleAndPrint(&buttonDump, "button");
    } else if (is("/imu")) {
      ToggleAndPrint(&imuDump, "imu");
    } else if (is("/isp")) {
      run->isp = true;
    } else if (is("/dis")) {
      // The mode is optional: whatever follows is taken as one, even another switch.
      disambiguationMode = index + 1 < argc ? argv[++index] : "auto";
    } else if (is("/dump")) {
      dumpEnabled = true;
      std::printf("dump: %d\n", 1);
    } else if (is("/sample")) {
      ToggleAndPrint(&sampleDump, "sample");
    } else if (is("/sensorcheck")) {
      ToggleAndPrint(&sensorCheck, "sensorcheck");
    } else if (is("/sob")) {
      syncDetectMode = 1;
    } else if (is("/sync")) {
      ToggleAndPrint(&syncDump, "sync");
    } else if (is("/serial")) {
      if (value(&text)) {
        run->serialFilter = Str_ToUpper(text);
        run->selectedSerial = SelectDeviceSerial(run->serialFilter, &run->matchCount);
        if (run->selectedSerial.empty()) PrintNoDeviceMessage(run->serialFilter);
      }
    } else if (is("//")) {
      run->queuedLines.push_back(run->currentWords);
      run->currentWords.clear();
    } else if (is("/pair")) {
      if (value(&text)) {
        const uint32_t timeout = StrToULong32(text);
        on_selected_dongle("/pair", "Failed to start dongle pairing\n",
                           [timeout](CDongle* dongle) { return dongle->SetPairing(1, timeout); });
      }
    } else if (is("/pairstop")) {
      on_selected_dongle("/pairstop", "Failed to stop dongle pairing\n",
                         [](CDongle* dongle) { return dongle->SetPairing(0, 0); });
    } else if (is("/unpair")) {
      on_selected_dongle("/pair", "Failed to erase dongle pairing\n",
                         [](CDongle* dongle) { return dongle->Wipe(false); });
    } else if (is("/forcepairall")) {
      if (value(&text)) run->lastResult = PairAllDongles(StrToULong32(text), true);
    } else if (is("/pairall")) {
      if (value(&text)) run->lastResult = PairAllDongles(StrToULong32(text), false);
    } else if (is("/unpairall")) {
      run->lastResult = UnpairAllDongles();
    } else if (is("/dongleresetall")) {
      run->lastResult = ResetAllDongles();
    } else if (is("/dongleinfo")) {
      std::string info;
      run->lastResult = run->matchCount != 0 ? CDongle(run->selectedSerial).GetInfo(&info)
                                             : GetAllDongleInfo(&info);
      std::printf("%s\n", info.c_str());
    } else if (is("/deviceinfo")) {
      PrintDeviceInfo();
    } else if (is("/exit")) {
      run->exitAfterSwitches = true;
    } else {
      std::printf("Unrecognized command line switch [ %s ].\n", argument);
      // The words before it may be a command cut short by a value that begins with "/" (an
      // absolute path): run without it, the command would act on its default file instead.
      if (!run->currentWords.empty()) {
        std::printf("Command [ %s ] not run.\n", run->currentWords.c_str());
        run->currentWords.clear();
      }
      run->stopParsing = true;
    }
    std::fflush(stdout);
  }
  if (!run->currentWords.empty()) {
    run->queuedLines.push_back(run->currentWords);
    run->currentWords.clear();
  }
}

}  // namespace corvan
