/*
 * Prints the headset board's status and device-info callbacks as single text lines on standard
 * output.
 */
#include "photonarch_console/test_hmd_hid_callback.h"

#include <cstdio>

namespace corvan {

void TestHmdHidCallback::OnStatus(const hmdboard::HmdStatus& status) {
  // ipd arrives in metres; times 1000 with one decimal turns 0.0635 into 63.5mm.
  std::printf("ipd: %2.1fmm  button: %s  Prox: %s\n", status.ipd * 1000.0,
              status.button ? "down" : "up", status.proximity ? "active" : "inactive");
}

void TestHmdHidCallback::OnDeviceInfo(const hmdboard::HmdDeviceInfo& info) {
  std::printf("HMD Device Connect:\n");
  std::printf("\tVID  0x%04X\n", info.vendorId);
  std::printf("\tPID  0x%04X\n", info.productId);
}

}  // namespace corvan
