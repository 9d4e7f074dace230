#include "corvanlib/sync/bdx_frame_accumulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "corvanlib/platform/crc32.h"
#include "corvanlib/sync/bdx_test_frames.h"

namespace corvan {
namespace bdx_frame_accumulator_test {

using bdx_test::FrameBits;

// Feeds bits; returns the indices at which AddBit reported a complete frame.
std::vector<size_t> Feed(BdxFrameAccumulator* frame, const std::vector<uint8_t>& bits) {
  std::vector<size_t> completions;
  for (size_t i = 0; i < bits.size(); ++i) {
    if (frame->AddBit(bits[i] != 0)) completions.push_back(i);
  }
  return completions;
}

TEST(BdxFrameAccumulator, CompletesOnTheLastBitOfEachFrameLength) {
  struct Case {
    int payload_length;
    size_t frame_bits;
  };
  const Case kCases[] = {{14, 188}, {16, 205}, {23, 273}, {31, 341},
                         {33, 358}, {41, 426}, {43, 443}, {1, 86}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.payload_length);
    const std::vector<uint8_t> payload(c.payload_length, 0xA5);
    const std::vector<uint8_t> bits = FrameBits(payload);
    ASSERT_EQ(bits.size(), c.frame_bits);
    BdxFrameAccumulator frame;
    EXPECT_EQ(Feed(&frame, bits), std::vector<size_t>{c.frame_bits - 1});
    EXPECT_EQ(frame.count(), static_cast<int>(c.frame_bits));
    EXPECT_EQ(frame.LengthField(), c.payload_length);
  }
}

TEST(BdxFrameAccumulator, ExtraPreambleZerosWaitForTheStartSync) {
  std::vector<uint8_t> bits(40, 0);  // 40 zeros, then a frame without its own 17
  const std::vector<uint8_t> frame_bits = FrameBits(std::vector<uint8_t>(33, 0x3C));
  bits.insert(bits.end(), frame_bits.begin() + 17, frame_bits.end());
  BdxFrameAccumulator frame;
  EXPECT_EQ(Feed(&frame, bits), std::vector<size_t>{bits.size() - 1});
}

TEST(BdxFrameAccumulator, AOneInsideThePreambleRestartsIt) {
  std::vector<uint8_t> bits(16, 0);
  bits.push_back(1);  // sixteen zeros are not a preamble
  BdxFrameAccumulator frame;
  Feed(&frame, bits);
  EXPECT_EQ(frame.count(), 0);
  Feed(&frame, std::vector<uint8_t>(17, 0));
  EXPECT_EQ(frame.count(), 17);
  frame.AddBit(true);
  EXPECT_EQ(frame.count(), 18);
}

// A zero at sync position 34 ends the frame; the eight zeros of the length word's high byte
// and that zero already count towards the next preamble, so eight more zeros complete it.
TEST(BdxFrameAccumulator, BrokenSyncKeepsTrailingZerosAsPreamble) {
  const std::vector<uint8_t> good = FrameBits(std::vector<uint8_t>(33, 0x11));  // L = 0x0021
  std::vector<uint8_t> bits(good.begin(), good.begin() + 34);
  bits.push_back(0);
  BdxFrameAccumulator frame;
  Feed(&frame, bits);
  EXPECT_EQ(frame.count(), 9);

  bits.insert(bits.end(), 8, 0);
  bits.insert(bits.end(), good.begin() + 17, good.end());
  frame.Clear();
  EXPECT_EQ(Feed(&frame, bits), std::vector<size_t>{bits.size() - 1});
}

TEST(BdxFrameAccumulator, OverlongFrameResyncsAtCapacity) {
  // A length word of 0xFFFF never completes; the 512th bit cannot be stored.
  std::vector<uint8_t> bits = FrameBits(std::vector<uint8_t>(43, 0), 0xFFFF);
  while (bits.size() < 511) bits.push_back(bits.size() % 17 == 0 ? 1 : 0);
  BdxFrameAccumulator frame;
  EXPECT_TRUE(Feed(&frame, bits).empty());
  EXPECT_EQ(frame.count(), 511);
  frame.AddBit(false);  // the last held bit, at sync position 510, is a 1
  EXPECT_EQ(frame.count(), 1);
  frame.AddBit(true);
  EXPECT_EQ(frame.count(), 0);
}

TEST(BdxFrameAccumulator, ResyncWithAOneOrOnAnEmptyFrame) {
  BdxFrameAccumulator frame;
  frame.Resync(false);
  EXPECT_EQ(frame.count(), 0);
  const std::vector<uint8_t> bits = FrameBits(std::vector<uint8_t>(14, 0));
  Feed(&frame, std::vector<uint8_t>(bits.begin(), bits.begin() + 40));
  frame.Resync(true);
  EXPECT_EQ(frame.count(), 0);
  EXPECT_EQ(frame.LengthField(), 0);
}

TEST(BdxFrameAccumulator, PayloadAndCrcReads) {
  std::vector<uint8_t> payload(23);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(0x80 + 3 * i);
  const std::vector<uint8_t> bits = FrameBits(payload);
  BdxFrameAccumulator frame;
  ASSERT_EQ(Feed(&frame, bits).size(), 1u);

  uint8_t out[43];
  std::fill(out, out + 43, 0xEE);
  ASSERT_EQ(frame.GetPayload(out, 43), 23);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 23), payload);
  for (int i = 23; i < 43; ++i) EXPECT_EQ(out[i], 0) << i;  // zeroed past the payload
  EXPECT_TRUE(frame.CheckCrc(out, 23));
  EXPECT_FALSE(frame.CheckCrc(out, 22));  // the length word must match
  out[5] ^= 0x10;
  EXPECT_FALSE(frame.CheckCrc(out, 23));

  uint8_t first[4] = {};
  EXPECT_EQ(frame.GetPayload(first, 4), 4);  // capacity limits the copy
  EXPECT_EQ(std::vector<uint8_t>(first, first + 4),
            std::vector<uint8_t>(payload.begin(), payload.begin() + 4));

  uint8_t crc[4] = {};
  ASSERT_TRUE(frame.ExtractBits(bdx_test::PayloadBitPosition(24), 4, crc));
  const uint32_t expected = Crc32(0, payload.data(), payload.size());
  EXPECT_EQ(crc[0] | crc[1] << 8 | crc[2] << 16 | static_cast<uint32_t>(crc[3]) << 24, expected);
  EXPECT_FALSE(frame.ExtractBits(bdx_test::PayloadBitPosition(24), 5, crc));  // past the end
}

TEST(BdxFrameAccumulator, ReadsFailOnShortFrames) {
  const std::vector<uint8_t> bits = FrameBits(std::vector<uint8_t>(14, 0x42));
  BdxFrameAccumulator frame;
  Feed(&frame, std::vector<uint8_t>(bits.begin(), bits.begin() + 34));
  uint8_t out[43] = {};
  EXPECT_EQ(frame.LengthField(), 0);  // the length word is whole, but 34 bits are not enough
  EXPECT_EQ(frame.GetPayload(out, 43), 0);
  Feed(&frame, std::vector<uint8_t>(bits.begin() + 34, bits.begin() + 68));
  EXPECT_EQ(frame.LengthField(), 14);
  EXPECT_EQ(frame.GetPayload(out, 43), 0);  // 14 bytes are not held yet
  EXPECT_FALSE(frame.CheckCrc(out, 14));

  // A zero payload length gives nothing to take.
  BdxFrameAccumulator empty;
  Feed(&empty, FrameBits({}));
  EXPECT_EQ(empty.count(), 69);
  EXPECT_EQ(empty.GetPayload(out, 43), 0);
}

}  // namespace bdx_frame_accumulator_test
}  // namespace corvan
