/*
 * Runs fixed series of calls on an IMU thread whose device is already set up, ignoring nearly
 * every result. The calls themselves are the test, and replies are served in request order, so
 * adding, dropping or reordering a call changes which reply every later call receives.
 */
#include "fuzz/device_conversations.h"

#include <string>

#include "corvanlib/devices/imu_thread.h"
#include "fuzz/fuzz_support.h"

namespace corvan {
namespace fuzz {

void TalkToReceiver(CPhotonarchIMUThread* thread) {
  // OnOpen comes first so the queries below read what the open sequence obtained; OnClose ends the
  // conversation.
  thread->OnOpen();
  uint8_t scheduling = 0;
  thread->GetSensorScheduling(&scheduling);
  thread->IsReceiverLinkAlive();
  std::string text;
  thread->GetVersionString(&text);
  thread->GetHardwareString(&text);
  uint32_t version = 0;
  thread->GetVrcVersion(&version);
  thread->GetRadioVersion(&version);
  thread->GetPeripheralMcuVersion(&version);
  // The receiver keeps serials in 16-byte fields.
  FUZZ_CHECK(thread->GetLinkedSerial().size() <= 15);
  thread->GetControllerRole();
  thread->QueryReceiverInfo();
  thread->OnClose();
}

void ReadVersionBlock(CPhotonarchIMUThread* thread) {
  thread->ReadFirmwareVersion();
  thread->ReadFirmwareVersion();
  std::string text;
  thread->GetVersionString(&text);
  thread->GetHardwareString(&text);
  uint32_t value = 0;
  thread->GetHardwareId(&value);
  thread->GetSensorType();
  int32_t board_model = 0;
  char text_a[16];
  char text_b[4];
  thread->GetBoardInfo(&value, &board_model, text_a, sizeof(text_a), text_b, sizeof(text_b));
  thread->GetBoardInfo(nullptr, nullptr, nullptr, 0, nullptr, 0);
}

}  // namespace fuzz
}  // namespace corvan
