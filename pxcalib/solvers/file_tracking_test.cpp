/*
 * Checks the file-tracking block's members, values and compact JSON text against the test
 * executable's own version record and clock.
 */
#include "pxcalib/solvers/file_tracking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "corvanlib/json/json.h"
#include "corvanlib/platform/computer_name.h"
#include "corvanlib/platform/time_utils.h"

namespace corvan {
namespace file_tracking_test {

// This test carries the version record "pxcalib_test", project version (see CMakeLists.txt).
TEST(FileTracking, NamesMachineExecutableVersionAndTime) {
  // The clock is read before and after, so the timestamp must fall between the two readings.
  const int64_t before = Time_GetUnixTime();
  Json::Value block;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(MakeFileTrackingBlock(&block));
  // Success prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const int64_t after = Time_GetUnixTime();

  ASSERT_TRUE(block.isObject());
  // Member names come back in sorted key order, not insertion order.
  EXPECT_EQ(block.getMemberNames(),
            (Json::Value::Members{"writer_exe_name", "writer_exe_version", "writer_machine_name",
                                  "writer_timestamp"}));
  EXPECT_EQ(block["writer_exe_name"].asString(), "pxcalib_test");
  // CORVAN_TEST_VERSION_DIGITS is a string-literal macro, also pasted into the expected JSON
  // below.
  EXPECT_EQ(block["writer_exe_version"].asString(), CORVAN_TEST_VERSION_DIGITS);
  EXPECT_EQ(block["writer_machine_name"].asString(), GetComputerName());
  // The value is a realValue, not an integer, even though it holds whole seconds.
  ASSERT_EQ(block["writer_timestamp"].type(), Json::realValue);
  const double timestamp = block["writer_timestamp"].asDouble();
  EXPECT_GE(timestamp, static_cast<double>(before));
  EXPECT_LE(timestamp, static_cast<double>(after));

  // Whole seconds, written as a double without ".0".
  EXPECT_EQ(
      WriteJsonCompact(block),
      "{\"writer_exe_name\":\"pxcalib_test\",\"writer_exe_version\":\"" CORVAN_TEST_VERSION_DIGITS
      "\",\"writer_machine_name\":\"" +
          GetComputerName() +
          "\",\"writer_timestamp\":" + std::to_string(static_cast<int64_t>(timestamp)) + "}\n");
  // This check backs the cast in the expected text, since a fractional timestamp would not match
  // its truncated form.
  EXPECT_EQ(timestamp, std::floor(timestamp));
}

}  // namespace file_tracking_test
}  // namespace corvan
