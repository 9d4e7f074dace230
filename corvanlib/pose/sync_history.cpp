/*
 * Synthesises, from one base station's recent frames, a sample per sensor and axis at a chosen
 * instant. AddFrame keeps a sliding window of frame copies. A query picks or estimates a time,
 * then SelectHits finds each (axis, sensor) pair's bounding hits. InterpolateSamples then draws a
 * line between those hits' centres. Table cells point into the held frames, so a filled table must
 * not be used after the next AddFrame.
 */
#include "corvanlib/pose/sync_history.h"

#include <cmath>
#include <cstdint>

namespace corvan {
namespace {

// F.left_sync_time < hit time < F.right_sync_time.
bool InsideFrame(const OpticalSample* hit, const OpticalFrame& frame) {
  return hit != nullptr && frame.left_sync_time < hit->time && hit->time < frame.right_sync_time;
}

}  // namespace

void SyncHistory::AddFrame(const OpticalFrame& frame) {
  if (!frames.empty()) {
    // The oldest frame's period is read once, before any pop, so the limit stays fixed while
    // frames are dropped; a frame ending exactly at the limit is kept.
    const double limit = frame.left_sync_time - 2.95 * frames.front().ideal_period;
    while (!frames.empty() && limit > frames.front().right_sync_time) frames.pop_front();
  }
  frames.push_back(frame);
}

double SyncHistory::EstimateQueryTime() const {
  const OpticalFrame& newest = frames.back();
  const double L = newest.left_sync_time;
  const double P = newest.average_period;
  const OpticalFrame* other = nullptr;
  // Looks for the nearest older frame of the other axis; with none, only one axis is present and L
  // serves.
  for (auto it = frames.rbegin() + 1; it != frames.rend(); ++it) {
    if (it->axis != newest.axis) {
      other = &*it;
      break;
    }
  }
  if (other == nullptr) return L;
  const double O = other->left_sync_time;
  const double d = L - O;
  if (std::fabs(d) < P / 8) return L;
  // The other axis' sync phase nearest to L.
  double K = O + std::trunc(d / P) * P;
  if (O > L) K -= P;
  if (K < L - P / 2) K += P;
  if (std::fabs(K - L) < P / 8) return L;
  return L - P / 2;
}

void SyncHistory::SelectHits(double time, HitTable* table) const {
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    for (const OpticalSample& s : frame->samples) {
      // Hits more than two ideal periods from the query are passed over, whichever frame holds
      // them.
      if (std::fabs(s.time - time) > 2 * frame->ideal_period) continue;
      // The unsigned cast turns negative ids and axes into large values, so one test rejects both
      // ends.
      if (static_cast<uint32_t>(s.axis) >= 2 || static_cast<uint32_t>(s.id) >= kSensorCount) {
        continue;
      }
      HitCell& cell = (*table)[s.axis][s.id];
      // A cell already holding a hit from this frame means this is its second hit in one frame;
      // the mark sticks for the rest of the query.
      if (InsideFrame(cell.before, *frame) || InsideFrame(cell.after, *frame)) cell.invalid = true;
      if (cell.invalid) continue;
      const double end = s.time + s.width;
      // A hit ending exactly at `time` counts as before; a zero-width hit starting at `time` is
      // neither.
      if (time < end) {
        if (cell.after == nullptr || end < cell.after->time) cell.after = &s;
      } else if (s.time < time) {
        if (cell.before == nullptr || s.time > cell.before->time) cell.before = &s;
      }
    }
  }
}

std::vector<OpticalSample> SyncHistory::InterpolateSamples(double time,
                                                           const HitTable& table) const {
  std::vector<OpticalSample> out;
  for (int id = 0; id < kSensorCount; ++id) {
    if (requireValidCells && !(table[0][id].complete() && table[1][id].complete())) continue;
    for (int axis = 0; axis < 2; ++axis) {
      const HitCell& cell = table[axis][id];
      if (!cell.complete()) continue;
      const OpticalSample& b = *cell.before;
      const OpticalSample& a = *cell.after;
      const double cb = b.time + b.width / 2;
      const double ca = a.time + a.width / 2;
      const double w = (b.width + a.width) / 2;
      OpticalSample s;
      s.id = a.id;
      s.axis = a.axis;
      // The sample starts half the mean width early so its centre falls on `time`: 1.005 with
      // width 3e-5 gives 1.004985. Fields not set here keep their defaults.
      s.time = time - w / 2;
      // Hits sharing a centre measured one instant and give no line to follow: take their
      // mean rather than divide by zero.
      s.angle = ca != cb ? b.angle + (time - cb) / (ca - cb) * (a.angle - b.angle)
                         : (b.angle + a.angle) / 2;
      s.width = w;
      out.push_back(s);
    }
  }
  return out;
}

bool SyncHistory::GetSamples(double time, std::vector<OpticalSample>* early,
                             std::vector<OpticalSample>* late) const {
  if (frames.size() < 4) return false;
  // The test `!(time >= 0)` catches negatives and not-a-number alike.
  if (!(time >= 0)) time = EstimateQueryTime();
  HitTable table;
  SelectHits(time, &table);
  bool any = false;
  double latest_before = 0.0;
  double earliest_after = 0.0;
  for (int id = 0; id < kSensorCount; ++id) {
    for (int axis = 0; axis < 2; ++axis) {
      const HitCell& cell = table[axis][id];
      if (!cell.complete()) continue;
      if (requireValidCells && !table[1 - axis][id].complete()) continue;
      // The two set times are hit start times: the latest start of any counted before hit, and the
      // earliest start of any counted after hit.
      if (!any || cell.before->time > latest_before) latest_before = cell.before->time;
      if (!any || cell.after->time < earliest_after) earliest_after = cell.after->time;
      any = true;
    }
  }
  *early = InterpolateSamples(latest_before, table);
  *late = InterpolateSamples(earliest_after, table);
  return !early->empty() && !late->empty();
}

std::vector<OpticalSample> SyncHistory::GetSamplesAt(double time) const {
  if (frames.size() <= 3) return {};
  // Only -1 or not-a-number asks for the estimate; other negative times are used as given.
  if (time == -1 || std::isnan(time)) time = EstimateQueryTime();
  HitTable table;
  SelectHits(time, &table);
  return InterpolateSamples(time, table);
}

}  // namespace corvan
