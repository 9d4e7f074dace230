/*
 * Captures several tracked devices at once against one base station, keeping frames_ index-aligned
 * with tracked_ so that list i always belongs to device i. StartAll opens every source,
 * WaitForBaseStation polls until each device holds a base and checks that all met the same base
 * first, and the capture loop then only appends polled frames. After StopAll, BuildObservations
 * solves each device's list on its own update thread into a store set to device 0's first base,
 * writes the qualifying files on parallel threads and reports them in device order.
 */
#include "pxcalib/driver/multi_capture_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "corvanlib/platform/file_io.h"
#include "corvanlib/platform/paths.h"
#include "corvanlib/platform/time_utils.h"
#include "pxcalib/driver/clients/orbitcage.h"
#include "pxcalib/driver/observer_update_thread.h"
#include "pxcalib/driver/program_state.h"
#include "pxcalib/solvers/file_tracking.h"
#include "pxcalib/solvers/observations_file.h"
#include "pxcalib/solvers/photonarch_observations.h"
#include "pxcalib/solvers/serial_text.h"

namespace corvan {
namespace {

// The solve thresholds of the multi-device observations.
constexpr float kMultiPoseTolerance = 0.05f;
constexpr float kMultiMotionDeg = 0.05f;
// A device needs more observations than this for its file.
constexpr uint32_t kMinMultiObservations = 9;

double SecondsSinceStart(int64_t startTicks) {
  return Time_TicksToSeconds(Time_GetTicks() - startTicks);
}

// Closes the fixture on every path out of a capture.
class OrbitcageHandle {
 public:
  // OpenOrbitcage fills the pointer through address() and get() hands it to the motion calls;
  // copies are deleted so that only one destructor closes it.
  OrbitcageHandle() = default;
  ~OrbitcageHandle() { CloseOrbitcage(&fixture_); }
  OrbitcageHandle(const OrbitcageHandle&) = delete;
  OrbitcageHandle& operator=(const OrbitcageHandle&) = delete;
  hid_device** address() { return &fixture_; }
  hid_device* get() const { return fixture_; }

