#include "corvanlib/sync/bdx_vote_bits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "corvanlib/sync/bdx_test_frames.h"

namespace corvan {
namespace bdx_vote_bits_test {

TEST(BdxVoteBits, CountsDecidedPositions) {
  BdxVoteBits votes;
  votes.Init(3);
  EXPECT_TRUE(votes.HasUndecided());
  EXPECT_TRUE(votes.Vote(1));     // position 0: 0-1, decided
  EXPECT_TRUE(votes.Vote(0));     // position 1: 1-0
  EXPECT_FALSE(votes.Vote(255));  // position 2: no vote, still tied
  EXPECT_EQ(votes.decided(), 2);
  EXPECT_EQ(votes.votes(), 2);
  EXPECT_EQ(votes.position(), 0);
  EXPECT_TRUE(votes.HasUndecided());

  EXPECT_FALSE(votes.Vote(0));  // position 0: 1-1, a tie again
  EXPECT_EQ(votes.decided(), 1);
  EXPECT_EQ(votes.bits()[0], 0);  // ties give 0
  EXPECT_FALSE(votes.Vote(0));    // position 1: 2-0, was decided already
  EXPECT_TRUE(votes.Vote(1));     // position 2: 0-1
  EXPECT_EQ(votes.decided(), 2);
  EXPECT_TRUE(votes.Vote(1));  // position 0: 1-2
  EXPECT_EQ(votes.decided(), 3);
  EXPECT_FALSE(votes.HasUndecided());
  EXPECT_EQ(votes.bits(), (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_EQ(votes.votes(), 6);

  votes.Clear();
  EXPECT_EQ(votes.size(), 3);
  EXPECT_EQ(votes.decided(), 0);
  EXPECT_EQ(votes.votes(), 0);
  EXPECT_EQ(votes.position(), 0);
  EXPECT_EQ(votes.bits(), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_TRUE(votes.HasUndecided());
}

TEST(BdxVoteBits, NoBitMovesOnWithoutCounting) {
  BdxVoteBits votes;
  votes.Init(2);
  votes.Vote(1);
  votes.Vote(BdxVoteBits::kNoBit);  // position 1
  votes.Vote(BdxVoteBits::kNoBit);  // position 0: its 0-1 stays
  EXPECT_EQ(votes.position(), 1);
  EXPECT_EQ(votes.votes(), 1);
  EXPECT_EQ(votes.bits()[0], 1);
  EXPECT_TRUE(votes.Vote(0));  // lands on position 1 and breaks its tie
  EXPECT_EQ(votes.decided(), 2);
}

TEST(BdxVoteBits, EmptyRingIsNeverDecided) {
  BdxVoteBits votes;
  EXPECT_FALSE(votes.Vote(1));
  EXPECT_TRUE(votes.HasUndecided());
  votes.Init(-4);
  EXPECT_EQ(votes.size(), 0);
  BaseStationInfo info;
  EXPECT_FALSE(votes.Decode(&info, nullptr));
}

// A base repeating one frame, with some bits wrong or missed on each pass: the majority
// recovers the frame, and the decode tried when a tie breaks with every position decided
// succeeds once the majority is right everywhere.
TEST(BdxVoteBits, MajorityRecoversAFrameFromNoisyRepeats) {
  bdx_test::Payload payload(16);  // even: no padding bits that the CRC leaves out
  payload.Put16(0, 2).Put32(2, 0x600DCAFE).Put8(15, 5);
  const std::vector<uint8_t> frame = bdx_test::FrameBits(payload.bytes());
  BdxVoteBits votes;
  votes.Init(static_cast<int>(frame.size()));
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> percent(0, 99);
  BaseStationInfo info;
  bool decoded = false;
  int first_decoded_pass = -1;
  for (int pass = 0; pass < 30 && !decoded; ++pass) {
    for (size_t i = 0; i < frame.size() && !decoded; ++i) {
      const int roll = percent(rng);
      const uint8_t bit = roll < 10 ? BdxVoteBits::kNoBit : roll < 20 ? frame[i] ^ 1 : frame[i];
      if (votes.Vote(bit) && !votes.HasUndecided() && votes.Decode(&info, nullptr)) {
        decoded = true;
        first_decoded_pass = pass;
      }
    }
  }
  ASSERT_TRUE(decoded);
  EXPECT_GE(first_decoded_pass, 1);  // the first pass leaves its missed bits undecided
  EXPECT_EQ(info.serialNumber, 0x600DCAFEu);
  EXPECT_EQ(votes.bits(), frame);
}

}  // namespace bdx_vote_bits_test
}  // namespace corvan
