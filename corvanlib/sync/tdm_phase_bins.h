#pragma once

#include <vector>

namespace corvan {

// The value congruent to v modulo m that lies in [t - m/2, t + m/2) (up to rounding).
double Wrap(double v, double m, double t);

// Sync pulses that arrived at one phase of the ideal period. Phases are fractions of a period.
struct PhaseBin {
  double Mean() const;  // sum / count; 0 while count is below 1

  double sum = 0.0;
  int count = 0;
  double lastTime = 0.0;  // start of the latest burst of syncs at this phase

 private:
  mutable double cachedMean_ = 0.0;
  mutable int cachedCount_ = 0;
};

// The later sync of a pair of phase bins half a period apart: what the two rotors of one base
// produce.
struct TdmCandidate {
  double mean = 0.0;
  int count = 0;  // the smaller count of the pair
  double lastTime = 0.0;
};

// Adds a sync pulse that started at `time` to the first bin within 1/90 of its phase, or to a
// new bin. `idealPeriod` is the period the phase is taken of, seconds.
void UpdatePhaseBins(std::vector<PhaseBin>* bins, double time, double idealPeriod);

// Pairs of bins half a period apart (within 1/360), the later one of each pair kept, and
// then only those with a count of at least 5 and at least 0.1 of the largest count.
std::vector<TdmCandidate> BuildCandidates(const std::vector<PhaseBin>& bins);

}  // namespace corvan
