#pragma once

#include <cstdint>

#include "corvanlib/devices/device_clock.h"
#include "corvanlib/devices/photonarch_thread_base.h"

namespace corvan {
namespace hmdboard {

// Vendor and product id of the outside maker's headset board.
constexpr uint32_t kHmdBoardVendorId = 0x0A1D;
constexpr uint32_t kHmdBoardProductId = 0x2C10;

// One status report of the board.
struct HmdStatus {
  bool button = false;
  bool proximity = false;  // the proximity value is above 150
  // Bits 0, 1 and 2 of the long report's byte 9; the board's maker gives their meaning.
  bool flag0 = false;
  bool flag1 = false;
  bool flag2 = false;
  float ipd = 0.0f;  // interpupillary distance, metres
};

// The board's device information (feature report 4). Values 1 to 7 mean what the board's maker
// says; they are handed on as they come.
struct HmdDeviceInfo {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint64_t value1 = 0;
  int64_t value2 = 0;
  int64_t value3 = 0;
  int64_t value4 = 0;
  int64_t value5 = 0;
  int64_t value6 = 0;
  int64_t value7 = 0;
};

// Where the latest proximity and button flags are kept, for a caller that polls them.
struct HmdStatusSink {
  bool proximity = false;
  bool button = false;
};

// The report thread of the headset board: when the board opens it switches the board's status
// reports on and reads its device information; then every status report becomes an HmdStatus
// for the listener. Registered with the USB polling thread by its user (UsbThread_Register);
// everything here runs on the polling thread, which calls the listener and writes the sink
// without a lock.
class CHmdBoardThread : public CPhotonarchThreadBase {
 public:
  class ICallback {
   public:
    virtual ~ICallback() = default;
    virtual void OnStatus(const HmdStatus& status) = 0;
    virtual void OnDeviceInfo(const HmdDeviceInfo& info) = 0;
  };

  // `listener` and `sink` may be null; neither is owned. The board has no serial: it is found
  // by vendor and product id, on HID interface 1.
  CHmdBoardThread(ICallback* listener, HmdStatusSink* sink, uint32_t vendor_id,
                  uint32_t product_id);
  // Unregisters first.
  ~CHmdBoardThread() override;

  void OnReport(const uint8_t* report, int32_t length, double host_seconds, bool isLast) override;
  const char* Name() const override { return "HMD"; }
  void OnOpen() override;
  double PollPeriod() override { return 0.05; }

 private:
  ICallback* listener_;
  HmdStatusSink* sink_;
  DeviceClock clock_;  // the base's clock; nothing here reads it
};

}  // namespace hmdboard
}  // namespace corvan
