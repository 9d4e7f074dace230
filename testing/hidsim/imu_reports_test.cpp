/*
 * Checks the scale for each range mode against fixed values, the rounding and saturation of
 * physical values, and the exact bytes of reports 0x20 and 0x2A built from one ring.
 */
#include "testing/hidsim/imu_reports.h"

#include <gtest/gtest.h>

namespace hidsim {
namespace imu_reports_test {

TEST(ImuReports, ScalesMatchTheRangeTables) {
  struct Case {
    int mode;
    double accel;
    double gyro;
  };
  const Case kCases[] = {
      {0, 0.0005985686819055757, 0.0001331621182893101},
      {1, 0.0011971373638111514, 0.0002663242365786202},
      {2, 0.0023942747276223027, 0.0005326484731572404},
      {3, 0.0047885494552446055, 0.0010652969463144809},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    EXPECT_DOUBLE_EQ(AccelScale(c.mode), c.accel);
    EXPECT_DOUBLE_EQ(GyroScale(c.mode), c.gyro);
  }
  EXPECT_THROW(AccelScale(4), std::invalid_argument);
}

TEST(ImuReports, PhysicalValuesRoundToCountsAndSaturate) {
  struct Case {
    const char* name;
    double value;
    double scale;
    int16_t raw;
  };
  // For mode 3, -20 g is 20/16 × 32767 ≈ -40959 counts, below the int16 floor. The result must
  // clamp to -32768, not -32767.
  const Case kCases[] = {
      {"1 g at +-4 g is 8191.75 counts", 9.80665, AccelScale(1), 8192},
      {"100 counts of gyro mode 3", 100 * 0.0010652969463144809, GyroScale(3), 100},
      {"half a count rounds away from zero", -2.5, 1.0, -3},
      {"20 g at +-16 g saturates high", 20 * 9.80665, AccelScale(3), 32767},
      {"-20 g at +-16 g saturates low", -20 * 9.80665, AccelScale(3), -32768},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RawFromPhysical(c.value, c.scale), c.raw);
  }
}

// Slot 0 holds both int16 extremes and a tick with four different bytes, while the other slots
// hold only ticks. A misplaced or misordered byte therefore changes the result.
ImuRing SampleRing() {
  ImuRing ring{};
  ring[0].accel = {1, -1, 0x1234};
  ring[0].gyro = {-32768, 32767, 0};
  ring[0].tick = 0x04030201;
  ring[1].tick = 0xAABBCCDD;
  ring[2].tick = 7;
  return ring;
}

// Slot 0 fills bytes 1 to 17, slot 1's tick sits at 18 + 12 = 30, and slot 2's tick starts at 35 +
// 12 = 47. Gyro -32768 and 32767 appear as 00 80 and FF 7F.
Bytes Report20Bytes() {
  Bytes bytes(52, 0);
  bytes[0] = 0x20;
  const Bytes slot0 = {0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80, 0xFF,
                       0x7F, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00};
  std::copy(slot0.begin(), slot0.end(), bytes.begin() + 1);
  const Bytes tick1 = {0xDD, 0xCC, 0xBB, 0xAA};
  std::copy(tick1.begin(), tick1.end(), bytes.begin() + 30);
  bytes[47] = 0x07;
  return bytes;
}

TEST(ImuReports, Report20HoldsTheThreeSlotsInOrder) {
  EXPECT_EQ(EncodeImuReport20(SampleRing()), Report20Bytes());
}

TEST(ImuReports, Report2AAppendsSendTickAndMilliseconds) {
  Bytes expected = Report20Bytes();
  expected[0] = 0x2A;
  // The send tick goes at byte 52 and the milliseconds at byte 56, both little-endian.
  expected.insert(expected.end(), {0x44, 0x33, 0x22, 0x11, 0xEF, 0xBE});
  EXPECT_EQ(EncodeImuReport2A(SampleRing(), 0x11223344, 0xBEEF), expected);
}

// Accel uses mode 1 and gyro mode 3, so swapping the two modes would change the expected counts.
TEST(ImuReports, PhysicalSampleUsesEachTablesOwnMode) {
  ImuSample sample;
  sample.accel = {0.0, 0.0, 9.80665};
  sample.gyro = {100 * GyroScale(3), 0.0, -1.0};
  // The tick is 5 × 2^32 + 99, so only 99 survives the cut to 32 bits.
  sample.tick = (int64_t{5} << 32) + 99;  // the device sends the low 32 bits
  const RawImuSample raw = RawImuFromPhysical(sample, /*accel_mode=*/1, /*gyro_mode=*/3);
  EXPECT_EQ(raw.accel[2], 8192);
  EXPECT_EQ(raw.gyro[0], 100);
  EXPECT_EQ(raw.gyro[2], -939);  // -1 rad/s over 0.00106529... rad/s per count
  EXPECT_EQ(raw.tick, 99u);
}

}  // namespace imu_reports_test
}  // namespace hidsim
