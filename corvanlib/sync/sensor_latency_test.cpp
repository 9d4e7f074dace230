/*
 * Tests SensorLatency with widths built from whole tick counts: the latency of each front-end
 * type, the exact edges of every code's range for several types with and without latency, the
 * single- and two-rotor bit layouts, rotor counts that fail, and a null output.
 */
#include "corvanlib/sync/sensor_latency.h"

#include <gtest/gtest.h>

#include <string>

namespace corvan {
namespace sensor_latency_test {

// Widths as the report threads deliver them: a tick count times the tick length.
double Ticks(int64_t ticks) { return static_cast<double>(ticks) * 2.0833333333333335e-8; }

// Expected decode of one code: not_skip is clear for indices 2, 3, 6 and 7 (bit 1), data_bit is
// bit 0 and axis_bit bit 2.
struct Code {
  int index;
  int64_t width_ticks;
  bool not_skip;
  int data_bit;
  int axis_bit;
};

// The base stations' sync codes.
constexpr Code kCodes[] = {
    {0, 3000, true, 0, 0}, {1, 4000, true, 1, 0}, {2, 5000, false, 0, 0}, {3, 6000, false, 1, 0},
    {4, 3500, true, 0, 1}, {5, 4500, true, 1, 1}, {6, 5500, false, 0, 1}, {7, 6500, false, 1, 1},
};

TEST(SensorLatency, LatencyByFrontEndType) {
  struct Case {
    uint32_t type;
    int64_t latency_ticks;
  };
  // Types 4 to 7 share 125 ticks, 8 to 11 each have their own, and everything else, 256 and 257
  // included, none.
  const Case kCases[] = {{0, 0},
                         {3, 0},
                         {4, 125},
                         {5, 125},
                         {6, 125},
                         {7, 125},
                         {8, 65},
                         {9, 95},
                         {10, 70},
                         {11, 50},
                         {12, 0},
                         {255, 0},
                         {kSensorTypeUnknown, 0},
                         {kSensorTypeNotYetAvailable, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    SensorLatency latency(c.type);
    EXPECT_EQ(latency.GetSensorType(), c.type);
    EXPECT_EQ(latency.Latency(), Ticks(c.latency_ticks));
    EXPECT_EQ(latency.MaxSyncWidth(false), Ticks(6600 + c.latency_ticks));
    EXPECT_EQ(latency.MaxSyncWidth(true), Ticks(6600));
  }
}

// Every code at 300 ticks below and 100 above its width decodes; one tick further out it does
// not: below the window under code 0, above it over code 7, between codes everywhere else.
TEST(SensorLatency, DecodesEveryCodeUpToItsBoundsAndNoFurther) {
  struct Setting {
    uint32_t type;
    bool ignore_latency;
    int64_t latency_ticks;
  };
  // Types 4 and 9 with the latency ignored must decode at the bare code widths.
  const Setting kSettings[] = {{0, false, 0},  {4, false, 125}, {4, true, 0},
                               {8, false, 65}, {11, false, 50}, {9, true, 0}};
  for (const Setting& setting : kSettings) {
    const SensorLatency latency(setting.type);
    for (const Code& code : kCodes) {
      const int64_t nominal = code.width_ticks + setting.latency_ticks;
      struct Probe {
        const char* name;
        int64_t ticks;
        int32_t status;
      };
      // For code 0 the tick below the range falls under kMinSyncWidthTicks plus latency, so too
      // narrow; for code 7 the tick above exceeds kMaxSyncWidthTicks plus latency, so too wide;
      // anywhere else it lands in the gap between neighbouring codes.
      const Probe kProbes[] = {
          {"lowest match", nominal - 300, kSyncPulseDecoded},
          {"nominal", nominal, kSyncPulseDecoded},
          {"highest match", nominal + 100, kSyncPulseDecoded},
          {"one tick below", nominal - 301,
           code.index == 0 ? kSyncPulseTooNarrow : kSyncPulseNoCode},
          {"one tick above", nominal + 101, code.index == 7 ? kSyncPulseTooWide : kSyncPulseNoCode},
      };
      for (const Probe& probe : kProbes) {
        // Also as the distance between two device times, which carries rounding of its own.
        for (double base : {0.0, 1.0, 1234.5678}) {
          SCOPED_TRACE(std::string(probe.name) + " of code " + std::to_string(code.index) +
                       ", type " + std::to_string(setting.type) +
                       (setting.ignore_latency ? " ignoring latency" : "") + ", base " +
                       std::to_string(base));
          // Adding and subtracting the base disturbs the low bits of the width as a difference of
          // two device times would, and the expectations stay the same at every base.
          const double width = (base + Ticks(probe.ticks)) - base;
          SyncPulseInfo info;
          const bool decoded = latency.DecodeSyncPulse(&info, width, setting.ignore_latency);
          EXPECT_EQ(decoded, probe.status == kSyncPulseDecoded);
          EXPECT_EQ(info.status, probe.status);
          if (decoded) {
            EXPECT_EQ(info.notSkip, code.not_skip);
            EXPECT_EQ(info.dataBit, code.data_bit);
            EXPECT_EQ(info.axis, code.axis_bit);
            EXPECT_EQ(info.extraBit, 255);
            EXPECT_EQ(info.nominalWidth, Ticks(nominal));
          } else {
            EXPECT_FALSE(info.notSkip);
            EXPECT_EQ(info.axis, -1);
            EXPECT_EQ(info.dataBit, 255);
            EXPECT_EQ(info.extraBit, 255);
            EXPECT_EQ(info.nominalWidth, 0.0);
          }
        }
      }
    }
  }
}

TEST(SensorLatency, LatencyShiftsTheCodes) {
  const SensorLatency latency(4);  // 125 ticks
  SyncPulseInfo info;
  // 3125 ticks is code 0 plus type 4's latency: data bit 0, axis 0.
  ASSERT_TRUE(latency.DecodeSyncPulse(&info, Ticks(3125), false));
  EXPECT_EQ(info.dataBit, 0);
  EXPECT_EQ(info.axis, 0);
  EXPECT_EQ(info.nominalWidth, Ticks(3125));
  // 125 above code 0 and 375 below code 4: between codes once the latency is not counted.
  EXPECT_FALSE(latency.DecodeSyncPulse(&info, Ticks(3125), true));
  EXPECT_EQ(info.status, kSyncPulseNoCode);
}

TEST(SensorLatency, SingleRotorCodesCarryTheAxisBitAsExtraBit) {
  const SensorLatency latency(0);
  SyncPulseInfo info;
  // 5500 is code 6, bits 1 and 2 set: a skip with data bit 0, its axis bit moved to extraBit while
  // axis reads 0.
  ASSERT_TRUE(latency.DecodeSyncPulse(&info, Ticks(5500), false, /*axisInSecondSlot=*/true));
  EXPECT_EQ(info.axis, 0);
  EXPECT_EQ(info.extraBit, 1);
  EXPECT_FALSE(info.notSkip);
  EXPECT_EQ(info.dataBit, 0);

  // 4500 is code 5 (bits 0 and 2): one rotor puts the bit in extraBit, two rotors in axis.
  ASSERT_TRUE(latency.DecodeSyncPulseForRotors(&info, Ticks(4500), 1, false));
  EXPECT_EQ(info.axis, 0);
  EXPECT_EQ(info.extraBit, 1);
  EXPECT_EQ(info.dataBit, 1);
  ASSERT_TRUE(latency.DecodeSyncPulseForRotors(&info, Ticks(4500), 2, false));
  EXPECT_EQ(info.axis, 1);
  EXPECT_EQ(info.extraBit, 255);
}

TEST(SensorLatency, OtherRotorCountsFailWithoutWriting) {
  const SensorLatency latency(0);
  for (int rotors : {0, 3, -1}) {
    SCOPED_TRACE(rotors);
    SyncPulseInfo info;
    // Values a write would replace, so the checks below show the call left info alone.
    info.status = 42;
    info.nominalWidth = 7.0;
    EXPECT_FALSE(latency.DecodeSyncPulseForRotors(&info, Ticks(3000), rotors, false));
    EXPECT_EQ(info.status, 42);
    EXPECT_EQ(info.nominalWidth, 7.0);
  }
}

TEST(SensorLatency, NullOutputOnlyReportsTheResult) {
  const SensorLatency latency(0);
  // 1000 ticks is below the window and 9000 above it; with no output only the return value tells.
  EXPECT_TRUE(latency.DecodeSyncPulse(nullptr, Ticks(4000), false));
  EXPECT_FALSE(latency.DecodeSyncPulse(nullptr, Ticks(1000), false));
  EXPECT_FALSE(latency.DecodeSyncPulse(nullptr, Ticks(9000), false));
}

}  // namespace sensor_latency_test
}  // namespace corvan
