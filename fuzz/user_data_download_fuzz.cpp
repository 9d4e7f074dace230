// The user-data image downloaded over HID, as a tracked device's open sequence loads it: the
// top address and data chunks (feature reports 8 and 9) are the input's replies (RepliesFrom).
// A downloaded image goes through the image functions.
#include <vector>

#include "corvanlib/devices/hid_device.h"
#include "corvanlib/devices/user_data_image_read.h"
#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/user_data_checks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  // Each chunk costs the transfer's pause of 1 ms: a bound keeps every input quick.
  constexpr int kMaxReplies = 64;
  fuzz::InputCursor input(data, size);
  fuzz::FuzzDevice simulated(0x2000, "PX-1003", 1);
  simulated.AnswerFeaturesFrom(1, &input, kMaxReplies);
  CHidDevice device;
  device.SetTarget(0, 0, simulated.Path(1).c_str(), 1);
  FUZZ_CHECK(device.Open(true));
  std::vector<uint8_t> image;
  if (ReadUserDataImage(&device, &image, {}) == 0) {
    fuzz::CheckUserDataImage(image.data(), image.size());
  }
  return 0;
}
