/*
 * Solves an IMU calibration from recorded samples. Stable windows come from FindStableImuWindows,
 * and six of them are chosen greedily with mean accelerations roughly perpendicular or opposite to
 * each other. These are trimmed to one common length. A simplex fit then finds per-axis
 * accelerometer scale and bias minimising the RMS difference between each corrected sample's norm
 * and gravity. Gyro bias is the mean gyro reading over all stable windows, and gyro scale is set
 * to one. Nothing is handed out unless every result is finite.
 */
#include "pxcalib/driver/imu/imu_calibration_solve.h"

#include <algorithm>
#include <cmath>

#include "corvanlib/platform/message_sink.h"
#include "pxcalib/driver/simplex_minimizer.h"

namespace corvan {
namespace {

constexpr size_t kWindowsNeeded = 6;
constexpr float kMinAccelSquared = 25.0f;  // (5 m/s²)²: too short for gravity
constexpr double kOrthogonalCosine = 0.3;  // |cos| below: about 72.5 to 107.5 degrees apart
constexpr double kFitTolerance = 1e-10;
constexpr int32_t kFitEvaluations = 1000000;
// Parameters 0 to 2 are the accelerometer scales and 3 to 5 its biases.
constexpr int kFitParameters = 6;

// The cosine of the angle between the windows' mean accelerations, in single precision.
double MeanAccelCosine(const ImuStableWindow& a, const ImuStableWindow& b) {
  const float* u = a.stats.accMean;
  const float* v = b.stats.accMean;
  const float u_length = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  const float v_length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  float dot = 0.0f;
  for (int k = 0; k < 3; ++k) dot += (u[k] / u_length) * (v[k] / v_length);
  return dot;
}

bool FitsSelection(const ImuStableWindow& candidate, const std::vector<ImuStableWindow>& chosen) {
  for (const ImuStableWindow& s : chosen) {
    const double d = MeanAccelCosine(candidate, s);
    // Accepts near-perpendicular pairs (|d| < 0.3) or near-opposite pairs (d < -0.7). For example,
    // d=-0.9 passes, while d=0.5 and d=0.9 fail. A NaN cosine fails too.
    if (!(std::fabs(d) < kOrthogonalCosine || std::fabs(d + 1.0) < kOrthogonalCosine)) {
      return false;
    }
  }
  return true;
}

void PrintWindows(const std::vector<ImuStableWindow>& windows) {
  for (const ImuStableWindow& w : windows) {
    MessagePrintf("    start=%d end=%d length=%d approx_accel=%f,%f,%f\n",
                  static_cast<int>(w.start), static_cast<int>(w.end),
                  static_cast<int>(w.end - w.start), w.stats.accMean[0], w.stats.accMean[1],
                  w.stats.accMean[2]);
  }
}

}  // namespace

std::vector<ImuStableWindow> SelectOrthogonalImuWindows(
    const std::vector<ImuStableWindow>& stableWindows) {
  std::vector<ImuStableWindow> candidates = stableWindows;
  // With fewer than three windows, the order is left unchanged.
  if (candidates.size() >= 3) {
    // The recording's first and last windows are the last to seed a selection.
    const ImuStableWindow first = candidates.front();
    const ImuStableWindow last = candidates.back();
    candidates.erase(candidates.begin());
    candidates.pop_back();
    std::sort(candidates.begin(), candidates.end(), IsLongerImuWindow);
    candidates.push_back(first);
    candidates.push_back(last);
  }
  // Weak windows are removed after the reorder, so the order built above is kept.
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                  [](const ImuStableWindow& w) {
                                    const float* a = w.stats.accMean;
                                    return a[0] * a[0] + a[1] * a[1] + a[2] * a[2] <
                                           kMinAccelSquared;
                                  }),
                   candidates.end());

  std::vector<ImuStableWindow> best;
  // Each candidate seeds one selection, and is removed first, so it is only combined with windows
  // after it.
  while (!candidates.empty()) {
    std::vector<ImuStableWindow> selection = {candidates.front()};
    candidates.erase(candidates.begin());
    for (const ImuStableWindow& c : candidates) {
      if (FitsSelection(c, selection)) selection.push_back(c);
      if (selection.size() == kWindowsNeeded) return selection;
      // Only a strictly larger selection replaces `best`, so the first one of a given size is
      // kept.
      if (selection.size() > best.size()) best = selection;
    }
  }
  return best;
}

