/*
 * Checks that CSensorModel keeps only non-negative ids and indexes them, and yields no entries for
 * blocks of mismatched lengths. Also checks that maxSpread and maxRadius bound the sensors and
 * that the transform is applied in float.
 */
#include "corvanlib/config/sensor_model.h"

#include <cmath>

#include <gtest/gtest.h>

namespace corvan {
namespace sensor_model_test {

// Builds a block marked valid from the three lists, moved in.
PhotonarchConfig Block(std::vector<int32_t> channels, std::vector<Vec3f> points,
                       std::vector<Vec3f> normals) {
  PhotonarchConfig block;
  block.valid = true;
  block.channelMap = std::move(channels);
  block.modelPoints = std::move(points);
  block.modelNormals = std::move(normals);
  return block;
}

TEST(SensorModel, MapsIdsToTheirPlaces) {
  struct Case {
    const char* name;
    PhotonarchConfig block;
    std::vector<int32_t> ids;
    std::map<int32_t, int32_t> id_to_index;
    std::vector<Vec3d> positions;
  };
  // A channel of -1 drops the point (5,5,5) with it, so id 2 lands at place 1. In the repeated
  // case, id 7 sits at places 0 and 2: all three entries stay in the lists, and the map keeps 2.
  // Any length mismatch yields no entries at all.
  const Case kCases[] = {
      {"empty block", PhotonarchConfig(), {}, {}, {}},
      {"negative ids are skipped with their point",
       Block({0, -1, 2}, {{1, 0, 0}, {5, 5, 5}, {0, 2, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
       {0, 2},
       {{0, 0}, {2, 1}},
       {{1, 0, 0}, {0, 2, 0}}},
      {"a repeated id maps to its last place",
       Block({7, 3, 7}, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}),
       {7, 3, 7},
       {{3, 1}, {7, 2}},
       {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
      {"fewer points than channels",
       Block({0, 1, 2}, {{1, 0, 0}, {2, 0, 0}}, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}),
       {},
       {},
       {}},
      {"fewer normals than channels",
       Block({0, 1}, {{1, 0, 0}, {2, 0, 0}}, {{1, 0, 0}}),
       {},
       {},
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CSensorModel model(c.block, CSensorModel::kIdentity);
    EXPECT_EQ(model.ids, c.ids);
    EXPECT_EQ(model.idToIndex, c.id_to_index);
    EXPECT_EQ(model.positions, c.positions);
    // Normals are checked by count only.
    EXPECT_EQ(model.normals.size(), c.ids.size());
    EXPECT_EQ(model.facingCosine, 0.5);
  }
}

TEST(SensorModel, SpreadAndRadiusBoundTheSensors) {
  struct Case {
    const char* name;
    std::vector<Vec3f> points;
    double spread, radius;
  };
  // In the 3-4-5 case the pair distances are 5, 6 and sqrt(9+16+36) = sqrt(61), so the spread is
  // sqrt(61). The farthest point from the origin is (0,0,-6), so the radius is 6. One sensor has
  // no pair, so its spread stays 0.
  const Case kCases[] = {
      {"none", {}, 0.0, 0.0},
      {"one sensor", {{0.03f, 0, 0}}, 0.0, static_cast<double>(0.03f)},
      {"two sensors",
       {{0.03f, 0, 0}, {-0.01f, 0, 0}},
       static_cast<double>(0.03f) + 0.01f,
       static_cast<double>(0.03f)},
      {"a 3-4-5 pair and an outlier from the origin",
       {{0, 0, 0}, {3, 4, 0}, {0, 0, -6}},
       std::sqrt(25.0 + 36.0),
       6.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> ids(c.points.size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i);
    // Zero normals suffice, since the bounds use positions only.
    const CSensorModel model(Block(ids, c.points, std::vector<Vec3f>(c.points.size())),
                             CSensorModel::kIdentity);
    // EXPECT_DOUBLE_EQ allows a few ulps for the square root of a sum of squares.
    EXPECT_DOUBLE_EQ(model.maxSpread, c.spread);
    EXPECT_DOUBLE_EQ(model.maxRadius, c.radius);
  }
}

TEST(SensorModel, TransformsPointsAndTurnsNormals) {
  // A quarter turn about z, then up by 1.
  const CSensorModel::Transform transform = {0, -1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1};
  const CSensorModel model(Block({4}, {{1, 0, 0}}, {{1, 0, 0}}), transform);
  ASSERT_EQ(model.ids.size(), 1u);
  EXPECT_EQ(model.positions[0], (Vec3d{0, 1, 1}));
  EXPECT_EQ(model.normals[0], (Vec3d{0, 1, 0}));
  EXPECT_DOUBLE_EQ(model.maxRadius, std::sqrt(2.0));

  // Products and sums in float: 0.1f * 3 + 0.2f differs from the double computation.
  const CSensorModel scaled(Block({0}, {{0.1f, 0, 0}}, {{0, 0, 2}}),
                            {3, 0, 0, 0, 3, 0, 0, 0, 3, 0.2f, 0, 0});
  // The expected value is computed the same way in float, then widened.
  EXPECT_EQ(scaled.positions[0][0], static_cast<double>(0.1f * 3.0f + 0.2f));
  EXPECT_EQ(scaled.normals[0], (Vec3d{0, 0, 6}));  // not renormalised
}

}  // namespace sensor_model_test
}  // namespace corvan
