#include "pxcalib/driver/tracked_object_session.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "corvanlib/sources/sync_detect_source_factory.h"
#include "pxcalib/driver/program_state.h"

namespace corvan {

PhotonarchSourceFactory DefaultSourceFactory() {
  return [](const std::string& name, const std::string& mode, DisambiguationOptions* options) {
    return CreateSyncDetectSource(name, mode, options);
  };
}

CTrackedObjectSession::CTrackedObjectSession(const DeviceConfig& config,
                                             const std::string& disambiguation,
                                             const PhotonarchSourceFactory& factory)
    : config_(config) {
  DisambiguationOptions options = DisambiguationOptions::FromFlags(0);
  options.rightSync = true;
  options.queueCapacity = kFrameQueueCapacity;
  // Frames of a base that has sent no BDX yet carry serial 0; with a preloaded base they are
  // that base's, so they must be emitted.
  if (PreloadedBaseConfig.valid) options.emitUnidentified = true;
  source_ = factory(config_.device_serial_number, disambiguation, &options);
}

CTrackedObjectSession::~CTrackedObjectSession() = default;

bool CTrackedObjectSession::Start() {
  if (!source_) return false;
  if (source_->IsOpen()) return true;
  source_->Start();
  for (int i = 0; i < 100; ++i) {
    if (source_->IsConnected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void CTrackedObjectSession::Poll(std::vector<OpticalFrame>* frames,
                                 std::vector<ImuSampleRecord>* imu, bool* hadEvent,
                                 bool* hadBdx) {
  if (frames != nullptr) frames->clear();
  if (hadEvent != nullptr) *hadEvent = false;
  if (hadBdx != nullptr) *hadBdx = false;
  if (!source_) return;

  SourceEventRecord event;
  while (source_->PopEvent(&event)) {
    if (hadEvent != nullptr) *hadEvent = true;
    if (event.code == 11) continue;
    switch (event.code) {
      case 1: Printf("UsbDeviceFailed\n"); break;
      case 2: Printf("FirmwareVersionOutOfDate\n"); break;
      case 3: Printf("QuillonFifoOverflow\n"); break;
      default: Printf("Unexpected error %d?\n", event.code); break;
    }
    if (checkErrors) {
      std::fflush(stdout);
      throw DeviceErrorExit();
    }
  }

  ImuSampleRecord sample;
  while (source_->PopImuSample(&sample)) {
    if (imu != nullptr) imu->push_back(sample);
  }

  const bool preloaded = PreloadedBaseConfig.valid;
  BaseStationInfo info;
  BaseDynamicState dynamic;
  while (source_->PopBdx(&info, &dynamic)) {
    if (preloaded) continue;
    if (hadBdx != nullptr) *hadBdx = true;
    AddBaseConfig(info);
  }

  int counted = 0;
  OpticalFrame frame;
  while (counted < kFramesPerPoll && source_->PopFrame(&frame)) {
    if (preloaded) frame.serial_number = PreloadedBaseConfig.serialNumber;
    if (frame.serial_number == 0) continue;
    if (frames != nullptr) frames->push_back(frame);
    ++counted;
  }
  if (counted > 0 && preloaded) {
    if (hadBdx != nullptr) *hadBdx = true;
    AddBaseConfig(PreloadedBaseConfig);
  }

  std::string line;
  while (source_->PopMessage(&line)) {
    PrintPrefix();
    // Device text is data: never a format.
    std::fputs(line.c_str(), stdout);
  }
}

void CTrackedObjectSession::Flush() {
  std::vector<OpticalFrame> frames;
  bool hadEvent = false;
  bool hadBdx = false;
  do {
    Poll(&frames, nullptr, &hadEvent, &hadBdx);
  } while (!frames.empty() || hadEvent || hadBdx);
}

bool CTrackedObjectSession::AddBaseConfig(const BaseStationInfo& info) {
  for (const BaseStationInfo& held : bases_) {
    if (held.serialNumber == info.serialNumber) return true;
  }
  if (static_cast<int32_t>(bases_.size()) >= numBases) {
    if (!ExtraBaseWarningShown) {
      Printf("ERROR:  Configuration data from extra basestation %08X detected.\n",
             info.serialNumber);
      ExtraBaseWarningShown = true;
    }
    return false;
  }
  Printf("Captured configuration data for basestation %08X.\n", info.serialNumber);
  bases_.push_back(info);
  return true;
}

bool CTrackedObjectSession::WaitForBaseConfigs(const std::function<bool()>& interrupted) {
  if (!source_) return false;
  while (static_cast<int32_t>(bases_.size()) < numBases) {
    if (interrupted && interrupted()) return false;
    source_->WaitForData(100);
    Poll(nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

void CTrackedObjectSession::PrintPrefix() const {
  std::printf(" %s: ", config_.device_serial_number.c_str());
}

void CTrackedObjectSession::Printf(const char* format, ...) {
  PrintPrefix();
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}

}  // namespace corvan
