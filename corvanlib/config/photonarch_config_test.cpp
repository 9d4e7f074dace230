/*
 * Tests how the sensor block reads, its identity, the scaling of normals, the choice of source,
 * failure on missing lists, errors on wrong shapes, writing, and whether the identity stays the
 * same through a save and load. Most cases parse a JSON text, call FromJson, and compare fields or
 * the identity with expected values. Identities are compared against fixed MD5 texts.
 */
#include "corvanlib/config/photonarch_config.h"

#include <gtest/gtest.h>

#include "corvanlib/json/json_read.h"
#include "corvanlib/json/json_write.h"
#include "testing/json/parse_json_or_fail.h"

namespace corvan {
namespace photonarch_config_test {

// MD5 of the little-endian bytes, computed apart from the code.
constexpr char kEmptyBlockId[] = "7dea362b3fac8e00956a4952a3d4f474";  // 8 zero bytes
constexpr char kSmallBlockId[] = "d03b3ad2bcdb43d3d9983b5c2260ccd6";  // kSmallBlock
// Covers several edge cases in one block: a -1 channel, a negative and a string entry in the
// channel order, a null point, a normal of length 2, one of length 1.0005, and a zero normal.
constexpr char kSmallBlock[] = R"({
  "modelCad": "tracker_v2",
  "channelMap": [3, -1, 7],
  "channelOrder": [3, -1, 7, "x"],
  "modelPoints": [[0.1, 0.2, -0.3], [1.5, 0, 2.25], null],
  "modelNormals": [[0, 0, 2], [0, 0, 1.0005], [0, 0, 0]]
})";

TEST(PhotonarchConfig, ReadsABlock) {
  PhotonarchConfig block;
  ASSERT_TRUE(block.FromJson(ParseJsonOrFail(kSmallBlock)));
  EXPECT_TRUE(block.valid);
  EXPECT_EQ(block.modelCad, "tracker_v2");
  EXPECT_EQ(block.channelMap, (std::vector<int32_t>{3, -1, 7}));
  EXPECT_EQ(block.channelOrder, (std::vector<int32_t>{3, 7}));  // negatives and wrong kinds drop
  // The null point reads as (0, 0, 0) and still counts as a point.
  EXPECT_EQ(block.modelPoints,
            (std::vector<Vec3f>{{0.1f, 0.2f, -0.3f}, {1.5f, 0, 2.25f}, {0, 0, 0}}));
  // (0, 0, 2) is scaled to unit length, 1.0005 lies inside the bounds and is kept, and zero stays
  // zero.
  EXPECT_EQ(block.modelNormals, (std::vector<Vec3f>{{0, 0, 1}, {0, 0, 1.0005f}, {0, 0, 0}}));
}

TEST(PhotonarchConfig, IdentityIsTheMd5OfChannelsAndPoints) {
  struct Case {
    const char* name;
    std::string text;
    const char* id;
  };
  // The third case differs from the second only in members outside the hash, so it shares the
  // identity. Channel and point lists of different lengths are still accepted.
  const Case kCases[] = {
      {"empty lists", R"({"channelMap": [], "modelPoints": [], "modelNormals": []})",
       kEmptyBlockId},
      {"small block, two points", R"({"channelMap": [3, -1, 7],
        "modelPoints": [[0.1, 0.2, -0.3], [1.5, 0, 2.25]], "modelNormals": []})",
       kSmallBlockId},
      {"other normals, cad and order", R"({"modelCad": "x", "channelOrder": [1],
        "channelMap": [3, -1, 7], "modelPoints": [[0.1, 0.2, -0.3], [1.5, 0, 2.25]],
        "modelNormals": [[1, 0, 0]]})",
       kSmallBlockId},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PhotonarchConfig block;
    ASSERT_TRUE(block.FromJson(ParseJsonOrFail(c.text)));
    EXPECT_EQ(block.id, c.id);
  }
}

