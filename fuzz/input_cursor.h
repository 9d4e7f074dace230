#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvan {
namespace fuzz {

// Reads a fuzz input front to back. Past its end a byte reads as 0 and a run as nothing, so a
// target never has to check for the end before it asks.
class InputCursor {
 public:
  InputCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ == size_; }
  size_t remaining() const { return size_ - at_; }

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Little-endian.
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
  uint64_t U64() { return U32() | static_cast<uint64_t>(U32()) << 32; }

  // The next `count` bytes, fewer at the end.
  std::vector<uint8_t> Take(size_t count) {
    const size_t n = std::min(count, remaining());
    std::vector<uint8_t> bytes(data_ + at_, data_ + at_ + n);
    at_ += n;
    return bytes;
  }
  // A run of the length the next byte gives.
  std::vector<uint8_t> Run() { return Take(Byte()); }
  std::vector<uint8_t> Rest() { return Take(remaining()); }
  std::string RestAsText() {
    const std::vector<uint8_t> bytes = Rest();
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzz
}  // namespace corvan
