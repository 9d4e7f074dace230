// The stored configuration downloaded over HID: its size (feature report 16) and its zlib
// chunks (report 17) are the input's replies (RepliesFrom). Whatever inflates is kept whole
// or the download fails with its code.
#include <string>

#include "corvanlib/devices/hid_device.h"
#include "corvanlib/devices/hid_transfer_codes.h"
#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  fuzz::InputCursor input(data, size);
  const bool quiet = input.Byte() & 1;
  fuzz::FuzzDevice simulated(0x2000, "PX-1004", 1);
  // The download reads at most one chunk more than the largest stored configuration has.
  simulated.AnswerFeaturesFrom(1, &input, kMaxStoredConfigBytes + 2);
  CHidDevice device;
  device.SetTarget(0, 0, simulated.Path(1).c_str(), 1);
  FUZZ_CHECK(device.Open(true));
  std::string text;
  const int code = device.ReadConfig(&text, quiet);
  FUZZ_CHECK(code == kTransferOk || (code >= kConfigSizeRequestFailed && code <= kConfigZlibInitFailed));
  return 0;
}
