/*
 * Keeps a fixed number of byte positions, all kNoBit until written, folds any signed index onto a
 * position and searches the positions for a pattern.
 */
#include "corvanlib/sync/bdx_bit_ring.h"

#include <algorithm>

namespace corvan {

void BdxBitRing::Resize(int size) {
  bits_.assign(size > 0 ? static_cast<size_t>(size) : 0, kNoBit);
}

void BdxBitRing::Clear() { std::fill(bits_.begin(), bits_.end(), kNoBit); }

void BdxBitRing::Set(int64_t index, uint8_t value) {
  if (bits_.empty()) return;
  const int64_t n = static_cast<int64_t>(bits_.size());
  // C++ keeps the dividend's sign here, so -1 % 5 is -1, which the next line turns into 4.
  int64_t position = index % n;
  if (position < 0) position += n;
  bits_[static_cast<size_t>(position)] = value;
}

bool BdxBitRing::Contains(const std::vector<uint8_t>& pattern) const {
  if (bits_.empty() || pattern.empty() || pattern.size() > bits_.size()) return false;
  return std::search(bits_.begin(), bits_.end(), pattern.begin(), pattern.end()) != bits_.end();
}

}  // namespace corvan