TEST(PhotonarchConfig, NormalsAreScaledUnlessNearlyUnit) {
  struct Case {
    const char* name;
    const char* normal;
    Vec3f expected;
  };
  // These lengths around 0.999 and 1.001 show that the bounds are exclusive: 0.99899 and 0.999 are
  // scaled to 1, while 0.99901 is kept.
  const Case kCases[] = {
      {"long", "[0, 0, 2]", {0, 0, 1}},
      {"within the bounds", "[0, 0, 1.0005]", {0, 0, 1.0005f}},
      {"just short of the low bound", "[0, 0, 0.99899]", {0, 0, 1}},
      // 0.999 and 1.001 square, in single precision, to the bounds themselves.
      {"at the low bound", "[0, 0, 0.999]", {0, 0, 1}},
      {"at the high bound", "[0, 0, 1.001]", {0, 0, 1}},
      {"just inside the low bound", "[0, 0, 0.99901]", {0, 0, 0.99901f}},
      {"three-four-five", "[3, 4, 0]", {0.6f, 0.8f, 0}},
      {"zero stays zero", "[0, 0, 0]", {0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PhotonarchConfig block;
    // Each normal is spliced into a minimal valid block with one channel and one point.
    ASSERT_TRUE(block.FromJson(
        ParseJsonOrFail(std::string(R"({"channelMap": [0], "modelPoints": [[0, 0, 0]],
                                                     "modelNormals": [)") +
                        c.normal + "]}")));
    ASSERT_EQ(block.modelNormals.size(), 1u);
    // EXPECT_FLOAT_EQ allows a few units in the last place, so the scaled values need not be
    // exactly 1 or 0.6.
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(block.modelNormals[0][i], c.expected[i]);
  }
}

// The same block, read bare and under a "photonarch_config" member next to an unrelated member,
// gives the same identity and points.
TEST(PhotonarchConfig, SourceIsTheMemberOrTheValueItself) {
  PhotonarchConfig bare, wrapped;
  ASSERT_TRUE(bare.FromJson(ParseJsonOrFail(kSmallBlock)));
  ASSERT_TRUE(wrapped.FromJson(ParseJsonOrFail(std::string(R"({"device_class": "controller",
                                                     "photonarch_config": )") +
                                               kSmallBlock + "}")));
  EXPECT_EQ(wrapped.id, bare.id);
  EXPECT_EQ(wrapped.modelPoints, bare.modelPoints);
}

TEST(PhotonarchConfig, MissingRequiredListLeavesItInvalid) {
  const char* const kTexts[] = {
      R"({"modelCad": "m", "modelPoints": [], "modelNormals": []})",
      R"({"modelCad": "m", "channelMap": [], "modelNormals": []})",
      R"({"modelCad": "m", "channelMap": [], "modelPoints": []})",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    PhotonarchConfig block;
    // These stale values must be gone after the failed read, which shows that FromJson clears
    // before it checks.
    block.channelMap = {1};
    block.valid = true;
    EXPECT_FALSE(block.FromJson(ParseJsonOrFail(text)));
    EXPECT_FALSE(block.valid);
    // modelCad is read before the check, so it survives the failure.
    EXPECT_EQ(block.modelCad, "m");
    EXPECT_TRUE(block.channelMap.empty());
    EXPECT_TRUE(block.id.empty());
    EXPECT_TRUE(block.ToJson().isNull());
  }
}

// Wrongly shaped points or normals, an object as the channel map, and a scalar block all raise.
TEST(PhotonarchConfig, WrongShapesRaise) {
  const char* const kTexts[] = {
      R"({"channelMap": [], "modelPoints": [5], "modelNormals": []})",
      R"({"channelMap": [], "modelPoints": [], "modelNormals": ["n"]})",
      R"({"channelMap": {"a": 1}, "modelPoints": [], "modelNormals": []})",
      R"({"photonarch_config": 5})",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    PhotonarchConfig block;
    EXPECT_THROW(block.FromJson(ParseJsonOrFail(text)), JsonShapeError);
  }
  // A scalar where a list belongs holds no elements.
  PhotonarchConfig block;
  // A number where channelMap belongs passes the presence check and yields an empty list.
  EXPECT_TRUE(block.FromJson(
      ParseJsonOrFail(R"({"channelMap": 5, "modelPoints": [], "modelNormals": []})")));
  EXPECT_TRUE(block.channelMap.empty());
}

TEST(PhotonarchConfig, WritesFloatsAndSurvivesARoundTrip) {
  PhotonarchConfig block;
  ASSERT_TRUE(block.FromJson(ParseJsonOrFail(kSmallBlock)));
  // Keys come out sorted, channelOrder appears without its dropped entries, and floats are
  // widened, so 0.1f shows as 0.100000001.
  EXPECT_EQ(WriteJsonCompact(block.ToJson()),
            "{\"channelMap\":[3,-1,7],\"channelOrder\":[3,7],\"modelCad\":\"tracker_v2\","
            "\"modelNormals\":[[0,0,1],[0,0,1.00049996],[0,0,0]],"
            "\"modelPoints\":[[0.100000001,0.200000003,-0.300000012],[1.5,0,2.25],[0,0,0]]}\n");
  PhotonarchConfig back;
  // Reading the written text gives back the same identity and lists.
  ASSERT_TRUE(back.FromJson(ParseJsonOrFail(WriteJsonStyled(block.ToJson()))));
  EXPECT_EQ(back.id, block.id);
  EXPECT_EQ(back.modelPoints, block.modelPoints);
  EXPECT_EQ(back.modelNormals, block.modelNormals);
  EXPECT_EQ(back.channelOrder, block.channelOrder);

  PhotonarchConfig no_channels;
  ASSERT_TRUE(no_channels.FromJson(
      ParseJsonOrFail(R"({"channelMap": [], "modelPoints": [], "modelNormals": []})")));
  // A valid block with empty lists writes an empty object, so reading it again fails.
  EXPECT_EQ(WriteJsonCompact(no_channels.ToJson()), "{}\n");
  PhotonarchConfig reread;
  EXPECT_FALSE(reread.FromJson(no_channels.ToJson()));  // no "channelMap" written
}

// "-0" reads back as the integer 0, so a point holding -0 (also one narrowed to -0 from a tiny
// negative number) must hash as a point holding 0, or its identity changes with one save.
TEST(PhotonarchConfig, NegativeZeroHasTheIdentityOfZeroThroughASaveAndLoad) {
  const auto block_with = [](const std::string& coordinate) {
    return R"({"channelMap": [4], "modelPoints": [[0.5, )" + coordinate +
           R"(, 1]], "modelNormals": [[0, 0, 1]]})";
  };
  PhotonarchConfig zero;
  ASSERT_TRUE(zero.FromJson(ParseJsonOrFail(block_with("0"))));
  // "-1e-50" narrows to -0 in single precision, and "0.0e7" is zero written with an exponent. Each
  // must match the plain zero's identity both before and after writing.
  for (const char* coordinate : {"-0", "-0.0", "-1e-50", "0.0e7"}) {
    SCOPED_TRACE(coordinate);
    PhotonarchConfig block;
    ASSERT_TRUE(block.FromJson(ParseJsonOrFail(block_with(coordinate))));
    EXPECT_EQ(block.id, zero.id);
    PhotonarchConfig saved_and_loaded;
    ASSERT_TRUE(saved_and_loaded.FromJson(ParseJsonOrFail(WriteJsonStyled(block.ToJson()))));
    EXPECT_EQ(saved_and_loaded.id, block.id);
  }
}

}  // namespace photonarch_config_test
}  // namespace corvan
