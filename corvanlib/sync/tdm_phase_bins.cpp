/*
 * Sorts sync times into bins by their phase within the ideal period, as a fraction of a turn, then
 * pairs bins half a turn apart into TDM candidates. UpdatePhaseBins adds each time to the first
 * bin whose mean lies within 1/90 of a turn, or else opens a bin. BuildCandidates then reads the
 * bins and drops rare pairs.
 */
#include "corvanlib/sync/tdm_phase_bins.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace corvan {
namespace {

constexpr double kBinTolerance = 1.0 / 90.0;
constexpr double kPairTolerance = 1.0 / 360.0;
constexpr int kMinCandidateCount = 5;
constexpr double kMinCandidateShare = 0.1;

// (t - v) / m truncated toward zero to a 32-bit count of turns, held at its limits.
double TruncatedTurns(double v, double m, double t) {
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  return std::clamp(std::trunc((t - v) / m), kMin, kMax);
}

}  // namespace

// Shifts v by whole m into [t - m/2, t + m/2). For v 0.1, t 0.9 and m 1, no whole turn is added,
// and 0.1 lies below 0.4, so the result is 1.1.
double Wrap(double v, double m, double t) {
  double w = v + TruncatedTurns(v, m, t) * m;
  if (v > t) w -= m;
  if (w < t - m / 2) w += m;
  return w;
}

double PhaseBin::Mean() const {
  if (count < 1) return 0.0;
  if (cachedCount_ != count) {
    cachedMean_ = sum / count;
    cachedCount_ = count;
  }
  return cachedMean_;
}

void UpdatePhaseBins(std::vector<PhaseBin>* bins, double time, double idealPeriod) {
  const double phase = std::fmod(time, idealPeriod) / idealPeriod;
  const double merge = idealPeriod / 4;
  for (PhaseBin& bin : *bins) {
    const double mean = bin.Mean();
    // Sums hold wrapped phases, so a bin near the wrap point can have a mean outside [0, 1).
    const double d = Wrap(phase, 1.0, mean);
    if (std::fabs(d - mean) >= kBinTolerance) continue;
    ++bin.count;
    bin.sum += d;
    // lastTime holds the earliest time of the newest burst. A time more than a quarter period
    // later starts a new burst, and one within a quarter period either way keeps the earlier time.
    if (time > bin.lastTime + merge) {
      bin.lastTime = time;
    } else if (std::fabs(time - bin.lastTime) < merge) {
      bin.lastTime = std::min(time, bin.lastTime);
    }
    return;
  }
  PhaseBin bin;
  bin.sum = phase;
  bin.count = 1;
  bin.lastTime = time;
  bins->push_back(bin);
}

std::vector<TdmCandidate> BuildCandidates(const std::vector<PhaseBin>& bins) {
  std::vector<TdmCandidate> candidates;
  for (size_t p = 0; p < bins.size(); ++p) {
    for (size_t q = 0; q < bins.size(); ++q) {
      if (q == p) continue;
      const double apart = std::fabs(bins[p].Mean() - bins[q].Mean());
      // Only the more recently seen bin of a pair yields a candidate, with its own mean and last
      // time. Equal last times yield none.
      if (std::fabs(apart - 0.5) >= kPairTolerance || bins[q].lastTime >= bins[p].lastTime) {
        continue;
      }
      candidates.push_back(
          {bins[p].Mean(), std::min(bins[p].count, bins[q].count), bins[p].lastTime});
      break;
    }
  }
  int largest = 0;
  for (const TdmCandidate& c : candidates) largest = std::max(largest, c.count);
  // Drops candidates under 5 syncs or under a tenth of the largest count; with a largest count of
  // 80, a count of 7 goes.
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                  [largest](const TdmCandidate& c) {
                                    return c.count < kMinCandidateCount ||
                                           c.count < kMinCandidateShare * largest;
                                  }),
                   candidates.end());
  return candidates;
}

}  // namespace corvan
