#pragma once

#include <cstdint>
#include <vector>

namespace corvan {

// The last BDX bits seen from one base station, each placed at its BDX index modulo the ring's
// size. Every position holds 0, 1 or kNoBit. A ring whose size is a frame's length holds a
// whole frame, rotated, once every position has been seen. Not thread-safe.
class BdxBitRing {
 public:
  static constexpr uint8_t kNoBit = 0xFF;

  BdxBitRing() = default;
  explicit BdxBitRing(int size) { Resize(size); }

  // size positions (none for size <= 0), all kNoBit.
  void Resize(int size);
  // Every position back to kNoBit.
  void Clear();
  // Writes value at index modulo the size, taken non-negative; nothing on an empty ring.
  void Set(int64_t index, uint8_t value);
  // True when pattern occurs as a contiguous run of the ring's positions, read from position 0
  // on; a run across the end of the ring is not found. kNoBit matches neither 0 nor 1.
  bool Contains(const std::vector<uint8_t>& pattern) const;

  int size() const { return static_cast<int>(bits_.size()); }
  const std::vector<uint8_t>& bits() const { return bits_; }

 private:
  std::vector<uint8_t> bits_;
};

}  // namespace corvan
