#include "corvanlib/sync/axis_split_angle.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvan {
namespace axis_split_angle_test {

OpticalSample Sample(int id, double angle) {
  OpticalSample sample;
  sample.id = id;
  sample.angle = angle;
  return sample;
}

bool Split(const std::vector<OpticalSample>& samples, double* angle) {
  return AxisSplitAngle(angle, samples.data(), samples.data() + samples.size());
}

TEST(AxisSplitAngle, MedianOfTheMidpointsBetweenEachSensorsTwoSightings) {
  struct Case {
    const char* name;
    std::vector<OpticalSample> samples;
    double split;
  };
  const Case kCases[] = {
      {"one sensor twice", {Sample(3, 1.0), Sample(3, 3.0)}, 2.0},
      // Midpoints 2.0, 3.0 and 2.5: the middle one.
      {"three sensors",
       {Sample(1, 1.0), Sample(2, 2.0), Sample(5, 1.5), Sample(1, 3.0), Sample(2, 4.0),
        Sample(5, 3.5)},
       2.5},
      // Midpoints 1, 2, 3, 4: the upper middle, at position n / 2.
      {"even count",
       {Sample(0, 0.5), Sample(1, 1.5), Sample(2, 2.5), Sample(3, 3.5), Sample(0, 1.5),
        Sample(1, 2.5), Sample(2, 3.5), Sample(3, 4.5)},
       3.0},
      // A third sighting pairs with the second one.
      {"seen three times", {Sample(4, 1.0), Sample(4, 3.0), Sample(4, 5.0)}, 4.0},
      // An angle of 0 leaves the sensor unseen, so only 2.0 and 6.0 pair up.
      {"angle zero is unseen", {Sample(7, 0.0), Sample(7, 2.0), Sample(7, 6.0)}, 4.0},
      {"sensor 31 is the last one", {Sample(31, 2.0), Sample(31, 4.0)}, 3.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    double split = -1.0;
    ASSERT_TRUE(Split(c.samples, &split));
    EXPECT_DOUBLE_EQ(split, c.split);
  }
}

TEST(AxisSplitAngle, NoSensorSeenTwiceGivesNoSplit) {
  struct Case {
    const char* name;
    std::vector<OpticalSample> samples;
  };
  const Case kCases[] = {
      {"empty", {}},
      {"distinct sensors", {Sample(0, 1.0), Sample(1, 2.0), Sample(2, 3.0)}},
      {"first sighting at angle 0", {Sample(4, 0.0), Sample(4, 2.0)}},
      // Out-of-range sensor numbers are not counted, and must not touch memory.
      {"sensor numbers outside 0 to 31",
       {Sample(32, 1.0), Sample(32, 2.0), Sample(-1, 1.0), Sample(-1, 2.0), Sample(1000, 3.0),
        Sample(1000, 4.0)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    double split = -1.0;
    EXPECT_FALSE(Split(c.samples, &split));
    EXPECT_EQ(split, -1.0);
  }
}

}  // namespace axis_split_angle_test
}  // namespace corvan
