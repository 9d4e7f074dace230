// The firmware version block of a device's receiver board, as the IMU report thread reads it
// (feature report 19, or the first 52 bytes on report 5) and as the console shows it: the
// version, hardware and board texts. The same bytes also go straight to the block reader in a
// buffer of exactly their size.
//
// Input: the replies (RepliesFrom).
#include <memory>
#include <string>

#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/device_version_block.h"
#include "corvanlib/devices/imu_thread.h"
#include "fuzz/device_conversations.h"
#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_support.h"

namespace corvan {
namespace {

void FormatBlock(const DeviceVersionBlock& block) {
  std::string text;
  if (FormatVersionString(block, block.lot, block.hardwareId, block.bootloaderVersion, &text)) {
    FUZZ_CHECK(!text.empty());
  }
  FormatHardwareString(block, &text);
  FUZZ_CHECK(VersionBlockText(block.textA).size() <= sizeof(block.textA));
  FUZZ_CHECK(VersionBlockText(block.textB).size() <= sizeof(block.textB));
}

}  // namespace
}  // namespace corvan

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  {
    auto bytes = std::make_unique<uint8_t[]>(size);
    std::copy(data, data + size, bytes.get());
    FormatBlock(DeviceVersionBlock::FromBytes(bytes.get(), size));
  }

  constexpr char kSerial[] = "PX-1005";
  fuzz::InputCursor input(data, size);
  fuzz::FuzzDevice simulated(0x2000, kSerial, 1);
  simulated.AnswerFeaturesFrom(1, &input, 8);
  DeviceClock clock;
  CPhotonarchIMUThread thread(&clock, kSerial, 1, 0, 0);
  FUZZ_CHECK(thread.device.Open(true));
  fuzz::ReadVersionBlock(&thread);
  FormatBlock(thread.GetVersionBlock());
  thread.device.Close();
  return 0;
}
