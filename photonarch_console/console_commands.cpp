// The prompt's dispatcher and the commands that switch the console's own output, recording and
// statistics. The device, controller and receiver commands have files of their own.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvanlib/devices/device_registry.h"
#include "corvanlib/platform/long_text.h"
#include "photonarch_console/command_tokenizer.h"
#include "photonarch_console/console_help.h"
#include "photonarch_console/photonarch_console.h"

namespace corvan {
namespace {

// The file "save" writes when its first argument carries no text.
constexpr char kDefaultSaveFile[] = "photonarch_console_save.txt";
// Room made for events when recording starts, so that appending rarely has to move them.
constexpr size_t kRecordReserve = 0x100000;

// Turns a flag into the 0 or 1 the status lines print.
int Flag(bool value) { return value ? 1 : 0; }

// Sets `flag` to the opposite of its value and returns the new value.
bool Toggle(std::atomic<bool>* flag) {
  const bool now = !flag->load();
  flag->store(now);
  return now;
}

}  // namespace

// Runs a device command body only when a device entry with an IMU thread exists, handing it that
// thread and the entry's controller thread. Without them the command prints nothing and returns
// true, so the connection stays.
template <CPhotonarchConsole::DeviceCommandBody Body>
bool CPhotonarchConsole::OnDevice(const CommandArgs& args) {
  if (deviceEntry == nullptr || deviceEntry->imuThread == nullptr) return true;
  return (this->*Body)(args, DeviceThreads{*deviceEntry->imuThread, deviceEntry->controllerThread});
}

// Names are compared whole and case-sensitively, in this order. Each body returns whether the
// connection stays.
const CPhotonarchConsole::CommandRow CPhotonarchConsole::kCommands[] = {
    {"?", &CPhotonarchConsole::HelpCommand},
    {"help", &CPhotonarchConsole::HelpCommand},
    {"axis", &CPhotonarchConsole::AxisCommand},
    {"clear", &CPhotonarchConsole::ClearCommand},
    {"dis", &CPhotonarchConsole::DisCommand},
    {"dump", &CPhotonarchConsole::DumpCommand},
    {"errors", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::ErrorsCommand>},
    {"haptic", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::HapticCommand>},
    {"haptic2", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::Haptic2Command>},
    {"imu", &CPhotonarchConsole::ImuCommand},
    {"imustats", &CPhotonarchConsole::ImuStatsCommand},
    {"usbstats", &CPhotonarchConsole::UsbStatsCommand},
    {"usbcheck", &CPhotonarchConsole::UsbCheckCommand},
    {"isp", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::IspCommand>},
    {"fpgareset", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::FpgaResetCommand>},
    {"sync", &CPhotonarchConsole::SyncCommand},
    {"sample", &CPhotonarchConsole::SampleCommand},
    {"schedule", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::ScheduleCommand>},
    {"sensorcheck", &CPhotonarchConsole::SensorCheckCommand},
    {"period", &CPhotonarchConsole::PeriodCommand},
    {"pose", &CPhotonarchConsole::PoseCommand},
    {"save", &CPhotonarchConsole::SaveCommand},
    {"raw", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::RawCommand>},
    {"record", &CPhotonarchConsole::RecordCommand},
    {"serial", &CPhotonarchConsole::SerialCommand},
    {"uploadconfig", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::UploadConfigCommand>},
    {"uc", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::UploadConfigCommand>},
    {"downloadconfig", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::DownloadConfigCommand>},
    {"dc", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::DownloadConfigCommand>},
    {"reformatconfig", &CPhotonarchConsole::ReformatConfigCommand},
    {"userdata", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::UserDataCommand>},
    {"userdatadownload",
     &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::UserDataDownloadCommand>},
    {"userdatadownloadraw",
     &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::UserDataDownloadRawCommand>},
    {"userdataalloc", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::UserDataAllocCommand>},
    {"associatecontroller",
     &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::AssociateControllerCommand>},
    {"fixcalib", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::FixCalibCommand>},
    {"pair", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::PairCommand>},
    {"pairall", &CPhotonarchConsole::PairAllCommand},
    {"forcepairall", &CPhotonarchConsole::ForcePairAllCommand},
    {"unpair", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::UnpairCommand>},
    {"unpairall", &CPhotonarchConsole::UnpairAllCommand},
    {"hmdhidtest", &CPhotonarchConsole::HmdHidTestCommand},
    {"version", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::VersionCommand>},
    {"battery", &CPhotonarchConsole::BatteryCommand},
    {"fpgaread", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::FpgaReadCommand>},
    {"fpgawrite", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::FpgaWriteCommand>},
    {"event", &CPhotonarchConsole::EventCommand},
    {"eventmask", &CPhotonarchConsole::EventMaskCommand},
    {"button", &CPhotonarchConsole::ButtonCommand},
    {"poweroff", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::PowerOffCommand>},
    {"reboot", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::RebootCommand>},
    {"dongleinfo", &CPhotonarchConsole::DongleInfoCommand},
    {"deviceinfo", &CPhotonarchConsole::DeviceInfoCommand},
    {"donglereset", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::DongleResetCommand>},
    {"dongleresetall", &CPhotonarchConsole::DongleResetAllCommand},
    {"eventrate", &CPhotonarchConsole::EventRateCommand},
    {"wait", &CPhotonarchConsole::WaitCommand},
    {"identifycontroller",
     &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::IdentifyControllerCommand>},
    {"trackpadcalibrate",
     &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::TrackpadCalibrateCommand>},
    {"capsensecalibrate",
     &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::CapSenseCalibrateCommand>},
    {"trackpaddebug", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::TrackpadDebugCommand>},
    {"ispdiv", &CPhotonarchConsole::OnDevice<&CPhotonarchConsole::IspDivCommand>},
    {"sleep", &CPhotonarchConsole::SleepCommand},
};

// Parses word `index` with StrToLong32, or gives `fallback` when Has(index) is false.
int32_t CPhotonarchConsole::CommandArgs::Long(size_t index, int32_t fallback) const {
  return Has(index) ? StrToLong32(words[index].c_str()) : fallback;
}

// Same as Long, unsigned, through StrToULong32.
uint32_t CPhotonarchConsole::CommandArgs::ULong(size_t index, uint32_t fallback) const {
  return Has(index) ? StrToULong32(words[index].c_str()) : fallback;
}

// strtof gives 0 for a word that is not a number; the fallback applies only to an absent word.
float CPhotonarchConsole::CommandArgs::Float(size_t index, float fallback) const {
  return Has(index) ? std::strtof(words[index].c_str(), nullptr) : fallback;
}

bool CPhotonarchConsole::ProcessCommand(const std::string& line, std::string* serial_filter,
                                        int32_t match_count, const std::string& selected_serial) {
  // words[0] is read without a size check, so lines passed here must tokenize to at least one
  // word.
  const std::vector<std::string> words = TokenizeCommandLine(line);
  const CommandArgs args{words, serial_filter, match_count, selected_serial};
  // The first row whose name equals words[0] wins, so aliases such as "uc" and "uploadconfig" just
  // share a body.
  for (const CommandRow& row : kCommands) {
    if (words[0] == row.name) return (this->*row.body)(args);
  }
  // An unknown word keeps the connection.
  std::printf("Unknown command.  Type \"help\"\n");
  return true;
}

// Flips `flag`, prints it as "name: 0" or "name: 1", and returns the new value.
bool CPhotonarchConsole::ToggleAndPrint(std::atomic<bool>* flag, const char* name) {
  const bool now = Toggle(flag);
  std::printf("%s: %d\n", name, Flag(now));
  return now;
}

bool CPhotonarchConsole::HelpCommand(const CommandArgs&) {
  // Flushed at once so the whole help text appears before the next prompt output.
  std::fputs(kConsoleHelpText, stdout);
  std::fflush(stdout);
  return true;
}

bool CPhotonarchConsole::AxisCommand(const CommandArgs& args) {
  // Every "axis" flips the dump and resets both settings: "axis 3" sets filter 3 and print
  // interval -1.
  const bool on = Toggle(&axisDump);
  axisFilter = args.Long(1, -1);
  axisPrintInterval = args.Long(2, -1);
  std::printf("axis: %d (filter:%d, printInterval:%d)\n", Flag(on), axisFilter.load(),
              axisPrintInterval.load());
  return true;
}

bool CPhotonarchConsole::ClearCommand(const CommandArgs&) {
  ClearRecordAndStats();
  return true;
}

bool CPhotonarchConsole::DisCommand(const CommandArgs& args) {
  // A bare "dis" switches the source off, or "auto" on.
  const std::string mode = args.Has(1) ? args.words[1] : source != nullptr ? "" : "auto";
  // Stored before the stop and start below, which run with this mode.
  disambiguationMode = mode;
  // Any running source is stopped first, so an explicit mode always restarts rather than adding a
  // second source.
  if (source != nullptr) {
    std::printf("Stopping source: %s\n", source->GetDisplayName().c_str());
    StopDisambiguatedSource();
  }
  if (!mode.empty()) {
    // Flags come from the second word, 1 when absent.
    disambiguationFlags = args.Long(2, 1);
    StartDisambiguatedSource();
    // Starting may leave no source, so the name is printed only when one exists.
    if (source != nullptr) std::printf("Enabled source: %s\n", source->GetDisplayName().c_str());
    // Clearing after the start means the record and statistics hold only the new source's events.
    ClearRecordAndStats();
  }
  return true;
}

bool CPhotonarchConsole::DumpCommand(const CommandArgs& args) {
  // "dump N" sets the flag, with any non-zero N meaning on; a bare "dump" flips it.
  if (args.Has(1)) {
    dumpEnabled = args.Long(1, 0) != 0;
  } else {
    Toggle(&dumpEnabled);
  }
  std::printf("dump: %d\n", Flag(dumpEnabled));
  return true;
}

bool CPhotonarchConsole::ImuCommand(const CommandArgs&) {
  ToggleAndPrint(&imuDump, "imu");
  return true;
}

bool CPhotonarchConsole::ImuStatsCommand(const CommandArgs&) {
  ImuStatistics stats;
  {
    CScopedLock counters(&countersLock);
    stats = imuStats;
  }
  std::fputs(stats.Text().c_str(), stdout);
  return true;
}

bool CPhotonarchConsole::SyncCommand(const CommandArgs&) {
  ToggleAndPrint(&syncDump, "sync");
  return true;
}

bool CPhotonarchConsole::SampleCommand(const CommandArgs&) {
  ToggleAndPrint(&sampleDump, "sample");
  return true;
}

bool CPhotonarchConsole::SensorCheckCommand(const CommandArgs&) {
  ToggleAndPrint(&sensorCheck, "sensorcheck");
  return true;
}

bool CPhotonarchConsole::PeriodCommand(const CommandArgs&) {
  PrintPeriodStats(&lock, source.get(), baseStats, stdout);
  return true;
}

bool CPhotonarchConsole::PoseCommand(const CommandArgs&) {
  const bool on = Toggle(&poseSolverEnabled);
  // The warning is printed only when the solver has just turned on and PoseModel gives null.
  const bool without_model = on && PoseModel() == nullptr;
  std::printf("pose solver: %d%s\n", Flag(on),
              without_model ? " NOTE: NO PHOTONARCH MODEL.  NO POSES WILL BE SOLVED!" : "");
  // Past results are dropped under the console lock, whichever way the solver was switched.
  CScopedLock guard(&lock);
  poseResults.clear();
  return true;
}

bool CPhotonarchConsole::SaveCommand(const CommandArgs& args) {
  const std::string file = args.HasText(1) ? args.words[1] : kDefaultSaveFile;
  std::printf("Writing '%s'\n", file.c_str());
  std::string error;
  // A failed save prints the error but keeps the connection.
  if (!recordedEvents.Save(file, &error)) std::fputs(error.c_str(), stdout);
  return true;
}

bool CPhotonarchConsole::RecordCommand(const CommandArgs&) {
  // The console lock covers the toggle together with the reserve or the size read, so both act on
  // the same recording state.
  CScopedLock guard(&lock);
  if (Toggle(&recording)) {
    std::printf("record: %d\n", 1);
    // Space is reserved only when recording starts; stopping leaves the events in place for
    // "save".
    recordedEvents.ReserveAtLeast(kRecordReserve);
  } else {
    // The size is widened to unsigned long long to match %llu.
    std::printf("record: %d, total samples: %llu\n", 0,
                static_cast<unsigned long long>(recordedEvents.size()));
  }
  return true;
}

}  // namespace corvan
