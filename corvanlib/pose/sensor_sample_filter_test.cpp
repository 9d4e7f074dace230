/*
 * Exercises the sample filter and the bitwise membership test. Single samples run through a table
 * with and without a model. A frame with duplicated cells checks the output's order and that the
 * output is appended to. A table of one-field changes, plus signed-zero and not-a-number cases,
 * checks the comparison.
 */
#include "corvanlib/pose/sensor_sample_filter.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "corvanlib/pose/pose_test_support.h"

namespace corvan {
namespace sensor_sample_filter_test {

// Lies between the bounds of about 1.06e-6 and 1.33e-4, so a default hit passes the width test.
constexpr double kWidth = 1e-5;

OpticalSample Hit(int32_t id, int32_t axis, double width = kWidth, double angle = 1.0) {
  OpticalSample s;
  s.id = id;
  s.axis = axis;
  // Time depends on the id, for example 2.0003 for id 3, so hits of different sensors also differ
  // in time.
  s.time = 2.0 + id * 1e-4;
  s.width = width;
  s.angle = angle;
  return s;
}

TEST(SensorSampleFilter, WidthBoundsAreTheDocumentedValues) {
  // Exact equality, so any change in how the product rounds fails here.
  EXPECT_EQ(kMinSampleWidth, 1.0610329539459692e-06);
  EXPECT_EQ(kMaxSampleWidth, 0.00013262911924324613);
}

TEST(FilterSensorSamples, KeepsSamplesThatCanServeAPose) {
  // The model knows sensors 0 to 5; sensor 31 is on the device but not in the model.
  const CSensorModel model = pose_test::ModelAt(
      {{0, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.1}, {0.1, 0.1, 0}, {0.1, 0, 0.1}});
  struct Case {
    const char* name;
    OpticalSample sample;
    bool kept_with_model;
    bool kept_without;
  };
  // Each case is filtered as a one-sample list, so the duplicate rule never applies. Without a
  // model only the axis and id range decide, which is why the width and unknown-id cases are still
  // kept.
  const Case kCases[] = {
      {"ordinary", Hit(0, 0), true, true},
      {"width at the lower bound", Hit(1, 0, kMinSampleWidth), true, true},
      {"width at the upper bound", Hit(2, 0, kMaxSampleWidth), true, true},
      {"width just below", Hit(3, 0, std::nextafter(kMinSampleWidth, 0.0)), false, true},
      {"width just above", Hit(4, 0, std::nextafter(kMaxSampleWidth, 1.0)), false, true},
      {"width not a number", Hit(5, 0, std::nan("")), false, true},
      {"id unknown to the model", Hit(31, 0), false, true},
      {"id 32", Hit(32, 0), false, false},
      {"id -1", Hit(-1, 0), false, false},
      {"axis 2", Hit(0, 2), false, false},
      {"axis -1", Hit(0, -1), false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<OpticalSample> out;
    FilterSensorSamples(&model, {c.sample}, &out);
    EXPECT_EQ(out.size(), c.kept_with_model ? 1u : 0u);
    out.clear();
    FilterSensorSamples(nullptr, {c.sample}, &out);
    EXPECT_EQ(out.size(), c.kept_without ? 1u : 0u);
  }
}

TEST(FilterSensorSamples, DropsEveryHitOfACellHitTwice) {
  const CSensorModel model = pose_test::ModelAt({{0, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}});
  // Sensor 1 twice on axis 0 (once with a width the model refuses: it still counts), once on
  // axis 1; sensor 2 on axis 0; sensor 7, unknown to the model, twice.
  const std::vector<OpticalSample> frame = {Hit(1, 0),      Hit(2, 0), Hit(1, 1),
                                            Hit(1, 0, 1.0), Hit(7, 1), Hit(7, 1)};
  std::vector<OpticalSample> out = {Hit(20, 0)};  // appended to, not cleared
  FilterSensorSamples(&model, frame, &out);
  // Sensor 1 on axis 0 appears twice, so both hits go even though one would fail the width test
  // anyway; sensor 7 also appears twice. What remains follows the 20 already present, in input
  // order: sensor 2, then sensor 1 on axis 1.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].id, 20);
  EXPECT_EQ(out[1].id, 2);
  EXPECT_EQ(out[2].id, 1);
  EXPECT_EQ(out[2].axis, 1);

  out.clear();
  FilterSensorSamples(nullptr, frame, &out);
  ASSERT_EQ(out.size(), 2u);  // sensor 7's pair goes without a model too
  EXPECT_EQ(out[0].id, 2);
  EXPECT_EQ(out[1].id, 1);
}

TEST(SampleListContains, ComparesAllSevenFieldsBitForBit) {
  OpticalSample base = Hit(3, 1);
  base.flags = 5;
  base.flags2 = 6;
  const std::vector<OpticalSample> list = {Hit(1, 0), base};
  EXPECT_TRUE(SampleListContains(list, base));
  EXPECT_FALSE(SampleListContains({}, base));

  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain function pointer.
    void (*change)(OpticalSample*);
  };
  const Case kCases[] = {
      {"id", [](OpticalSample* s) { s->id = 4; }},
      {"axis", [](OpticalSample* s) { s->axis = 0; }},
      {"time", [](OpticalSample* s) { s->time = std::nextafter(s->time, 10.0); }},
      {"angle", [](OpticalSample* s) { s->angle += 1e-12; }},
      {"width", [](OpticalSample* s) { s->width *= 2; }},
      {"flags", [](OpticalSample* s) { s->flags = 0; }},
      {"flags2", [](OpticalSample* s) { s->flags2 = 0; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OpticalSample other = base;
    c.change(&other);
    EXPECT_FALSE(SampleListContains(list, other));
  }

  // Bits, not values: +0 and -0 differ, and a not-a-number angle finds its own copy.
  OpticalSample zero = base;
  zero.angle = 0.0;
  OpticalSample negative_zero = base;
  negative_zero.angle = -0.0;
  // -0.0 == 0.0 as values, but the sign bit makes their bytes differ.
  EXPECT_FALSE(SampleListContains({zero}, negative_zero));
  OpticalSample nan = base;
  nan.angle = std::numeric_limits<double>::quiet_NaN();
  // A quiet not-a-number never equals itself as a value, yet its bytes match those of its copy.
  EXPECT_TRUE(SampleListContains({nan}, nan));
}

}  // namespace sensor_sample_filter_test
}  // namespace corvan
