/*
 * Wraps one tracked device's data source for a capture and drains it on the main thread. The
 * constructor asks the factory for a source with fixed options. Start opens it, and Poll, Flush
 * and WaitForBaseConfigs then pull from it, each pass in the same order: events, IMU samples,
 * base-station records, frames and text. Base records pass through AddBaseConfig into bases_, or
 * are replaced by PreloadedBaseConfig when that is valid. Poll records a device failure or
 * unidentified frames in member flags, and the Print*WaitLine methods turn those flags into timed
 * console lines through the shared WaitReporter.
 */
#include "pxcalib/driver/tracked_object_session.h"

#include <strings.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "corvanlib/sources/sync_detect_source_factory.h"
#include "pxcalib/driver/program_state.h"

namespace corvan {

// Each call forwards its three arguments unchanged to CreateSyncDetectSource.
PhotonarchSourceFactory DefaultSourceFactory() {
  return [](const std::string& name, const std::string& mode, DisambiguationOptions* options) {
    return CreateSyncDetectSource(name, mode, options);
  };
}

CTrackedObjectSession::CTrackedObjectSession(const DeviceConfig& config,
                                             const std::string& disambiguation,
                                             const PhotonarchSourceFactory& factory)
    : config_(config), disambiguation_(disambiguation) {
  // The options start from no flags and then get right sync and a queue of kFrameQueueCapacity
  // frames. When the factory returns null, source_ stays null, and Start, Poll and
  // WaitForBaseConfigs return at once.
  DisambiguationOptions options = DisambiguationOptions::FromFlags(0);
  options.rightSync = true;
  options.queueCapacity = kFrameQueueCapacity;
  // Frames of a base that has sent no BDX yet carry serial 0; with a preloaded base they are
  // that base's. Without one Poll drops them, but they show that a base's sync is heard while
  // its record is awaited.
  options.emitUnidentified = true;
  source_ = factory(config_.device_serial_number, disambiguation, &options);
}

CTrackedObjectSession::~CTrackedObjectSession() = default;

// A source that is already open counts as started, and Start is not called again. Otherwise the
// connection is checked up to 100 times, 10 ms apart, so about one second. Nothing here stops the
// source when the result is false.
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
  // Only the frame list is cleared; IMU samples are appended to whatever imu already holds. The
  // flags start false so that each one reports this call alone.
  if (frames != nullptr) frames->clear();
  if (hadEvent != nullptr) *hadEvent = false;
  if (hadBdx != nullptr) *hadBdx = false;
  if (!source_) return;

