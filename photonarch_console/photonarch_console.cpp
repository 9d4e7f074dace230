/*
 * Handles the console's lifecycle and wiring: shutdown order, the time origin, clearing records
 * and statistics, making the console the listener of the connected device's report threads,
 * swapping the disambiguated source, and publishing the sensor model. The source swap always stops
 * the worker thread before `source` changes, because the worker reads that pointer without the
 * lock. StartDisambiguatedSource detaches the console's direct IMU callback, and
 * StopDisambiguatedSource re-registers it through RegisterCallbacks, which needs `deviceEntry`
 * set. The sensor model is replaced under `lock` and handed out as a shared pointer.
 */
#include "photonarch_console/photonarch_console.h"

#include <cstdio>

#include "corvanlib/devices/device_registry.h"
#include "corvanlib/devices/vr_controller_usb_thread.h"
#include "corvanlib/sources/sync_detect_source.h"
#include "corvanlib/sources/sync_detect_source_factory.h"

namespace corvan {
namespace {

// Below this many sensors a static pose is hardly ever found.
constexpr size_t kFewestPoseSensors = 5;

}  // namespace

bool IsControllerDeviceClass(int32_t device_class) {
  return device_class == kDeviceClassController || device_class == kDeviceClassGenericTracker;
}

CPhotonarchConsole::CPhotonarchConsole(ConsoleOptions options) : options_(std::move(options)) {}

CPhotonarchConsole::~CPhotonarchConsole() {
  // The watcher calls this object; it goes first. Then nothing may still feed the fields.
  if (usbScanner != nullptr) usbScanner->Stop();
  StopDisambiguatedSource();
  // StopDisambiguatedSource restarts the worker when a source existed, so the worker must be
  // stopped again here before the connection and the record go.
  Stop(kInfinite);
  if (deviceEntry != nullptr) TearDownConnection();
  recordedEvents.Clear();
}

void CPhotonarchConsole::LatchFirstTimestamp(double time) {
  CScopedLock guard(&lock);
  // Zero means unset, so a first timestamp of exactly 0.0 leaves the origin unset and the next
  // call latches again.
  if (timeOrigin == 0.0) timeOrigin = time;
}

void CPhotonarchConsole::ClearRecordAndStats() {
  CScopedLock guard(&lock);
  timeOrigin = 0.0;
  recordedEvents.Clear();
  earliestSampleTime.clear();
  poseResults.clear();
  {
    CScopedLock counters(&countersLock);
    imuStats.Clear();
    sensorCounts.Clear();
  }
  for (auto& entry : baseStats) {
    if (entry.second != nullptr) InitBasestationStats(entry.second.get());
  }
  baseStats.clear();
  // Only a software sync-detect source is reset; when its reset reports true, the status timer
  // goes back to zero.
  if (auto* sync_detect = dynamic_cast<CSwSyncDetectSource*>(source.get())) {
    if (sync_detect->ResetStats()) lastStatusPrint = 0.0;
  }
  channelActivity.clear();
}

void CPhotonarchConsole::RegisterCallbacks() {
  CPhotonarchIMUThread* imu = deviceEntry->imuThread;
  if (imu != nullptr) {
    imu->SetCallback(this, static_cast<CPhotonarchIMUThread::ICallback*>(this));
    // Removing before adding keeps repeated registration from adding this object twice;
    // StopDisambiguatedSource calls this on every stop.
    imu->RemoveImuCallbacks(this);
    imu->AddImuCallback(this, static_cast<CPhotonarchIMUThread::ICallback*>(this));
    imu->SetSyncDetectMode(syncDetectMode);
    imu->SetVrcCallback(this, this);
    imu->SetAuxEventCallback(this, this);
  }
  if (CPhotonarchOpticalThread* optical = deviceEntry->opticalThread) {
    optical->callback.Set(this, this);
    optical->auxEventCallback.Set(this, this);
  }
  if (CVrControllerUsbThread* controller = deviceEntry->controllerThread) {
    controller->SetVrcCallback(this, this);
  }
}

void CPhotonarchConsole::StartDisambiguatedSource() {
  StopDisambiguatedSource();
  // From now on IMU samples reach the console through the source, replayed by the worker.
  if (deviceEntry != nullptr && deviceEntry->imuThread != nullptr) {
    deviceEntry->imuThread->RemoveImuCallbacks(this);
  }
  // The worker reads `source` without the lock, so it must not run while the pointer changes.
  const bool worker_was_running = Stop(kInfinite);
  const ConsoleSourceFactory& factory = options_.sourceFactory;
  source = factory ? factory(kConsoleSourceName, disambiguationMode, disambiguationFlags)
                   : CreateSyncDetectSourceFromFlags(kConsoleSourceName, disambiguationMode,
                                                     disambiguationFlags);
  // The source is started before the worker, so the worker's first pass already sees a running
  // source.
  if (source != nullptr) source->Start();
  // A factory that rejects the mode gives null. The worker then restarts without a source only if
  // it was running before.
  if (source != nullptr || worker_was_running) CCorvanThread::Start();
}

void CPhotonarchConsole::StopDisambiguatedSource() {
  if (source != nullptr) {
    // The worker reads `source` without the lock, so it is stopped before the source is stopped
    // and freed.
    Stop(kInfinite);
    source->Stop();
    source.reset();
    CCorvanThread::Start();  // the worker runs on without a source
  }
  if (deviceEntry != nullptr) RegisterCallbacks();
}

void CPhotonarchConsole::InstallPoseModel(const DeviceConfig& config) {
  // The model is built outside the lock. Only the pointer swap is locked, and callers of PoseModel
  // keep any old model alive.
  auto model =
      std::make_shared<const CSensorModel>(config.photonarch_config, CSensorModel::kIdentity);
  const size_t sensors = model->positions.size();
  {
    CScopedLock guard(&lock);
    poseModel = std::move(model);
  }
  // A config with 4 sensors prints the warning, but its model is still installed.
  if (sensors < kFewestPoseSensors) {
    std::printf("------ WARNING!  Photonarch config has %d sensors!\n", static_cast<int>(sensors));
  }
}

std::shared_ptr<const CSensorModel> CPhotonarchConsole::PoseModel() {
  CScopedLock guard(&lock);
  return poseModel;
}

}  // namespace corvan