 private:
  hid_device* fixture_ = nullptr;
};

}  // namespace

// Example: "PX-1001" gives "001"; "PX-12" gives "2" padded to "2  "; a serial of four or fewer
// characters gives three blanks.
std::string ShortDeviceId(const std::string& serial) {
  std::string id = serial.size() > 4 ? serial.substr(4, 3) : std::string();
  id.resize(3, ' ');
  return id;
}

CMultiCaptureSession::CMultiCaptureSession(const std::vector<DeviceConfig>& configs,
                                           const std::string& disambiguation,
                                           const PhotonarchSourceFactory& factory) {
  for (const DeviceConfig& config : configs) {
    tracked_.push_back(std::make_unique<CTrackedObjectSession>(config, disambiguation, factory));
    tracked_.back()->ShareWaits(waits_);
  }
  frames_.resize(tracked_.size());
}

CMultiCaptureSession::~CMultiCaptureSession() = default;

// Stops at the first device that fails, so the frame lists keep whatever an earlier capture left;
// they are emptied only once every device has started.
bool CMultiCaptureSession::StartAll() {
  for (const auto& tracked : tracked_) {
    if (!tracked->Start()) return false;
  }
  for (auto& list : frames_) list.clear();
  return true;
}

// Only sources that exist and are open are stopped, so a device that never opened is skipped; the
// result is always true.
bool CMultiCaptureSession::StopAll() {
  for (const auto& tracked : tracked_) {
    IPhotonarchSource* source = tracked->source();
    if (source != nullptr && source->IsOpen()) source->Stop();
  }
  return true;
}

size_t CMultiCaptureSession::FrameCount() const {
  size_t count = 0;
  for (const auto& list : frames_) count += list.size();
  return count;
}

// A pass counts as idle when the total across all lists did not grow; only then does it sleep 1
// ms, so a busy capture polls back to back.
void CMultiCaptureSession::PollAllOrYield() {
  const size_t before = FrameCount();
  PollAll();
  // An idle pass yields the core; a source queue holds far more than a millisecond of frames.
  if (FrameCount() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CMultiCaptureSession::PollAll() {
  std::vector<OpticalFrame> polled;
  for (size_t i = 0; i < tracked_.size(); ++i) {
    tracked_[i]->Poll(&polled, nullptr, nullptr, nullptr);
    frames_[i].insert(frames_[i].end(), polled.begin(), polled.end());
  }
}

bool CMultiCaptureSession::WaitForBaseStation(double timeoutSeconds) {
  std::printf("Waiting for basestation synchronization...\n");
  if (tracked_.empty()) {
    std::printf("ERROR:  No tracked objects attached.\n");
    return false;
  }
  const int64_t start = Time_GetTicks();
  for (const auto& tracked : tracked_) tracked->BeginBaseWait(false);
  std::vector<OpticalFrame> frames;
  bool ready = false;
  while (true) {
    ready = true;
    for (const auto& tracked : tracked_) {
      // had and has bracket this device's poll, so the Ready/Wait table prints only on the pass
      // where it gets its first base; with three devices and only the second ready: "Ready:
      // 002    " and "Wait :  001     003", four characters per column.
      const bool had = !tracked->capturedBases().empty();
      tracked->Poll(&frames, nullptr, nullptr, nullptr);
      tracked->NoteBaseWaitFrames(frames);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const bool has = !tracked->capturedBases().empty();
      if (!has) ready = false;
      if (has && !had) {
        std::string readyText;
        std::string waitText;
        for (const auto& each : tracked_) {
          const std::string column = " " + ShortDeviceId(each->config().device_serial_number);
          const bool holds = !each->capturedBases().empty();
          readyText += holds ? column : "    ";
          waitText += holds ? "    " : column;
        }
        std::printf("\nReady: %s\n", readyText.c_str());
        std::printf("Wait : %s\n", waitText.c_str());
        waits_->NoteOutput(true);
      }
    }
    // The deadline is checked only after a full pass, so every device is polled at least once even
    // with a zero timeout; a max() timeout waits without end.
    if (ready || SecondsSinceStart(start) >= timeoutSeconds) break;
    // One silence for all: each device still waiting says what it lacks.
    if (waits_->Due()) {
      for (const auto& tracked : tracked_) {
        if (tracked->capturedBases().empty()) tracked->PrintBaseWaitLine();
      }
    }
  }
  if (!ready) {
    std::printf("ERROR:  Basestation synchronization timed out.\n");
    return false;
  }
  // The first device's first base is the reference; a device whose first base differs fails even
  // if it meets the right base later, and the first mismatch in device order is named.
  const uint32_t base = tracked_.front()->capturedBases().front().serialNumber;
  for (const auto& tracked : tracked_) {
    const std::vector<BaseStationInfo>& bases = tracked->capturedBases();
    if (bases.empty() || bases.front().serialNumber != base) {
      std::printf("ERROR:  Base synchronization failed (object %s).\n",
                  tracked->config().device_serial_number.c_str());
      return false;
    }
  }
  for (const auto& tracked : tracked_) tracked->Flush();
  std::printf("...done waiting for sync.\n");
  return true;
}

bool CMultiCaptureSession::BuildObservations() {
  // Also guards capturedBases().front() below; the same message covers no devices and a first
  // device without a base.
  if (tracked_.empty() || tracked_.front()->capturedBases().empty()) {
    std::printf("ERROR:  No tracked objects attached.\n");
    return false;
  }
  // Copied once, so every store gets device 0's base; the other devices were only checked to match
  // its serial.
  const BaseStationInfo base = tracked_.front()->capturedBases().front();
  std::vector<std::unique_ptr<CPhotonarchObservations>> stores;
  for (const auto& tracked : tracked_) {
    auto store = std::make_unique<CPhotonarchObservations>(tracked->config());
    store->ClearBases();
    store->SetBaseConfig(base);
    store->poseSolverTolerance = kMultiPoseTolerance;
    store->motionThresholdDeg = kMultiMotionDeg;
    store->warmStart = true;
    stores.push_back(std::move(store));
  }
  {
    // Each thread reads only frames_[i] and writes only stores[i], so the solves share no data.
    std::vector<std::unique_ptr<CPhotonarchObserverUpdateThread>> threads;
    for (size_t i = 0; i < stores.size(); ++i) {
      threads.push_back(
          std::make_unique<CPhotonarchObserverUpdateThread>(&frames_[i], stores[i].get()));
      threads.back()->Start();
    }
    // Joined in device order before any store is read.
    for (auto& thread : threads) thread.reset();
  }
  std::printf("Elapsed time after building observation data:  %lf\n", SecondsSinceProgramStart());
  std::printf("Writing out observation data.\n");
  // The files are formatted and written side by side: formatting one took as long as solving
  // its poses. What each gave is told below in device order. One stamp serves the run's files.
  const std::string name =
      baseSerialOverride.empty() ? FormatSerialHex(base.serialNumber) : baseSerialOverride;
  // Names use the override or the base serial in hex: base 0x1234ABCD and device PX-1001 give
  // multicapture_observations_1234ABCD_PX-1001.json.
  std::vector<std::string> paths(stores.size());  // empty: too few observations
  for (size_t i = 0; i < stores.size(); ++i) {
    // More than kMinMultiObservations is needed: 10 observations get a path, 9 leave it empty.
    if (stores[i]->GetObservationCount() <= kMinMultiObservations) continue;
    paths[i] = Path_Join(outputDirectory, "multicapture_observations_" + name + "_" +
                                              stores[i]->deviceConfig.device_serial_number +
                                              ".json");
  }
  // char rather than bool because std::vector<bool> packs bits, and the writer threads each set
  // their own element concurrently.
  std::vector<char> stored(stores.size(), 0);
  Json::Value tracking;
  const bool anyFile =
      std::any_of(paths.begin(), paths.end(), [](const std::string& path) { return !path.empty(); });
  // The tracking block is built only when some file will be written; if it fails, no file is
  // written and every planned path counts as unsaved.
  const bool tracked = anyFile && MakeFileTrackingBlock(&tracking);
  if (tracked) {
    std::vector<std::thread> writers;
    for (size_t i = 0; i < stores.size(); ++i) {
      if (paths[i].empty()) continue;
      writers.emplace_back([&, i] {
        const std::string text = ObservationsFileText(*stores[i], tracking);
        stored[i] = Path_WriteTextFile(paths[i], text.c_str());
      });
    }
    for (std::thread& writer : writers) writer.join();
  }
  for (size_t i = 0; i < stores.size(); ++i) {
    if (!paths[i].empty() && (!tracked || !stored[i])) NoteCaptureNotSaved(paths[i]);
  }
  int written = 0;
  // The report walks devices in order and returns at the first failed write, so later devices'
  // too-few warnings are not printed.
  for (size_t i = 0; i < stores.size(); ++i) {
    const CPhotonarchObservations& store = *stores[i];
    if (paths[i].empty()) {
      std::printf("WARNING:  Too few observations (%d) from object %s.\n",
                  static_cast<int>(store.GetObservationCount()),
                  store.deviceConfig.device_serial_number.c_str());
      continue;
    }
    if (!tracked || !stored[i]) {
      // The detailed write failure is printed only when formatting ran; a failed tracking block
      // gives just the ERROR line.
      if (tracked) PrintObservationsWriteFailure(paths[i]);
      std::printf("ERROR:  Could not write observations file [ %s ]\n", paths[i].c_str());
      return false;
    }
    ++written;
  }
  // Reached only when every planned file was written; a device with too few observations still
  // fails the run. Example: 10, 9 and 10 observations write two files and warn 2 vs. 3.
  if (written < static_cast<int>(stores.size())) {
    std::printf("WARNING:  Captured observations from %d objects vs. expected %d.\n", written,
                static_cast<int>(stores.size()));
    return false;
  }
  return true;
}

bool CMultiCaptureSession::RunTestCapture(std::istream& input) {
  std::printf("Elapsed time at start of RunTestCapture():  %lf\n", SecondsSinceProgramStart());
  OrbitcageHandle fixture;
  // Timed mode never opens the fixture, so its pointer stays null there and is never passed to the
  // motion calls.
  if (!timed && !OpenOrbitcage(fixture.address())) {
    std::printf("ERROR:  Could not establish communication with the orbitcage.\n");
    return false;
  }
  // A device that cannot deliver would leave the sync wait below without end.
  if (!StartAll()) {
    std::printf("ERROR:  Could not start all tracked objects.\n");
    return false;
  }
  std::fputs("\n\nChecking for basestation sync -- do not disturb basestation after this point.\n",
             stdout);
  if (!WaitForBaseStation(std::numeric_limits<double>::max())) return false;
  std::printf("Elapsed time after WaitForBaseStation():  %lf\n", SecondsSinceProgramStart());
  std::fputs("\nReady to run capture.\n", stdout);
  if (!noninteractive) {
    std::fputs("Press <enter> key to begin:", stdout);
    std::fflush(stdout);
    std::string line;
    std::getline(input, line);
  }
  // The loop's limit is fixtureLimitSeconds, 10 s by default, under the fixture, or the requested
  // seconds when timed.
  double limit = fixtureLimitSeconds;
  if (timed) {
    std::printf("WARNING:  Timed capture mode (%.1f seconds), no active motion control.\n",
                seconds);
    limit = seconds;
  } else if (!StartOrbitcageMotion(fixture.get())) {
    std::printf("ERROR:  Orbitcage not fully operational.\n");
    return false;
  }
  const int64_t start = Time_GetTicks();
  while (true) {
    PollAllOrYield();
    bool done = false;
    if (!timed && !IsOrbitcageMotionDone(fixture.get(), &done)) {
      std::printf("ERROR:  Orbitcage communication failure.\n");
      return false;
    }
    // Timed mode leaves done false, so it polls until the limit; under the fixture the loop ends
    // as soon as the fixture reports done.
    if (!done && SecondsSinceStart(start) < limit) continue;
    // Example: timed with seconds 5 builds after 5 s; under the fixture, reaching 10 s without
    // done falls through to the timeout error.
    if (timed || done) {
      StopAll();
      std::printf("Elapsed time after data capture:  %lf\n", SecondsSinceProgramStart());
      std::printf("Capture complete, building observation data...\n");
      return BuildObservations();
    }
    std::printf("ERROR:  Orbitcage capture timed out without completing.\n");
    return false;
  }
}

}  // namespace corvan
