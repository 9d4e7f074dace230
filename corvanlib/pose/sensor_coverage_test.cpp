#include "corvanlib/pose/sensor_coverage.h"

#include <vector>

#include <gtest/gtest.h>

#include "corvanlib/pose/pose_test_support.h"

namespace corvan {
namespace sensor_coverage_test {

using pose_test::ModelAt;

std::vector<OpticalSample> Samples(const std::vector<int32_t>& axis0,
                                   const std::vector<int32_t>& axis1) {
  std::vector<OpticalSample> out;
  for (int32_t id = 0; id < 32; ++id) {
    for (int axis = 0; axis < 2; ++axis) {
      for (int32_t listed : axis == 0 ? axis0 : axis1) {
        if (listed != id) continue;
        OpticalSample s;
        s.id = id;
        s.axis = axis;
        out.push_back(s);
      }
    }
  }
  return out;
}

// A regular tetrahedron with 5 cm edges.
const std::vector<Vec3d> kTetrahedron = {
    {0, 0, 0}, {0.05, 0, 0}, {0.025, 0.04330127, 0}, {0.025, 0.01443376, 0.04082483}};

TEST(SensorsSpanSpace, NeedsAWideTriangleAndAPointOffItsPlane) {
  struct Case {
    const char* name;
    std::vector<Vec3d> positions;
    bool spans;
  };
  const Case kCases[] = {
      {"tetrahedron of 5 cm", kTetrahedron, true},
      {"four in a plane", {{0, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}, {0.1, 0.1, 0}}, false},
      // Three in a line have height 0; the fourth is far off, but every triangle through it
      // has the line's points on its plane.
      {"three in a line", {{0, 0, 0}, {0.05, 0, 0}, {0.1, 0, 0}, {0, 0, 0.1}}, false},
      // The fourth sits above the first corner: exactly 8.5 mm does not count (and every
      // triangle through it is narrower than 8.5 mm or has the corner within 8.5 mm).
      {"8.5 mm off", {{0, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.0085}}, false},
      {"8.6 mm off", {{0, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.0086}}, true},
      {"only three", {{0, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CSensorModel model = ModelAt(c.positions, {});
    std::vector<int32_t> ids;
    for (size_t k = 0; k < c.positions.size(); ++k) ids.push_back(static_cast<int32_t>(k));
    EXPECT_EQ(SensorsSpanSpace(ids, model, kSensorSpreadThreshold), c.spans);
  }
}

// A sensor without a known position spans nothing, even beside three that would.
TEST(SensorsSpanSpace, UnknownIdSpansNothing) {
  const CSensorModel model = ModelAt(kTetrahedron);
  ASSERT_TRUE(SensorsSpanSpace({0, 1, 2, 3}, model, kSensorSpreadThreshold));
  EXPECT_FALSE(SensorsSpanSpace({0, 1, 2, 9}, model, kSensorSpreadThreshold));
  EXPECT_FALSE(SensorsSpanSpace({0, 1, 2, 3, 9}, model, kSensorSpreadThreshold));
}

// Sensors 0 to 3: a tetrahedron; 4 to 7: a square in the plane z = 0; 8 to 11: a second
// tetrahedron 20 cm away.
class SensorCoverageTest : public testing::Test {
 protected:
  SensorCoverageTest()
      : model_(ModelAt({kTetrahedron[0],
                        kTetrahedron[1],
                        kTetrahedron[2],
                        kTetrahedron[3],
                        {0, 0, 0.001},
                        {0.1, 0, 0.001},
                        {0, 0.1, 0.001},
                        {0.1, 0.1, 0.001},
                        {0.2, 0, 0},
                        {0.25, 0, 0},
                        {0.225, 0.0433, 0},
                        {0.225, 0.0144, 0.0408}})) {}

  bool Check(const std::vector<int32_t>& axis0, const std::vector<int32_t>& axis1) const {
    return SensorCoverageCheck(Samples(axis0, axis1), model_, kSensorSpreadThreshold);
  }

  const CSensorModel model_;
};

TEST_F(SensorCoverageTest, NeedsFourSamplesOnEachAxis) {
  EXPECT_FALSE(Check({0, 1, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(Check({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2}));
  EXPECT_TRUE(Check({0, 1, 2, 3}, {0, 1, 2, 3}));
}

TEST_F(SensorCoverageTest, TriesBothAxesSensorsFirstThenEachAxis) {
  struct Case {
    const char* name;
    std::vector<int32_t> axis0, axis1;
    bool passes;
  };
  const Case kCases[] = {
      {"square seen on both axes", {4, 5, 6, 7}, {4, 5, 6, 7}, false},
      // Every axis-0 sensor has both axes: the per-axis test would repeat the failed one.
      {"square on both, more on axis 1", {4, 5, 6, 7}, {4, 5, 6, 7, 8, 9, 10, 11}, false},
      {"a tetrahedron per axis, no sensor on both", {0, 1, 2, 3}, {8, 9, 10, 11}, true},
      {"a tetrahedron on axis 0, a square on axis 1", {0, 1, 2, 3}, {4, 5, 6, 7}, false},
      {"square on both, a tetrahedron added to each",
       {4, 5, 6, 7, 0, 1, 2, 3},
       {4, 5, 6, 7, 8, 9, 10, 11},
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Check(c.axis0, c.axis1), c.passes);
  }
}

}  // namespace sensor_coverage_test
}  // namespace corvan
