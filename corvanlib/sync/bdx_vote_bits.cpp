/*
 * Stores each position's zero and one counts side by side, so position_ steps by 2 and position()
 * halves it. Each vote refreshes bits_ and decided_ at once, so HasUndecided costs no scan and
 * Decode reads bits_ as they stand.
 */
#include "corvanlib/sync/bdx_vote_bits.h"

#include <algorithm>

#include "corvanlib/sync/bdx_decoder.h"

namespace corvan {

void BdxVoteBits::Init(int size) {
  const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  counters_.assign(2 * n, 0);
  bits_.assign(n, 0);
  position_ = 0;
  decided_ = 0;
  votes_ = 0;
}

void BdxVoteBits::Clear() { Init(size()); }

bool BdxVoteBits::Vote(uint8_t bit) {
  if (bits_.empty()) return false;
  uint16_t& zeros = counters_[position_];
  uint16_t& ones = counters_[position_ + 1];
  // Taken before counting, so the change of tie state moves decided_ by exactly one.
  const bool was_decided = zeros != ones;
  if (bit == 0 || bit == 1) {
    ++(bit == 0 ? zeros : ones);
    ++votes_;
  }
  bits_[position_ / 2] = ones > zeros ? 1 : 0;
  const bool is_decided = zeros != ones;
  if (was_decided && !is_decided) --decided_;
  if (!was_decided && is_decided) ++decided_;
  position_ += 2;
  if (position_ >= static_cast<int32_t>(counters_.size())) position_ = 0;
  return !was_decided && is_decided;
}

// The decided_ != 0 test keeps an empty ring, where 0 equals size(), undecided.
bool BdxVoteBits::HasUndecided() const { return !(decided_ != 0 && decided_ == size()); }

bool BdxVoteBits::Decode(BaseStationInfo* info, BaseDynamicState* dynamic) const {
  return DecodeBdxFromBits(info, dynamic, bits_, 0);
}

}  // namespace corvan
