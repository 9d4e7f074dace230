/*
 * Checks the capture progress against synthetic, error-free recordings of zero, five and six
 * orientations, with the device either still lying in the last one or having left it.
 */
#include "pxcalib/driver/imu/imu_capture_progress.h"

#include <gtest/gtest.h>

#include <array>

#include "testing/imu/synthetic_imu_stream.h"

namespace corvan {
namespace imu_capture_progress_test {

constexpr double kRate = 500.0;  // Hz
const std::array<double, 3> kUp[] = {{0, 0, 1},  {0, 0, -1}, {1, 0, 0},
                                     {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}};

// `poses` still orientations between turns; the last one still lying when `ends_still`.
SyntheticImuStream Recording(int poses, bool ends_still) {
  SyntheticImuStream stream({}, kRate, 3);
  for (int i = 0; i < poses; ++i) {
    stream.Moving(0.3);
    // The last pose is the shortest, so after sorting longest first it is the selected window
    // whose end the growing check looks at.
    stream.Still(i + 1 == poses ? 0.5 : 0.8, kUp[i]);
  }
  // Without the closing turn, the last still window runs up to the newest sample.
  if (!ends_still) stream.Moving(0.3);
  return stream;
}

TEST(CheckImuCaptureProgress, CompleteOnceTheDeviceLeavesTheSixthOrientation) {
  struct Case {
    const char* name;
    int poses;
    bool ends_still;
    int orthogonal;
    bool growing;
    bool complete;
  };
  // Zero poses with ends_still gives an empty recording: no windows, nothing selected, and neither
  // flag set.
  const Case kCases[] = {
      {"nothing yet", 0, true, 0, false, false},
      {"five orientations", 5, false, 5, false, false},
      {"lying in the sixth", 6, true, 6, true, false},
      {"left the sixth", 6, false, 6, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ImuCaptureProgress progress =
        CheckImuCaptureProgress(Recording(c.poses, c.ends_still).samples());
    EXPECT_EQ(progress.stableWindows, c.poses);
    EXPECT_EQ(progress.orthogonalWindows, c.orthogonal);
    EXPECT_EQ(progress.lastWindowGrowing, c.growing);
    EXPECT_EQ(progress.complete, c.complete);
  }
}

}  // namespace imu_capture_progress_test
}  // namespace corvan
