#pragma once

#include <cstdint>

#include "corvanlib/devices/imu_thread.h"
#include "corvanlib/devices/listener_slot.h"
#include "corvanlib/devices/photonarch_thread_base.h"

namespace corvan {

// The report thread of HID interface 2 of a wired tracked device: decodes its optical reports
// (single pulses 0x21 and 0x25, raw sample data 0x27, the sync-on-beam event stream 0x28),
// places every time stamp on the device clock and calls its listener on the polling thread.
// Pulses with the reserved sensor codes 247 to 254, and the stream's aux words, go to the
// aux-event listener. It never feeds the clock's host offset and sends no keepalives.
//
// Threads: everything runs on the polling thread under its lock; the listener slots are set
// from the owners' threads.
class CPhotonarchOpticalThread : public CPhotonarchThreadBase {
 public:
  // Times are device seconds; widths are seconds. Errors carry the codes of
  // report_error_codes.h.
  class ICallback {
   public:
    virtual ~ICallback() = default;
    virtual void OnOpticalSample(int sensor, double time, double width) = 0;
    virtual void OnSampleData(int sensor, int channel_bit, double time, uint32_t bits,
                              uint32_t mask) = 0;
    virtual void OnDemodPulses(double time, int count) = 0;
    virtual void OnChannelSync(int channel, int o, int g, double time) = 0;
    virtual void OnChannelHit(int channel, int sensor, double time) = 0;
    virtual void OnError(int code, int data, double time) = 0;
  };

  CPhotonarchOpticalThread(DeviceClock* clock, const char* serial, int32_t interface_number,
                           uint32_t vendor_id, uint32_t product_id);
  // Unregisters first.
  ~CPhotonarchOpticalThread() override;

  void OnReport(const uint8_t* report, int32_t length, double host_seconds, bool isLast) override;
  const char* Name() const override { return "Optical"; }
  void OnOpen() override;
  void OnClose() override;
  double PollPeriod() override { return 0.001; }

  // Delivers one pulse of reports 0x21 and 0x25: an error for a pulse without width (< 0),
  // an aux event for codes 247 to 254, otherwise a sample of sensor code & 0x1F.
  void DeliverOpticalSample(int code, double time, double width);

  ListenerSlot<ICallback> callback;
  ListenerSlot<CPhotonarchIMUThread::IAuxEventCallback> auxEventCallback;

 private:
  void DecodePulses(const uint8_t* report, int32_t length, bool is_0x25);
  void DecodeSampleData(const uint8_t* report, int32_t length, bool count_pulses);
  void DecodeEventStream(const uint8_t* report, int32_t length);

  double errorHoldOffEnd_ = 0.0;  // device seconds; 0: none
};

}  // namespace corvan
