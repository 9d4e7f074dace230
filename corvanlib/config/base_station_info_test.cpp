/*
 * Tests the two base station records: their defaults and Reset, deep copies of the calibration,
 * NormalizeCalibration's padding, trimming and refusals in a table of cases, and that the named
 * indices land on the right axis after normalising.
 */
#include "corvanlib/config/base_station_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "corvanlib/config/base_dynamic_state.h"

namespace corvan {
namespace base_station_info_test {

// Reset must bring bdxVersion back to 4, the struct's default, rather than zeroing every field.
TEST(BaseStationInfo, DefaultsAndResetGiveVersionFourNotZero) {
  BaseStationInfo info;
  EXPECT_FALSE(info.valid);
  EXPECT_EQ(info.serialNumber, 0u);
  EXPECT_TRUE(info.baseCalibration.empty());
  EXPECT_EQ(info.modelId, 0);
  EXPECT_EQ(info.bdxVersion, 4);

  info.valid = true;
  info.serialNumber = 0x12345678u;
  info.baseCalibration.assign(14, 1.5);
  info.modelId = 13;
  info.bdxVersion = 8;
  info.Reset();
  EXPECT_FALSE(info.valid);
  EXPECT_EQ(info.serialNumber, 0u);
  EXPECT_TRUE(info.baseCalibration.empty());
  EXPECT_EQ(info.modelId, 0);
  EXPECT_EQ(info.bdxVersion, 4);
}

TEST(BaseStationInfo, CopiesOwnTheirCalibration) {
  BaseStationInfo a;
  a.baseCalibration = {1.0, 2.0};
  BaseStationInfo b = a;
  b.baseCalibration[0] = 9.0;
  EXPECT_EQ(a.baseCalibration[0], 1.0);
}

TEST(BaseStationInfo, NormalizeCalibration) {
  const double z = 0.0;
  // Sixteen values are eight per axis, so index 7 is axis 0's extra and index 15 is axis 1's; both
  // are zero here.
  std::vector<double> sixteen_zero_extras(16, 0.25);
  sixteen_zero_extras[7] = 0.0;
  sixteen_zero_extras[15] = -0.0;  // counts as zero
  // Index 15 is dropped before index 7 so that the earlier index still points at the same value.
  std::vector<double> sixteen_trimmed(sixteen_zero_extras);
  sixteen_trimmed.erase(sixteen_trimmed.begin() + 15);
  sixteen_trimmed.erase(sixteen_trimmed.begin() + 7);
  std::vector<double> sixteen_bad_extra(sixteen_zero_extras);
  sixteen_bad_extra[15] = 0.5;
  std::vector<double> fourteen(14);
  for (int i = 0; i < 14; ++i) fourteen[i] = i + 1;
  std::vector<double> twenty_bad_first_axis(20, 0.0);
  // Twenty values are ten per axis, so axis 0's extras are indices 7 to 9.
  twenty_bad_first_axis[9] = 1.0;  // an extra of axis 0
  std::vector<double> nan_extra(16, 0.0);
  // NaN compares unequal to 0.0, so this extra counts as non-zero and the call refuses.
  nan_extra[7] = std::numeric_limits<double>::quiet_NaN();

  struct Case {
    const char* name;
    std::vector<double> in;
    bool ok;
    std::vector<double> out;  // the vector afterwards
  };
  // A refused case expects the vector unchanged, so its out equals its in.
  const Case kCases[] = {
      {"empty becomes 14 zeros", {}, true, std::vector<double>(14, 0.0)},
      {"four values split per axis",
       {1, 2, 3, 4},
       true,
       {1, 2, z, z, z, z, z, 3, 4, z, z, z, z, z}},
      {"fourteen unchanged", fourteen, true, fourteen},
      {"sixteen with zero extras", sixteen_zero_extras, true, sixteen_trimmed},
      {"sixteen with a non-zero extra", sixteen_bad_extra, false, sixteen_bad_extra},
      {"twenty with a non-zero extra on axis 0", twenty_bad_first_axis, false,
       twenty_bad_first_axis},
      {"a NaN extra is not zero", nan_extra, false, nan_extra},
      {"thirteen is odd", std::vector<double>(13, 1.0), false, std::vector<double>(13, 1.0)},
      {"one is odd", {7.0}, false, {7.0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BaseStationInfo info;
    info.baseCalibration = c.in;
    EXPECT_EQ(info.NormalizeCalibration(), c.ok);
    // A size mismatch ends the test before the element loop can read past either vector.
    ASSERT_EQ(info.baseCalibration.size(), c.out.size());
    for (size_t i = 0; i < c.out.size(); ++i) {
      SCOPED_TRACE(i);
      // NaN never equals itself, so the NaN case is checked with isnan instead of EXPECT_EQ.
      if (std::isnan(c.out[i])) {
        EXPECT_TRUE(std::isnan(info.baseCalibration[i]));
      } else {
        EXPECT_EQ(info.baseCalibration[i], c.out[i]);
      }
    }
  }
}

TEST(BaseStationInfo, IndicesFollowTheAxisLayout) {
  BaseStationInfo info;
  // With two values per axis, normalising pads each axis to seven, so axis 1's tilt moves from
  // index 2 to index 7.
  info.baseCalibration = {10, 11, 20, 21};  // axis 0: tilt, phase; axis 1: tilt, phase
  ASSERT_TRUE(info.NormalizeCalibration());
  const int axis1 = BaseStationInfo::kValuesPerAxis;
  EXPECT_EQ(info.baseCalibration[BaseStationInfo::tilt], 10);
  EXPECT_EQ(info.baseCalibration[BaseStationInfo::phase], 11);
  EXPECT_EQ(info.baseCalibration[axis1 + BaseStationInfo::tilt], 20);
  EXPECT_EQ(info.baseCalibration[axis1 + BaseStationInfo::phase], 21);
  EXPECT_EQ(info.baseCalibration[axis1 + BaseStationInfo::curveModMagnitude], 0);
}

TEST(BaseDynamicState, DefaultsAndResetAreAllZero) {
  BaseDynamicState state;
  state.firmware = 3001;
  state.resets = 4;
  state.gravity[1] = 1.0f;
  state.mode = BaseDynamicState::MODE_SOB;
  state.faults = BaseDynamicState::laser0 | BaseDynamicState::temp_high;
  state.nonce = 77;
  state.channel = 5;
  state.Reset();
  BaseDynamicState zero;
  // A record after Reset and a freshly built one are checked against the same zero values.
  for (const BaseDynamicState* s : {&state, &zero}) {
    EXPECT_EQ(s->firmware, 0);
    EXPECT_EQ(s->resets, 0);
    EXPECT_EQ(s->gravity[0], 0.0f);
    EXPECT_EQ(s->gravity[1], 0.0f);
    EXPECT_EQ(s->gravity[2], 0.0f);
    EXPECT_EQ(s->mode, BaseDynamicState::MODE_UNKNOWN);
    EXPECT_EQ(s->faults, 0u);
    EXPECT_EQ(s->nonce, 0);
    EXPECT_EQ(s->channel, 0);
  }
}

}  // namespace base_station_info_test
}  // namespace corvan
