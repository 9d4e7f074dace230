#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"
#include "corvanlib/config/device_config.h"
#include "corvanlib/config/sensor_model.h"
#include "corvanlib/devices/device_event_source.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/optical_thread.h"
#include "corvanlib/devices/usb_device_callback.h"
#include "corvanlib/devices/usb_device_scanner.h"
#include "corvanlib/devices/vr_controller_usb.h"
#include "corvanlib/platform/corvan_thread.h"
#include "corvanlib/platform/sync.h"
#include "corvanlib/pose/sync_history.h"
#include "corvanlib/sources/data_source.h"
#include "photonarch_console/basestation_stats.h"
#include "photonarch_console/console_counters.h"
#include "photonarch_console/console_records.h"
#include "photonarch_console/event_rate.h"
#include "photonarch_console/recorded_events.h"

namespace corvan {

class CVrControllerUsbThread;
class SharedDeviceEntry;

// The name the console registers its device under, and opens its data source by.
constexpr char kConsoleSourceName[] = "photonarch_console";
// The name of the console's worker thread, as ps and debuggers show it.
constexpr char kConsoleWorkerThreadName[] = "ConsoleWorker";

// Makes the disambiguated data source of the device registered under `name`, not started;
// null for a mode it does not accept (after printing why).
using ConsoleSourceFactory = std::function<std::unique_ptr<IPhotonarchSource>(
    const std::string& name, const std::string& mode, int32_t flags)>;

// Solves the static pose of `samples` against `base` with residual tolerance `tolerance`
// (radians), filling the entry's pose, error and status.
using StaticPoseSolve = std::function<void(
    const CSensorModel& model, const BaseStationInfo& base, double tolerance,
    const std::vector<OpticalSample>& samples, PoseSummaryEntry* entry)>;

// What a console is built with. The program takes the defaults; tests put in fakes and a
// shorter settling time.
struct ConsoleOptions {
  ConsoleSourceFactory sourceFactory;     // empty: CreateSyncDetectSourceFromFlags
  DeviceEventSourceFactory deviceEvents;  // empty: the hidraw monitor
  // How long the connection waits after opening a device, and again after reading its
  // configuration, for its reports to settle.
  uint32_t settleMs = 500;
  // Replaces that wait when set: tests wait for what they need, not for a time.
  std::function<void(SharedDeviceEntry& device)> settle;
  // Host seconds, as the once-per-second tables and the event rates read them; empty:
  // Time_GetSeconds.
  std::function<double()> hostSeconds;
  StaticPoseSolve poseSolve;  // empty: CPhotonarchPoseSolver
  // How "hmdhidtest" waits while it listens to the headset board; empty: 100 s.
  std::function<void()> hmdTestWait;
};

// True for the device classes that carry a controller: "controller" and "generic_tracker".
bool IsControllerDeviceClass(int32_t device_class);

// The device console: one object per run. It reads the switches, connects to one device after
// another and runs the prompt or the queued command lines (RunConsole). It is at once the
// listener of the connected device's report threads, the console's worker thread and the
// listener of the device-arrival watcher.
//
// Threads: RunConsole and the commands run on the main thread; the report threads call the
// listener operations on the USB polling thread; the worker (Run) drains the disambiguated
// source; the watcher calls OnUsbDeviceArrival. Which field belongs to whom is said beside it.
// `lock` is the console's one recursive lock: the worker holds it for a whole pass, the
// callbacks' recording and printing steps and the record buffer's users take it briefly.
// `countersLock` is only ever taken for a count or a read, never around a wait, and always
// after `lock` when both are held.
class CPhotonarchConsole : public CPhotonarchIMUThread::ICallback,
                           public CPhotonarchIMUThread::IVrcCallback,
                           public CPhotonarchOpticalThread::ICallback,
                           public CPhotonarchIMUThread::IAuxEventCallback,
                           public CCorvanThread,
                           public IUsbDeviceCallback {
 public:
  explicit CPhotonarchConsole(ConsoleOptions options = ConsoleOptions());
  // Stops the arrival watcher, then the source and the worker, then lets the fields go.
  ~CPhotonarchConsole() override;
  CPhotonarchConsole(const CPhotonarchConsole&) = delete;
  CPhotonarchConsole& operator=(const CPhotonarchConsole&) = delete;

  // The program's body after its banner: switches, then the connection loop with the prompt
  // read from `input`. Returns the exit code. Call once per object.
  int RunConsole(int argc, char** argv, std::istream& input);

  // Runs one command line. False asks the connection loop to drop the device and select one
  // again. `serial_filter`, `match_count` and `selected_serial` are the loop's.
  bool ProcessCommand(const std::string& line, std::string* serial_filter, int32_t match_count,
                      const std::string& selected_serial);

  // Sets the time origin to `time` (seconds) unless it is set.
  void LatchFirstTimestamp(double time);
  // Empties the record buffer and zeroes every statistic ("clear", and between connections).
  void ClearRecordAndStats();
  // Makes this object the listener of the connected device's report threads.
  void RegisterCallbacks();
  // (Re)starts the source of disambiguationMode, and the worker with it; without a source the
  // console runs on without disambiguation.
  void StartDisambiguatedSource();
  // Stops and frees the source, restarting the worker without it, and gives the listener
  // places back to this object while a device is connected.
  void StopDisambiguatedSource();
  // Replaces the sensor model with the one of `config`'s sensor block, warning when it has
  // fewer than 5 sensors.
  void InstallPoseModel(const DeviceConfig& config);
  // The current sensor model, held so that a replacement cannot free it under the caller;
  // null without one.
  std::shared_ptr<const CSensorModel> PoseModel();

  // CPhotonarchIMUThread::ICallback and CPhotonarchOpticalThread::ICallback; the calls of
  // both threads land in the same operations. USB polling thread.
  void OnImuSample(double time, double accel_x, double accel_y, double accel_z, double gyro_x,
                   double gyro_y, double gyro_z, unsigned flags) override;
  void OnError(int code, int data, double time) override;
  void OnOpticalSample(int sensor, double time, double width) override;
  void OnSampleData(int sensor, int channel_bit, double time, uint32_t bits,
                    uint32_t mask) override;
  void OnDemodPulses(double time, int count) override;
  void OnChannelSync(int channel, int o, int g, double time) override;
  void OnChannelHit(int channel, int sensor, double time) override;
  // CPhotonarchIMUThread::IVrcCallback. USB polling thread.
  void OnButtons(uint64_t touched, uint64_t pressed, uint64_t third) override;
  void OnAxis(int axis_id, const float* values, int count) override;
  void OnRawInput(const uint8_t* bytes, int count) override;
  void OnBattery(float level, bool charging) override;
  void OnIpd(float ipd) override;
  void OnProximity(float value, bool triggered) override;
  void OnVsyncToPhotons(float seconds) override;
  void OnDisconnected(int reason) override;
  // CPhotonarchIMUThread::IAuxEventCallback. USB polling thread.
  void OnAuxEvent(int id, double time) override;
  // IUsbDeviceCallback. Arrival watcher's thread.
  void OnUsbDeviceArrival() override;

 protected:
  // The worker: a pass about every 100 ms until stopped.
  void Run() override;

 private:
  friend class PhotonarchConsoleTestPeer;

  // The locals of RunConsole that live across the whole run.
  struct RunState {
    std::string serialFilter;  // upper case
    std::string selectedSerial;
    int32_t matchCount = 0;
    int32_t lastResult = 0;
    bool exitAfterSwitches = false;
    bool stopParsing = false;
    bool isp = false;  // never cleared
    std::string currentWords;
    std::vector<std::string> queuedLines;
    size_t queuePosition = 0;
    bool exit = false;
  };
  // The words of a command line, and the connection loop's state that commands use.
  struct CommandArgs {
    const std::vector<std::string>& words;  // words[0] is the command
    std::string* serialFilter;
    int32_t matchCount;
    const std::string& selectedSerial;

    bool Has(size_t index) const { return index < words.size(); }
    bool HasText(size_t index) const { return Has(index) && !words[index].empty(); }
    // Read as the prompt reads numbers; `fallback` when the word is missing.
    int32_t Long(size_t index, int32_t fallback) const;
    uint32_t ULong(size_t index, uint32_t fallback) const;
    float Float(size_t index, float fallback) const;
  };
  // The connected device's report threads, as the device commands reach them.
  struct DeviceThreads {
    CPhotonarchIMUThread& imu;
    CVrControllerUsbThread* controller;  // null: the device has no wired controller thread
  };
  using CommandBody = bool (CPhotonarchConsole::*)(const CommandArgs& args);
  using DeviceCommandBody = bool (CPhotonarchConsole::*)(const CommandArgs& args,
                                                         const DeviceThreads& device);
  struct CommandRow {
    const char* name;
    CommandBody body;
  };
  static const CommandRow kCommands[];

  // "No connected photonarch device found.", with "matching " after "No " under a filter.
  static void PrintNoDeviceMessage(const std::string& filter);
  // Switches (console_switches.cpp).
  void ParseSwitches(int argc, char** argv, RunState* run);
  // Connection loop (run_console.cpp). False when the run ends with `*exit_code`.
  bool ConnectAndRun(RunState* run, std::istream& input, int* exit_code);
  // Lets the connected device settle, as the options say.
  void Settle();
  void ReadDeviceConfiguration(const std::string& serial);
  void RunPrompt(RunState* run, std::istream& input);
  void RunQueuedLines(RunState* run);
  void TearDownConnection();
  // One pass of the worker (console_worker.cpp).
  void RunWorkerPass();
  // The parts of a pass, with `lock` held. True when the status line was printed.
  bool PrintStatusWhenDue(IPhotonarchSource* data, double host_time);
  void TakeFrame(const OpticalFrame& frame);
  void PrintPoseSummary();
  void TakeBaseStationData(const BaseStationInfo& info, const BaseDynamicState& dynamic);
  // Adds the frame to its base's history and solves the pose there once the history allows
  // (static_pose.cpp). The worker calls it with `lock` held.
  void SolveStaticPose(const OpticalFrame& frame);

  // Listener helpers (console_listeners.cpp).
  double HostSeconds() const;
  // Latches the time origin with `time` and gives `time` relative to it. Takes `lock`.
  double LatchedTime(double time);
  // True, noting the time, when the sensorcheck tables are due. Under countersLock.
  bool SensorCheckDue();
  void PrintSensorTable();

  // Sets `flag` to the opposite of its value and prints "<name>: <0 or 1>"; returns the value.
  static bool ToggleAndPrint(std::atomic<bool>* flag, const char* name);
  // Command bodies (console_commands.cpp).
  bool HelpCommand(const CommandArgs& args);
  bool AxisCommand(const CommandArgs& args);
  bool ClearCommand(const CommandArgs& args);
  bool DisCommand(const CommandArgs& args);
  bool DumpCommand(const CommandArgs& args);
  bool ImuCommand(const CommandArgs& args);
  bool ImuStatsCommand(const CommandArgs& args);
  bool SyncCommand(const CommandArgs& args);
  bool SampleCommand(const CommandArgs& args);
  bool SensorCheckCommand(const CommandArgs& args);
  bool PeriodCommand(const CommandArgs& args);
  bool PoseCommand(const CommandArgs& args);
  bool SaveCommand(const CommandArgs& args);
  bool RecordCommand(const CommandArgs& args);

  // A device command's row: runs `Body` on the connected device's threads. Commands reach the
  // dispatcher only while a device is connected; without one (a test driving the dispatcher
  // alone) they do nothing.
  template <DeviceCommandBody Body>
  bool OnDevice(const CommandArgs& args);

  // Configuration commands (config_commands.cpp).
  bool UploadConfigCommand(const CommandArgs& args, const DeviceThreads& device);
  bool DownloadConfigCommand(const CommandArgs& args, const DeviceThreads& device);
  bool ReformatConfigCommand(const CommandArgs& args);
  bool FixCalibCommand(const CommandArgs& args, const DeviceThreads& device);
  bool AssociateControllerCommand(const CommandArgs& args, const DeviceThreads& device);
  // User-data commands (user_data_commands.cpp).
  bool UserDataCommand(const CommandArgs& args, const DeviceThreads& device);
  bool UserDataDownloadCommand(const CommandArgs& args, const DeviceThreads& device);
  bool UserDataDownloadRawCommand(const CommandArgs& args, const DeviceThreads& device);
  bool UserDataAllocCommand(const CommandArgs& args, const DeviceThreads& device);
  // Maintenance and status commands (maintenance_commands.cpp).
  bool ErrorsCommand(const CommandArgs& args, const DeviceThreads& device);
  bool VersionCommand(const CommandArgs& args, const DeviceThreads& device);
  bool UsbStatsCommand(const CommandArgs& args);
  bool UsbCheckCommand(const CommandArgs& args);
  bool ScheduleCommand(const CommandArgs& args, const DeviceThreads& device);
  bool RawCommand(const CommandArgs& args, const DeviceThreads& device);
  bool SerialCommand(const CommandArgs& args);
  bool IspCommand(const CommandArgs& args, const DeviceThreads& device);
  bool IspDivCommand(const CommandArgs& args, const DeviceThreads& device);
  bool FpgaResetCommand(const CommandArgs& args, const DeviceThreads& device);
  bool FpgaReadCommand(const CommandArgs& args, const DeviceThreads& device);
  bool FpgaWriteCommand(const CommandArgs& args, const DeviceThreads& device);
  bool RebootCommand(const CommandArgs& args, const DeviceThreads& device);
  bool PowerOffCommand(const CommandArgs& args, const DeviceThreads& device);
  bool WaitCommand(const CommandArgs& args);
  bool SleepCommand(const CommandArgs& args);
  bool HmdHidTestCommand(const CommandArgs& args);
  // Controller and haptic commands (controller_commands.cpp).
  bool HapticCommand(const CommandArgs& args, const DeviceThreads& device);
  bool Haptic2Command(const CommandArgs& args, const DeviceThreads& device);
  bool IdentifyControllerCommand(const CommandArgs& args, const DeviceThreads& device);
  bool TrackpadCalibrateCommand(const CommandArgs& args, const DeviceThreads& device);
  bool CapSenseCalibrateCommand(const CommandArgs& args, const DeviceThreads& device);
  bool TrackpadDebugCommand(const CommandArgs& args, const DeviceThreads& device);
  bool BatteryCommand(const CommandArgs& args);
  bool EventCommand(const CommandArgs& args);
  bool ButtonCommand(const CommandArgs& args);
  bool EventMaskCommand(const CommandArgs& args);
  bool EventRateCommand(const CommandArgs& args);
  // Where a controller command goes: haptics to the wired controller when the device has one;
  // the calibrations and trackpad debugging to a receiver's device even then.
  static IVrControllerUsb* ControllerFirst(const DeviceThreads& device);
  static IVrControllerUsb* ReceiverFirst(const DeviceThreads& device);
  // "battery (charging): <percent>", or that the device gives no battery status.
  void PrintBattery();
  // Receiver commands (dongle_commands.cpp).
  bool PairCommand(const CommandArgs& args, const DeviceThreads& device);
  bool PairAllCommand(const CommandArgs& args);
  bool ForcePairAllCommand(const CommandArgs& args);
  bool UnpairCommand(const CommandArgs& args, const DeviceThreads& device);
  bool UnpairAllCommand(const CommandArgs& args);
  bool DongleInfoCommand(const CommandArgs& args);
  bool DeviceInfoCommand(const CommandArgs& args);
  bool DongleResetCommand(const CommandArgs& args, const DeviceThreads& device);
  bool DongleResetAllCommand(const CommandArgs& args);

  const ConsoleOptions options_;

  // Main thread; the watcher calls this object until it is stopped.
  std::unique_ptr<CUsbDeviceScanner> usbScanner;
  // Main thread: set while connected. Its report threads live while it is held.
  SharedDeviceEntry* deviceEntry = nullptr;
  CCriticalSection lock;

  // Output switches: written by the main thread, read by every thread.
  std::atomic<bool> imuDump{false};
  std::atomic<bool> syncDump{false};
  std::atomic<bool> sampleDump{false};
  std::atomic<bool> axisDump{false};
  std::atomic<int32_t> axisFilter{-1};         // axis id to print; -1: every axis
  std::atomic<int32_t> axisPrintInterval{-1};  // print every n-th change; -1: every change
  std::atomic<bool> sensorCheck{false};
  double lastSensorCheckPrint = 0.0;  // host seconds; under countersLock
  std::atomic<bool> usbCheck{false};
  double lastUsbCheckPrint = 0.0;                      // host seconds; worker
  std::map<int32_t, ChannelActivity> channelActivity;  // under lock
  std::atomic<bool> dumpEnabled{false};                // master switch of all printing
  std::atomic<bool> recording{false};                  // toggled under lock
  std::atomic<bool> eventDump{false};
  std::atomic<bool> buttonDump{false};
  std::atomic<bool> poseSolverEnabled{false};
  double timeOrigin = 0.0;          // seconds; 0: unset. Under lock
  double lastStatusPrint = 0.0;     // source host seconds; under lock
  int32_t syncDetectMode = 0;       // main thread
  BaseStatsMap baseStats;           // under lock
  std::string disambiguationMode;   // main thread; empty: no source wanted
  int32_t disambiguationFlags = 1;  // main thread
  // Written by the main thread only while the worker is stopped; the worker reads it freely.
  std::unique_ptr<IPhotonarchSource> source;
  CRecordedEvents recordedEvents{&lock};
  std::atomic<uint32_t> auxEventMask{255};        // bit n: auxiliary event id n is printed
  CEventRates eventRates;                         // locks itself
  std::map<uint32_t, SyncHistory> syncHistories;  // under lock
  std::map<uint32_t, BaseStationInfo> baseInfos;  // under lock
  std::map<uint32_t, double> earliestSampleTime;  // under lock
  std::map<uint32_t, std::vector<PoseSummaryEntry>> poseResults;  // under lock
  std::shared_ptr<const CSensorModel> poseModel;                  // under lock; see PoseModel

  // Counted by the callbacks, read and zeroed by the commands.
  CCriticalSection countersLock;
  ImuStatistics imuStats;       // under countersLock
  SensorCounters sensorCounts;  // under countersLock
  ControllerInputs inputs;      // under countersLock
  // Qualifying axis changes, over all axes and connections, for axisPrintInterval.
  std::atomic<uint32_t> axisChangeCount{0};
};

}  // namespace corvan
