#pragma once

#include <cstdint>

namespace corvan {

// Finds and holds one BDX frame in a stream of bits. On the air a frame is 17 zero bits, a
// sync bit of 1, then 16-bit words each followed by a sync bit of 1: the payload length L
// (first byte low), ceil(L / 2) payload words and the payload's CRC-32 in two words, least
// significant byte first. Sync bits sit at every position that is a multiple of 17, so a frame
// has 17 * ceil(L / 2) + 69 bits. Bytes are sent most significant bit first.
//
// A broken sync bit or an overrun throws the frame away but keeps its trailing zeros as the
// start of the next preamble, so the search resumes without losing bits. Not thread-safe.
class BdxFrameAccumulator {
 public:
  static constexpr int kMaxBits = 511;  // the longest accepted frame has 443
  static constexpr int kPreambleBits = 17;

  // Forgets every bit.
  void Clear();

  // Takes the next bit of the stream; true when it completes a frame of the length its length
  // word announces. The frame stays held until the next bit arrives.
  bool AddBit(bool bit);

  // Drops the held frame. A 0 (a zero where a sync bit belongs) keeps the zeros that ended the
  // held bits, plus itself, as preamble; a 1 leaves nothing.
  void Resync(bool bit);

  // The payload length word, or 0 while fewer than 35 bits are held.
  uint16_t LengthField() const;

  // ORs byte_count bytes into out (which the caller zeroes), read from bit position first on
  // and skipping the sync positions. False when the held bits do not cover them.
  bool ExtractBits(int first, int byte_count, uint8_t* out) const;

  // Zeroes capacity bytes of out and copies min(capacity, L) payload bytes into it. Returns the
  // number copied; 0 for an empty or incomplete payload.
  uint16_t GetPayload(uint8_t* out, int capacity) const;

  // True when the length word equals length and the frame's CRC words hold the CRC-32 of the
  // length bytes of payload.
  bool CheckCrc(const uint8_t* payload, int length) const;

  int count() const { return count_; }  // bits held

 private:
  bool BitAt(int position) const;
  void StoreBit(int position, bool bit);

  uint8_t buffer_[64] = {};  // bit i at byte i / 8, bit 7 - i % 8
  uint16_t count_ = 0;
};

}  // namespace corvan
