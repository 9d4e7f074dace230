/*
 * Holds four bounded FIFO queues that a disambiguator fills with Push calls and a consumer drains
 * with Pop calls: text messages, source events, optical frames, and BDX info paired with dynamic
 * state. All four share one capacity, clamped by QueueCapacity at construction and on each
 * SetCapacity.
 */
#include "corvanlib/sync/disambiguator_outputs.h"

#include <algorithm>
#include <utility>

namespace corvan {
namespace {

// Clamps so that a zero or negative capacity still keeps one entry: -3 and 0 both give 1, and 16
// gives 16.
size_t QueueCapacity(int32_t capacity) {
  return static_cast<size_t>(std::max<int32_t>(1, capacity));
}

}  // namespace

DisambiguatorOutputs::DisambiguatorOutputs(int32_t capacity)
    : messages_(QueueCapacity(capacity)),
      events_(QueueCapacity(capacity)),
      frames_(QueueCapacity(capacity)),
      bdx_(QueueCapacity(capacity)) {}

void DisambiguatorOutputs::SetCapacity(int32_t capacity) {
  const size_t size = QueueCapacity(capacity);
  messages_.set_capacity(size);
  events_.set_capacity(size);
  frames_.set_capacity(size);
  bdx_.set_capacity(size);
}

void DisambiguatorOutputs::PushMessage(std::string message) { messages_.Push(std::move(message)); }

void DisambiguatorOutputs::PushEvent(double time, int32_t code) {
  SourceEventRecord event;
  event.time = time;
  event.code = code;
  event.data = 0;
  events_.Push(event);
}

void DisambiguatorOutputs::PushFrame(OpticalFrame frame) { frames_.Push(std::move(frame)); }

void DisambiguatorOutputs::PushBdx(BaseStationInfo info, BaseDynamicState dynamic) {
  bdx_.Push(BdxRecord{std::move(info), dynamic});
}

bool DisambiguatorOutputs::PopMessage(std::string* message) { return messages_.Pop(message); }

bool DisambiguatorOutputs::PopEvent(SourceEventRecord* event) { return events_.Pop(event); }

bool DisambiguatorOutputs::PopFrame(OpticalFrame* frame) { return frames_.Pop(frame); }

// Copies the front record's two parts separately before the null Pop removes it. A caller may take
// either part alone; the record is still removed whole.
bool DisambiguatorOutputs::PopBdx(BaseStationInfo* info, BaseDynamicState* dynamic) {
  if (bdx_.empty()) return false;
  if (info != nullptr) *info = bdx_.front().info;
  if (dynamic != nullptr) *dynamic = bdx_.front().dynamic;
  return bdx_.Pop(nullptr);
}

bool DisambiguatorOutputs::HasOutput() const {
  return !messages_.empty() || !events_.empty() || !frames_.empty() || !bdx_.empty();
}

const BaseStationInfo* DisambiguatorOutputs::NewestBaseConfig() const {
  // back() is the most recently pushed record, not the oldest one that PopBdx would return next.
  return bdx_.empty() ? nullptr : &bdx_.back().info;
}

bool DisambiguatorOutputs::OldestFrameTime(double* time) const {
  if (frames_.empty()) return false;
  const OpticalFrame& oldest = frames_.front();
  // With no samples, the frame's midpoint stands in: left sync 2.0 and ideal period 0.02 give
  // 2.01.
  if (oldest.samples.empty()) {
    *time = oldest.left_sync_time + oldest.ideal_period / 2;
    return true;
  }
  double earliest = oldest.samples.front().time;
  // Scans every sample rather than trusting the first, so samples need not be in time order.
  for (const OpticalSample& sample : oldest.samples) earliest = std::min(earliest, sample.time);
  *time = earliest;
  return true;
}

}  // namespace corvan
