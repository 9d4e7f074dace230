// The IMU report thread fed raw input reports through the simulator, as the USB polling thread
// reads them: wired IMU reports and, on a receiver, wireless frames of either protocol and
// disconnects. Every listener is set, so each decoded item is delivered.
//
// Input: a product byte (bit 0: a receiver, bit 1: its dongle form), the two bytes of the
// range-mode reply {gyro, accel}, then the reports (PollReports).
#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/imu_thread.h"
#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_support.h"
#include "testing/support/recording_listener.h"

namespace {

constexpr char kSerial[] = "PX-1001";
constexpr uint8_t kRangeModeReport = 1;

uint16_t ProductOf(uint8_t choice) {
  if ((choice & 1) == 0) return 0x2000;
  return (choice & 2) ? corvan::kDongleProductId : corvan::kReceiverProductId;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  fuzz::InputCursor input(data, size);
  const uint16_t product = ProductOf(input.Byte());
  const hidsim::Bytes range_modes = {input.Byte(), input.Byte()};

  fuzz::FuzzDevice device(product, kSerial, 2);
  device.AnswerFeatures(1, [range_modes](uint8_t report_id) {
    return report_id == kRangeModeReport ? range_modes : hidsim::Bytes();
  });
  DeviceClock clock;
  RecordingListener listener;
  CPhotonarchIMUThread thread(&clock, kSerial, 1, 0, product);
  thread.SetCallback(&listener, &listener);
  thread.SetVrcCallback(&listener, &listener);
  thread.SetAuxEventCallback(&listener, &listener);
  thread.AddImuCallback(&listener, static_cast<CPhotonarchIMUThread::ICallback*>(&listener));
  fuzz::PollReports(&thread, device.Path(1), &input);
  return 0;
}
