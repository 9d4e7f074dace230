#pragma once

#include "corvanlib/devices/hmd_board_thread.h"

namespace corvan {

// The listener of the "hmdhidtest" command: prints what the outside vendor's headset board
// reports. Called on the USB polling thread; writes to standard output.
class TestHmdHidCallback : public hmdboard::CHmdBoardThread::ICallback {
 public:
  // "ipd: <mm>mm  button: <down|up>  Prox: <active|inactive>".
  void OnStatus(const hmdboard::HmdStatus& status) override;
  // "HMD Device Connect:" and the vendor and product ids.
  void OnDeviceInfo(const hmdboard::HmdDeviceInfo& info) override;
};

}  // namespace corvan
