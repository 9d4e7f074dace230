/*
 * Filters optical samples in two passes: the first counts samples per (axis, id) cell of a 2 by 32
 * grid, and the second keeps, in input order, those alone in their cell that also pass the model
 * checks when a model is given. A bitwise search of a sample list sits beside it.
 */
#include "corvanlib/pose/sensor_sample_filter.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace corvan {
namespace {

constexpr uint32_t kSensorCount = 32;

// Negative ids and axes fall outside as large unsigned values.
bool InCellRange(const OpticalSample& s) {
  return static_cast<uint32_t>(s.axis) < 2 && static_cast<uint32_t>(s.id) < kSensorCount;
}

// Compares bytes rather than values, so +0 and -0 differ, and a not-a-number matches a copy of
// itself.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

void FilterSensorSamples(const CSensorModel* model, const std::vector<OpticalSample>& samples,
                         std::vector<OpticalSample>* out) {
  std::array<std::array<int, kSensorCount>, 2> counts{};
  for (const OpticalSample& s : samples) {
    // Counting comes before the model and width checks, so a duplicate that those checks would
    // drop still removes its twin.
    if (InCellRange(s)) ++counts[s.axis][s.id];
  }
  for (const OpticalSample& s : samples) {
    if (!InCellRange(s) || counts[s.axis][s.id] != 1) continue;
    if (model != nullptr) {
      if (model->idToIndex.count(s.id) == 0) continue;
      // Written as a negated range so that a not-a-number width fails it and is dropped.
      if (!(s.width >= kMinSampleWidth && s.width <= kMaxSampleWidth)) continue;
    }
    out->push_back(s);
  }
}

bool SampleListContains(const std::vector<OpticalSample>& list, const OpticalSample& sample) {
  for (const OpticalSample& s : list) {
    if (s.id == sample.id && s.axis == sample.axis && SameBits(s.time, sample.time) &&
        SameBits(s.angle, sample.angle) && SameBits(s.width, sample.width) &&
        s.flags == sample.flags && s.flags2 == sample.flags2) {
      return true;
    }
  }
  return false;
}

}  // namespace corvan
