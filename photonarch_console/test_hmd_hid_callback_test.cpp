/*
 * Checks the exact text each callback prints by capturing standard output around one call at a
 * time.
 */
#include "photonarch_console/test_hmd_hid_callback.h"

#include <gtest/gtest.h>

#include <string>

namespace corvan {
namespace test_hmd_hid_callback_test {

TEST(TestHmdHidCallback, PrintsStatusAndDeviceInfo) {
  struct Case {
    bool button;
    bool proximity;
    float ipd;
    const char* line;
  };
  // The cases cover both states of button and proximity, plus a zero ipd, which still prints one
  // decimal as 0.0mm.
  const Case kCases[] = {
      {true, true, 0.0635f, "ipd: 63.5mm  button: down  Prox: active\n"},
      {false, false, 0.058f, "ipd: 58.0mm  button: up  Prox: inactive\n"},
      {false, true, 0.0f, "ipd: 0.0mm  button: up  Prox: active\n"},
  };
  TestHmdHidCallback callback;
  for (const Case& c : kCases) {
    hmdboard::HmdStatus status;
    status.button = c.button;
    status.proximity = c.proximity;
    status.ipd = c.ipd;
    testing::internal::CaptureStdout();
    callback.OnStatus(status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  hmdboard::HmdDeviceInfo info;
  // %04X keeps the leading zero and prints uppercase, so 0x0A1D comes out as "0x0A1D".
  info.vendorId = 0x0A1D;
  info.productId = 0x2C10;
  testing::internal::CaptureStdout();
  callback.OnDeviceInfo(info);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "HMD Device Connect:\n\tVID  0x0A1D\n\tPID  0x2C10\n");
}

}  // namespace test_hmd_hid_callback_test
}  // namespace corvan