// Per sample, the residual is |(a - bias) ∘ scale| - gravity. For a=(0,0,9.81) with unit scale,
// zero bias and gravity 9.81, the residual is 0.
double ImuCalibrationCost(const double* parameters, void* context) {
  const ImuCostContext& fit = *static_cast<const ImuCostContext*>(context);
  double sum = 0.0;
  for (int i = 0; i < fit.count; ++i) {
    const std::array<double, 3>& a = fit.observations[i];
    const double x = (a[0] - parameters[3]) * parameters[0];
    const double y = (a[1] - parameters[4]) * parameters[1];
    const double z = (a[2] - parameters[5]) * parameters[2];
    const double residual = std::sqrt(x * x + y * y + z * z) - fit.gravity;
    sum += residual * residual;
  }
  return std::sqrt(sum / fit.count);
}

bool SolveImuCalibration(const std::vector<ImuSampleRecord>& samples, ImuCalibration* calibration,
                         ImuSolveInfo* info) {
  if (samples.empty()) {
    MessagePrintf("Error: no IMU samples found in the input file\n");
    return false;
  }
  const std::vector<ImuStableWindow> stable = FindStableImuWindows(samples);
  std::vector<ImuStableWindow> ortho = SelectOrthogonalImuWindows(stable);
  if (ortho.size() < kWindowsNeeded) {
    MessagePrintf("Error: Cannot solve for imu cal with fewer than 6 stable orthogonal windows.\n");
    MessagePrintf("%d raw stable windows identified:\n", static_cast<int>(stable.size()));
    PrintWindows(stable);
    MessagePrintf("%d orthogonal windows selected:\n", static_cast<int>(ortho.size()));
    PrintWindows(ortho);
    return false;
  }

  // Equal lengths give each orientation the same weight in the fit.
  std::sort(ortho.begin(), ortho.end(), IsLongerImuWindow);
  // This is the length of the last window in IsLongerImuWindow order. Each window is centred on a
  // span of that length: for 100..200 with length 60, the start moves by 20, giving 120..180.
  const uint64_t length = ortho.back().end - ortho.back().start;
  for (ImuStableWindow& w : ortho) {
    w.start += (w.end - w.start - length) / 2;
    w.end = w.start + length;
    // Statistics are recomputed for the trimmed span.
    ComputeImuWindowStats(&samples[w.start], samples.data() + w.end, &w.stats);
  }

  double gyro_sum[3] = {0.0, 0.0, 0.0};
  uint64_t gyro_count = 0;
  // The gyro bias uses every stable window untrimmed, not only the six chosen ones.
  for (const ImuStableWindow& w : stable) {
    for (uint64_t i = w.start; i < w.end; ++i) {
      for (int k = 0; k < 3; ++k) gyro_sum[k] += samples[i].gyro[k];
    }
    gyro_count += w.end - w.start;
  }
  const double inverse_count = 1.0 / static_cast<double>(gyro_count);

  ImuCostContext fit;
  for (const ImuStableWindow& w : ortho) {
    for (uint64_t i = w.start; i < w.end; ++i) {
      const float* a = samples[i].accel;
      fit.observations.push_back({a[0], a[1], a[2]});
    }
  }
  fit.count = static_cast<int>(fit.observations.size());
  MessagePrintf("Solving %d samples...\n", fit.count);

  SimplexMinimizer minimizer(&ImuCalibrationCost, &fit, kFitParameters, kFitTolerance);
  minimizer.maxEvaluations = kFitEvaluations;
  // The fit starts from unit scale and zero bias.
  double parameters[kFitParameters] = {1.0, 1.0, 1.0, 0.0, 0.0, 0.0};
  const double spread = minimizer.Minimize(parameters);
  // The cost is recomputed at the final parameters, so the reported error matches the returned
  // values.
  const double fit_error = ImuCalibrationCost(parameters, &fit);

  ImuCalibration solved;
  for (int k = 0; k < 3; ++k) {
    solved.gyro_bias[k] = static_cast<float>(gyro_sum[k] * inverse_count);
    solved.gyro_scale[k] = 1.0f;
    solved.acc_scale[k] = static_cast<float>(parameters[k]);
    solved.acc_bias[k] = static_cast<float>(parameters[3 + k]);
  }
  // A NaN cost stops the minimiser with a NaN spread; nothing of such a fit is handed out.
  bool finite = std::isfinite(spread) && std::isfinite(fit_error);
  for (int k = 0; k < 3; ++k) {
    finite = finite && std::isfinite(solved.gyro_bias[k]) && std::isfinite(solved.acc_scale[k]) &&
             std::isfinite(solved.acc_bias[k]);
  }
  if (!finite) {
    MessagePrintf("Error: IMU calibration solve failed: the fit gave no finite result.\n");
    return false;
  }

  // Both outputs are optional and are written only on success.
  if (calibration != nullptr) *calibration = solved;
  if (info != nullptr) {
    info->accFitError = fit_error;
    info->orthoWindows = ortho;
    info->stableWindows = stable;
  }
  return true;
}

}  // namespace corvan
