/*
 * Finds still windows in a recording. FindStableImuWindows cuts the samples into pieces of about
 * 0.1 s, and ComputeImuWindowStats gives each piece per-axis statistics through
 * ComputeMeanAndVariance and says whether it is still. Consecutive still pieces collect into a
 * run, which AppendWindowFromRun splits around middle pieces that neighbours match through
 * MatchesPiece.
 */
#include "pxcalib/driver/imu/imu_windows.h"

#include <algorithm>
#include <cstddef>

namespace corvan {
namespace {

constexpr double kPieceSeconds = 0.1;
constexpr double kStillAccVariance = 0.1;     // (m/s²)²
constexpr double kStillGyroVariance = 0.001;  // (rad/s)²

// p's mean acceleration lies within the smaller variance of p and m on every axis.
bool MatchesPiece(const ImuStableWindow& p, const ImuStableWindow& m) {
  for (int axis = 0; axis < 3; ++axis) {
    const float d = p.stats.accMean[axis] - m.stats.accMean[axis];
    // The squared mean difference is set against the variance: means 9.80 and 9.85 give 0.0025,
    // within a variance of about 0.011, so they match.
    if (d * d > std::min(p.stats.accVar[axis], m.stats.accVar[axis])) return false;
  }
  return true;
}

}  // namespace

bool IsLongerImuWindow(const ImuStableWindow& a, const ImuStableWindow& b) {
  return a.end - a.start > b.end - b.start;
}

float ComputeMeanAndVariance(const float* first, int count, float* variance, int stride) {
  if (count <= 0) {
    if (variance != nullptr) *variance = 0.0f;
    return 0.0f;
  }
  float sum = 0.0f;
  for (int i = 0; i < count; ++i) sum += first[i * stride];
  const float mean = sum * (1.0f / static_cast<float>(count));
  if (variance != nullptr) {
    // The sum of the deviations corrects the rounding of the mean.
    float s1 = 0.0f;
    float s2 = 0.0f;
    for (int i = 0; i < count; ++i) {
      const float d = first[i * stride] - mean;
      s1 += d;
      s2 += d * d;
    }
    float v = s2;
    if (count > 1) {
      // Sample variance over count - 1: for 1 and 10 the deviations are -4.5 and 4.5, s1 is 0 and
      // s2 is 40.5, giving 40.5.
      v = (s2 - s1 * s1 * (1.0f / static_cast<float>(count))) / static_cast<float>(count - 1);
    }
    *variance = v < 0.0f ? 0.0f : v;  // rounding must not make it negative
  }
  return mean;
}

bool ComputeImuWindowStats(const ImuSampleRecord* first, const ImuSampleRecord* end,
                           ImuWindowStats* stats) {
  const std::ptrdiff_t count = end - first;
  // Fewer than two samples return false before stats is touched.
  if (count < 2) return false;
  ImuWindowStats computed;
  std::vector<float> values(static_cast<size_t>(count));
  for (int axis = 0; axis < 3; ++axis) {
    for (std::ptrdiff_t i = 0; i < count; ++i) values[i] = first[i].accel[axis];
    computed.accMean[axis] =
        ComputeMeanAndVariance(values.data(), static_cast<int>(count), &computed.accVar[axis], 1);
    for (std::ptrdiff_t i = 0; i < count; ++i) values[i] = first[i].gyro[axis];
    computed.gyroMean[axis] =
        ComputeMeanAndVariance(values.data(), static_cast<int>(count), &computed.gyroVar[axis], 1);
  }
  bool still = true;
  for (int axis = 0; axis < 3; ++axis) {
    // A NaN variance fails these tests too.
    if (!(static_cast<double>(computed.accVar[axis]) <= kStillAccVariance)) still = false;
    if (!(static_cast<double>(computed.gyroVar[axis]) <= kStillGyroVariance)) still = false;
  }
  if (stats != nullptr) *stats = computed;
  return still;
}

std::vector<ImuStableWindow> FindStableImuWindows(const std::vector<ImuSampleRecord>& samples) {
  std::vector<ImuStableWindow> windows;
  std::vector<ImuStableWindow> run;
  const size_t size = samples.size();
  size_t position = 0;
  while (position < size) {
    const double t0 = samples[position].time;
    size_t piece_end = position + 1;
    while (piece_end < size && !(samples[piece_end].time - t0 > kPieceSeconds)) ++piece_end;

    ImuStableWindow piece;
    piece.start = position;
    piece.end = piece_end;
    const bool still =
        ComputeImuWindowStats(&samples[position], samples.data() + piece_end, &piece.stats);
    if (still) run.push_back(piece);
    if ((!still || piece_end == size) && !run.empty()) {
      AppendWindowFromRun(run.data(), run.data() + run.size(), &windows);
      run.clear();
    }
    position = piece_end;
  }
  return windows;
}

void AppendWindowFromRun(const ImuStableWindow* first, const ImuStableWindow* end,
                         std::vector<ImuStableWindow>* windows) {
  while (first != end) {
    const ImuStableWindow* middle = first + (end - first) / 2;
    const ImuStableWindow* low = middle;
    while (low != first && MatchesPiece(*(low - 1), *middle)) --low;
    const ImuStableWindow* high = middle + 1;
    while (high != end && MatchesPiece(*high, *middle)) ++high;
    // The pieces before the window come first, so that windows stay in time order. Each level
    // takes at most half of what it was given, so the depth is logarithmic.
    AppendWindowFromRun(first, low, windows);
    ImuStableWindow window;
    window.start = low->start;
    window.end = (high - 1)->end;
    window.stats = middle->stats;
    windows->push_back(window);
    // The pieces after the window are taken by the next loop pass. With means 0, 0, 5, 5, 5 the
    // middle piece grows over the last three, and the first two become an earlier window.
    first = high;
  }
}

}  // namespace corvan
