#pragma once

#include <cstdint>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"
#include "corvanlib/config/base_station_info.h"

namespace corvan {

// Majority votes over a ring of BDX bit positions, for a base that repeats its frame: each
// vote lands on the current position and moves on, cyclically. A position is decided while
// its two counts differ. Not thread-safe.
class BdxVoteBits {
 public:
  static constexpr uint8_t kNoBit = 0xFF;

  // size positions (none for size <= 0), every count 0, at position 0.
  void Init(int size);
  // Every count back to 0 and back to position 0; the size stays.
  void Clear();

  // Counts bit (0 or 1) at the current position and moves on; any other value counts nothing
  // but still moves on. True when the vote broke the position's tie.
  bool Vote(uint8_t bit);

  // False only once every position of a non-empty ring is decided.
  bool HasUndecided() const;

  // DecodeBdxFromBits over the decided bits.
  bool Decode(BaseStationInfo* info, BaseDynamicState* dynamic) const;

  int size() const { return static_cast<int>(bits_.size()); }
  const std::vector<uint8_t>& bits() const { return bits_; }  // 1 where ones outnumber zeros
  int32_t position() const { return position_ / 2; }
  int32_t decided() const { return decided_; }  // positions whose counts differ
  int32_t votes() const { return votes_; }      // votes since the last clear

 private:
  std::vector<uint16_t> counters_;  // per position: votes for 0, then votes for 1
  std::vector<uint8_t> bits_;
  int32_t position_ = 0;  // index of the current position's first counter
  int32_t decided_ = 0;
  int32_t votes_ = 0;
};

}  // namespace corvan
