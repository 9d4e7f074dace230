// The optical report thread of a wired tracked device fed raw input reports through the
// simulator, as the USB polling thread reads them: pulses (0x21, 0x25), sample data (0x27)
// and the sync-on-beam event stream (0x28), with both listeners set.
//
// Input: the reports (PollReports).
#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/optical_thread.h"
#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_support.h"
#include "testing/support/recording_listener.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  constexpr char kSerial[] = "PX-1002";
  fuzz::InputCursor input(data, size);
  fuzz::FuzzDevice device(0x2000, kSerial, 2);
  DeviceClock clock;
  RecordingListener listener;
  CPhotonarchOpticalThread thread(&clock, kSerial, 2, 0, 0);
  thread.callback.Set(&listener, &listener);
  thread.auxEventCallback.Set(&listener, &listener);
  fuzz::PollReports(&thread, device.Path(2), &input);
  return 0;
}
