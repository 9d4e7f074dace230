// A wireless receiver's replies on its command channel (feature report 255) and its version
// report, as the IMU report thread takes them: the open sequence (hello, the role-"B" firmware
// check, version, receiver information and the pairing it names, the protocol request), then
// the settings, link and version queries. The same bytes also go straight to the reply
// parsers in buffers of exactly their size.
//
// Input: a product byte (bit 0: the dongle form), three role characters that end the serial,
// then the replies (RepliesFrom).
#include <memory>
#include <string>

#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/receiver_commands.h"
#include "fuzz/device_conversations.h"
#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_support.h"

namespace corvan {
namespace {

constexpr int kMaxReplies = 64;

// "RCV-00AB-" and three characters from those that name roles.
std::string SerialFrom(fuzz::InputCursor* input) {
  static constexpr char kRoleCharacters[] = "LRMB1-";
  std::string serial = "RCV-00AB-";
  for (int i = 0; i < 3; ++i) serial += kRoleCharacters[input->Byte() % 6];
  return serial;
}

void ParseRepliesDirectly(const std::vector<uint8_t>& bytes, const std::string& serial) {
  auto reply = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), reply.get());
  const ReceiverInfo info = ParseReceiverInfo(reply.get(), bytes.size(), serial);
  FUZZ_CHECK(info.linkedSerial.size() <= 15);
  for (uint8_t type = 0; type < 5; ++type) {
    uint16_t value = 0;
    FindReceiverSetting(reply.get(), bytes.size(), type, &value);
  }
}

}  // namespace
}  // namespace corvan

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvan::fuzz::QuietLibraryMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvan;
  fuzz::InputCursor input(data, size);
  const uint16_t product = input.Byte() & 1 ? kDongleProductId : kReceiverProductId;
  const std::string serial = SerialFrom(&input);
  ParseRepliesDirectly(std::vector<uint8_t>(data, data + size), serial);

  fuzz::FuzzDevice simulated(product, serial, 1);
  simulated.AnswerFeaturesFrom(1, &input, kMaxReplies);
  DeviceClock clock;
  CPhotonarchIMUThread thread(&clock, serial.c_str(), 1, 0, product);
  FUZZ_CHECK(thread.device.Open(true));
  fuzz::TalkToReceiver(&thread);
  thread.device.Close();
  return 0;
}
