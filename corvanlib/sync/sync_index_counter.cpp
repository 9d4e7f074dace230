#include "corvanlib/sync/sync_index_counter.h"

#include <cmath>
#include <limits>

namespace corvan {

int32_t SyncIndexCounter::IndexAt(double t) const {
  if (index == -1) return 0;
  // Rounded in single precision, halves away from zero, as the indices were always counted.
  const float syncs = static_cast<float>((t - refTime) * rate);
  if (!std::isfinite(syncs)) return index;
  constexpr float kLimit = 4294967296.0f;  // 2^32: keeps llroundf and the sum defined
  const int64_t step = std::llround(std::fmax(-kLimit, std::fmin(kLimit, syncs)));
  const int64_t sum = static_cast<int64_t>(index) + step;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(sum > kMax ? kMax : (sum < kMin ? kMin : sum));
}

void SyncIndexCounter::Advance(double t) {
  const int32_t n = IndexAt(t);
  if (n > index) {
    index = n;
    refTime = t;
  }
}

}  // namespace corvan
