/*
 * Wraps a sync-detect source opened for one device and mode, and on each drain moves everything
 * the source has queued (messages, events, IMU samples, BDX records, optical frames) into per-base
 * counts and histories. CaptureUntil, CaptureFor and CaptureWhile share one loop shape: wait up to
 * 20 ms for data, drain, test the stop condition, then test a steady-clock deadline. SolvePose
 * only reads what the drains built (the base's decoded record, its sync history and its newest
 * sync times), so it has nothing to work with until frames and a record of that base have been
 * drained.
 */
#include "testing/scene/scene_capture.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/pose/sensor_sample_filter.h"
#include "corvanlib/sources/sync_detect_source_factory.h"

namespace corvan {
namespace scene {
namespace {

// 1.25 rotor periods at 60 periods a second, about 20.8 ms: SolvePose queries the history this far
// before a sync.
constexpr double kQueryDelaySeconds = 1.25 / 60;
// How many of the newest sync times each base keeps as query candidates; Drain trims each deque to
// this size.
constexpr size_t kQueryCandidates = 8;

// Monotonic host seconds, used only for capture deadlines and never compared with device times.
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

SourceCapture::SourceCapture(const std::string& device, const std::string& mode,
                             bool emit_unidentified) {
  DisambiguationOptions options;
  options.emitUnidentified = emit_unidentified;
  // Room for a second of frames: on a loaded machine the test's thread may not pop for a while,
  // and a full queue drops frames.
  options.queueCapacity = 512;
  source_ = CreateSyncDetectSource(device, mode, &options);
  if (!source_) throw std::invalid_argument("no sync-detect source for mode " + mode);
  source_->Start();
}

int SourceCapture::all_frames() const {
  int count = unidentified_;
  for (const auto& [serial, frames] : frame_counts_) count += frames;
  return count;
}

// The condition is tested before the deadline after every drain, so a condition that becomes true
// on the last drain still returns true.
bool SourceCapture::CaptureWhile(const std::function<bool()>& done, double seconds) {
  const double until = WallSeconds() + seconds;
  for (;;) {
    source_->WaitForData(20);
    Drain();
    if (done()) return true;
    if (WallSeconds() > until) return false;
  }
}

SourceCapture::~SourceCapture() { source_->Stop(); }

int SourceCapture::frames(uint32_t serial) const {
  const auto found = frame_counts_.find(serial);
  return found == frame_counts_.end() ? 0 : found->second;
}

int SourceCapture::events(int code) const {
  const auto found = event_counts_.find(code);
  return found == event_counts_.end() ? 0 : found->second;
}

// Each queue is popped until empty; for BDX only the newest info per serial is kept and the
// dynamic state is dropped.
void SourceCapture::Drain() {
  std::string line;
  while (source_->PopMessage(&line)) messages_.push_back(line);
  SourceEventRecord event;
  while (source_->PopEvent(&event)) ++event_counts_[event.code];
  ImuSampleRecord sample;
  while (source_->PopImuSample(&sample)) imu_.push_back(sample);
  BaseStationInfo info;
  BaseDynamicState dynamic;
  while (source_->PopBdx(&info, &dynamic)) records_[info.serialNumber] = info;
  OpticalFrame frame;
  while (source_->PopFrame(&frame)) {
    // The gap is measured across all frames, identified or not; the guard skips the first frame,
    // whose gap from the initial 0 would be the whole device time so far. Frames at 1.50 and 1.95
    // s give a gap of 0.45.
    if (frame.left_sync_time - last_frame_time_ > longest_gap_ && last_frame_time_ > 0) {
      longest_gap_ = frame.left_sync_time - last_frame_time_;
    }
    last_frame_time_ = frame.left_sync_time;
    // Serial 0 marks a frame whose base is not identified yet: it counts only as unidentified and
    // feeds no history.
    if (frame.serial_number == 0) {
      ++unidentified_;
      continue;
    }
    ++frame_counts_[frame.serial_number];
    histories_[frame.serial_number].AddFrame(frame);
    std::deque<double>& syncs = newest_syncs_[frame.serial_number];
    syncs.push_back(frame.left_sync_time);
    if (syncs.size() > kQueryCandidates) syncs.pop_front();
  }
}

bool SourceCapture::CaptureUntil(const std::vector<uint32_t>& serials, int frames_per_base,
                                 double seconds) {
  const double until = WallSeconds() + seconds;
  std::map<uint32_t, int> at_record;  // frames counted when the base's record came
  for (;;) {
    source_->WaitForData(20);
    Drain();
    bool done = true;
    for (uint32_t serial : serials) {
      if (records_.count(serial) == 0) {
        done = false;
        continue;
      }
      const int base_frames = frames(serial);
      // emplace inserts only once, so the baseline is the count at the first drain that saw the
      // record. With 30 frames then and frames_per_base 10, the base is done at 40.
      at_record.emplace(serial, base_frames);
      done = done && base_frames - at_record[serial] >= frames_per_base;
    }
    if (done) return true;
    if (WallSeconds() > until) return false;
  }
}

void SourceCapture::CaptureFor(double seconds) {
  CaptureWhile([] { return false; }, seconds);
}

bool SourceCapture::SolvePose(uint32_t serial, const CSensorModel& model, double sigma,
                              room::RoomPose* pose) const {
  const auto history = histories_.find(serial);
  const auto record = records_.find(serial);
  if (history == histories_.end() || record == records_.end()) return false;
  // A moment with sweeps of both axes on either side, also for bases that sweep only every
  // other period (a master and a slave taking turns).
  double time = 0;
  std::vector<OpticalSample> filtered;
  // The deque runs oldest to newest and ties take the later sync, so with equal sample counts the
  // newest moment wins.
  for (const double sync : newest_syncs_.at(serial)) {
    std::vector<OpticalSample> samples;
    FilterSensorSamples(&model, history->second.GetSamplesAt(sync - kQueryDelaySeconds), &samples);
    if (samples.size() >= filtered.size()) {
      filtered = std::move(samples);
      time = sync - kQueryDelaySeconds;
    }
  }
  CPhotonarchPoseSolver solver;
  solver.model = &model;
  solver.base = &record->second;
  solver.sigma = sigma;
  PoseResult result;
  if (!solver.Solve(filtered, &result)) {
    std::fprintf(stderr, "pose solve: %zu samples at %.6f, %zu frames, status %d\n",
                 filtered.size(), time, history->second.size(), solver.status);
    return false;
  }
  *pose = room::FromPoseResultOrder(
      {result.qx, result.qy, result.qz, result.qw, result.tx, result.ty, result.tz});
  return true;
}

}  // namespace scene
}  // namespace corvan
