#include "corvanlib/sync/bdx_frame_accumulator.h"

#include <algorithm>
#include <cstring>

#include "corvanlib/platform/crc32.h"

namespace corvan {
namespace {

constexpr int kWordStride = 17;    // 16 data bits and the sync bit after them
constexpr int kPayloadFirst = 35;  // first bit of the first payload word

bool IsSyncPosition(int position) { return position >= 19 && position % kWordStride == 0; }

int FrameBits(int payload_length) { return kWordStride * ((payload_length + 1) / 2) + 69; }

}  // namespace

void BdxFrameAccumulator::Clear() {
  std::memset(buffer_, 0, sizeof buffer_);
  count_ = 0;
}

bool BdxFrameAccumulator::BitAt(int position) const {
  return (buffer_[position / 8] >> (7 - position % 8)) & 1;
}

void BdxFrameAccumulator::StoreBit(int position, bool bit) {
  const uint8_t mask = static_cast<uint8_t>(0x80u >> (position % 8));
  if (bit) {
    buffer_[position / 8] |= mask;
  } else {
    buffer_[position / 8] &= static_cast<uint8_t>(~mask);
  }
}

bool BdxFrameAccumulator::AddBit(bool bit) {
  const int c = count_;
  if (c < kPreambleBits) {
    count_ = bit ? 0 : static_cast<uint16_t>(c + 1);
    return false;
  }
  if (c == kPreambleBits) {
    // More zeros still count as preamble.
    if (bit) {
      StoreBit(c, true);
      count_ = static_cast<uint16_t>(c + 1);
    }
    return false;
  }
  if (c >= kMaxBits) {
    Resync(bit);
    return false;
  }
  if (IsSyncPosition(c) && !bit) {
    Resync(false);
    return false;
  }
  StoreBit(c, bit);
  count_ = static_cast<uint16_t>(c + 1);
  if (count_ < kPayloadFirst) return false;
  return count_ == FrameBits(LengthField());
}

void BdxFrameAccumulator::Resync(bool bit) {
  if (count_ == 0) return;
  if (bit) {
    Clear();
    return;
  }
  int trailing_zeros = 0;
  for (int p = count_ - 1; p >= 0 && !BitAt(p); --p) ++trailing_zeros;
  Clear();
  // Sync bits every 17 positions keep this within the preamble; the bound only matters for a
  // caller that resyncs a bare preamble.
  count_ = static_cast<uint16_t>(std::min(trailing_zeros + 1, kPreambleBits));
}

bool BdxFrameAccumulator::ExtractBits(int first, int byte_count, uint8_t* out) const {
  if (first < 0 || byte_count < 0 || count_ < first + 8 * byte_count) return false;
  const int wanted = 8 * byte_count;
  int copied = 0;
  for (int p = first; p < count_ && copied < wanted; ++p) {
    if (IsSyncPosition(p)) continue;
    if (BitAt(p)) out[copied / 8] |= static_cast<uint8_t>(0x80u >> (copied % 8));
    ++copied;
  }
  return copied == wanted;
}

uint16_t BdxFrameAccumulator::LengthField() const {
  if (count_ <= 34) return 0;
  // AddBit asks for every bit, so read positions 18 to 33 (no sync among them) straight from
  // buffer bytes 2 to 4, which hold positions 16 to 39.
  const uint32_t window = (uint32_t{buffer_[2]} << 16) | (buffer_[3] << 8) | buffer_[4];
  const uint32_t word = (window >> (39 - 33)) & 0xFFFFu;  // position 18 in bit 15
  return static_cast<uint16_t>((word >> 8) | ((word & 0xFFu) << 8));
}

uint16_t BdxFrameAccumulator::GetPayload(uint8_t* out, int capacity) const {
  if (count_ <= 34 || capacity < 0) return 0;
  const int length = LengthField();
  if (length == 0) return 0;
  std::memset(out, 0, static_cast<size_t>(capacity));
  const int taken = std::min(capacity, length);
  if (!ExtractBits(kPayloadFirst, taken, out)) return 0;
  return static_cast<uint16_t>(taken);
}

bool BdxFrameAccumulator::CheckCrc(const uint8_t* payload, int length) const {
  if (count_ <= 68 || length < 0 || LengthField() != length) return false;
  uint8_t crc_bytes[4] = {0, 0, 0, 0};
  if (!ExtractBits(kPayloadFirst + kWordStride * ((length + 1) / 2), 4, crc_bytes)) return false;
  const uint32_t sent = crc_bytes[0] | (crc_bytes[1] << 8) | (crc_bytes[2] << 16) |
                        (static_cast<uint32_t>(crc_bytes[3]) << 24);
  return Crc32(0, payload, static_cast<uint64_t>(length)) == sent;
}

}  // namespace corvan