  SourceEventRecord event;
  // Every popped event sets hadEvent, even the skipped code 11, which also never reaches the
  // throw. Any other code prints its message first. With checkErrors set, the throw leaves the
  // later events, samples, records, frames and text in the source's queues.
  while (source_->PopEvent(&event)) {
    if (hadEvent != nullptr) *hadEvent = true;
    if (event.code == 11) continue;
    switch (event.code) {
      case 1:
        Printf("UsbDeviceFailed\n");
        // What was heard came from the device that left; its wait counts from now.
        deviceGone_ = true;
        heardBase_ = 0;
        unidentifiedHeard_ = false;
        waits_->Restart();
        break;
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
  // With a preloaded base, the device's own records are still popped so they do not stay queued.
  // They are neither kept nor reported through hadBdx.
  while (source_->PopBdx(&info, &dynamic)) {
    if (preloaded) continue;
    if (hadBdx != nullptr) *hadBdx = true;
    AddBaseConfig(info);
  }

  int counted = 0;
  OpticalFrame frame;
  // Only identified frames count toward kFramesPerPoll. Serial-0 frames are popped and dropped
  // without being counted, so one poll may pop more than ten frames: with every third frame
  // unidentified, 15 pops yield 10 frames.
  while (counted < kFramesPerPoll && source_->PopFrame(&frame)) {
    if (preloaded) frame.serial_number = PreloadedBaseConfig.serialNumber;
    if (frame.serial_number == 0) {
      unidentifiedHeard_ = true;
      continue;
    }
    if (frames != nullptr) frames->push_back(frame);
    ++counted;
  }
  // The preloaded record is offered on every poll that handed out a frame. After the first time,
  // AddBaseConfig finds it held and returns without printing, but hadBdx is still set on each such
  // poll.
  if (counted > 0 && preloaded) {
    if (hadBdx != nullptr) *hadBdx = true;
    AddBaseConfig(PreloadedBaseConfig);
  }

  std::string line;
  // Device text is data: never a format.
  while (source_->PopMessage(&line)) Print(line);
}

void CTrackedObjectSession::Flush() {
  std::vector<OpticalFrame> frames;
  bool hadEvent = false;
  bool hadBdx = false;
  // Poll resets the list and the flags on every pass, so the loop ends after the first pass with
  // no handed-out frame, no event and no base record. For example, 25 frames take passes of 10, 10
  // and 5, then one empty pass.
  do {
    Poll(&frames, nullptr, &hadEvent, &hadBdx);
  } while (!frames.empty() || hadEvent || hadBdx);
}

bool CTrackedObjectSession::AddBaseConfig(const BaseStationInfo& info) {
  for (const BaseStationInfo& held : bases_) {
    if (held.serialNumber == info.serialNumber) return true;
  }
  // numBases is a public field and may change between calls. The warning flag is shared by every
  // session in the process, so once any session has printed the warning, extra bases are refused
  // silently everywhere.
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
  BeginBaseWait(false);
  std::vector<OpticalFrame> frames;
  // There is no time limit. The loop ends only when enough bases are held, when interrupted
  // returns true, or when Poll throws DeviceErrorExit under checkErrors. A waiting line is printed
  // only while a base is still missing and the reporter says a line is due.
  while (static_cast<int32_t>(bases_.size()) < numBases) {
    if (interrupted && interrupted()) return false;
    source_->WaitForData(100);
    Poll(&frames, nullptr, nullptr, nullptr);
    NoteBaseWaitFrames(frames);
    if (static_cast<int32_t>(bases_.size()) < numBases && waits_->Due()) PrintBaseWaitLine();
  }
  return true;
}

bool CTrackedObjectSession::Holds(uint32_t serial) const {
  for (const BaseStationInfo& held : bases_) {
    if (held.serialNumber == serial) return true;
  }
  return false;
}

void CTrackedObjectSession::BeginBaseWait(bool newRecord) {
  waits_->Begin();
  newRecordWait_ = newRecord;
  heardBase_ = 0;
  unidentifiedHeard_ = false;
}

void CTrackedObjectSession::NoteBaseWaitFrames(const std::vector<OpticalFrame>& frames) {
  for (const OpticalFrame& frame : frames) {
    // In a newRecord wait, any identified frame counts as heard. Otherwise only frames of bases
    // not yet held count, and the last such frame in the list wins. Serial-0 frames never reach
    // this loop, because Poll has already dropped them.
    if (newRecordWait_ || !Holds(frame.serial_number)) heardBase_ = frame.serial_number;
  }
}

bool CTrackedObjectSession::PrintDeviceWaitLine() {
  if (!deviceGone_) return false;
  // Asked only when a line is due: the reopen comes from the polling thread, unannounced.
  if (source_ && source_->IsConnected()) {
    deviceGone_ = false;
    return false;
  }
  PrintWaitingLine("Waiting for device " + config_.device_serial_number +
                   " to be plugged in again (" + std::to_string(waits_->WaitedSeconds()) +
                   " s)...");
  return true;
}

void CTrackedObjectSession::PrintBaseWaitLine() {
  // The order of precedence is: a device that is gone, then a named base whose sync is heard, then
  // an unidentified sync, and only then the plain sync line.
  if (PrintDeviceWaitLine()) return;
  const int waited = waits_->WaitedSeconds();
  char text[160];
  if (heardBase_ != 0) {
    std::snprintf(text, sizeof(text),
                  "Waiting for the calibration record of base station %08X (%d s)... keep the "
                  "device facing it.",
                  heardBase_, waited);
    PrintWaitingLine(text);
    return;
  }
  if (unidentifiedHeard_) {
    std::snprintf(text, sizeof(text),
                  "Waiting for the calibration record of a base station whose sync is heard "
                  "(%d s)... keep the device facing it.",
                  waited);
    PrintWaitingLine(text);
    return;
  }
  std::string line;
  if (!newRecordWait_ && numBases > 1) {
    std::snprintf(text, sizeof(text),
                  "Waiting for base station sync (%d s, %d of %d bases captured)...", waited,
                  static_cast<int>(bases_.size()), static_cast<int>(numBases));
  } else {
    std::snprintf(text, sizeof(text), "Waiting for base station sync (%d s)...", waited);
  }
  line = text;
  line += " check that a base station is on and faces the device";
  // A mode chosen by hand may not hear the bases in the room at all. Options follow the mode's
  // name after a sign.
  const std::string mode = disambiguation_.substr(0, disambiguation_.find_first_of("+-"));
  if (strcasecmp(mode.c_str(), "auto") != 0) {
    line += ", and that \"/usedisambiguation " + disambiguation_ + "\" suits its kind";
  }
  PrintWaitingLine(line + ".");
}

void CTrackedObjectSession::PrintWaitingLine(const std::string& text) {
  if (waits_->midLine()) {
    std::fputs("\n", stdout);
    waits_->NoteOutput(true);
  }
  Print(text + "\n");
  std::fflush(stdout);
}

void CTrackedObjectSession::Print(const std::string& text) {
  // One write, under the stream's lock: the library's messages from the polling thread must
  // not land between the prefix and its text.
  const std::string line = " " + config_.device_serial_number + ": " + text;
  std::fwrite(line.data(), 1, line.size(), stdout);
  waits_->NoteOutput(!text.empty() && text.back() == '\n');
}

void CTrackedObjectSession::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // A first pass with a null buffer and zero size measures the output, and va_copy is needed
  // because that pass consumes args. The second pass writes length characters plus the terminator
  // into the string's own trailing null. A negative length leaves the text empty, so only the
  // prefix is printed.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  Print(text);
}

}  // namespace corvan
