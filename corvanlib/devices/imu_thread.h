#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "corvanlib/devices/controller_commands.h"
#include "corvanlib/devices/device_version_block.h"
#include "corvanlib/devices/listener_slot.h"
#include "corvanlib/devices/photonarch_thread_base.h"
#include "corvanlib/devices/vrc_decode_tagged.h"
#include "corvanlib/devices/wireless_decoder_wv2.h"
#include "corvanlib/platform/sync.h"

namespace corvan {

// Product ids of the wireless receivers; every other product carries its own sensors.
constexpr uint32_t kReceiverProductId = 0x2101;
constexpr uint32_t kDongleProductId = 0x2102;
bool IsReceiverProduct(uint32_t product_id);

// The report thread of HID interface 1 of a tracked device or a wireless receiver. On the
// polling thread it fetches the IMU range modes, decodes the wired IMU reports (0x20, 0x2A)
// into scaled samples, passes a receiver's wireless frames to the frame decoders, keeps the
// device clock's host offset fed, sends keepalives while the device is silent and runs the
// device's open sequence. It also answers the device queries and controller commands that
// other threads make (the console, the data sources).
//
// Threads: OnReport, OnOpen, OnClose and Keepalive run on the polling thread under its lock,
// and so does every listener call. The listener slots and the IMU-sample list may be changed
// from any thread; the queries may be made from any thread (each transfer is one call into
// the HID layer).
class CPhotonarchIMUThread : public CPhotonarchThreadBase, public CControllerCommands {
 public:
  // Receives IMU samples: device seconds, m/s², rad/s; flag bits 0 to 5 mark saturated raw
  // accel x, y, z and gyro x, y, z.
  class IImuCallback {
   public:
    virtual ~IImuCallback() = default;
    virtual void OnImuSample(double time, double accel_x, double accel_y, double accel_z,
                             double gyro_x, double gyro_y, double gyro_z, unsigned flags) = 0;
  };

  // The main listener. Errors carry the codes of report_error_codes.h. The optical calls come
  // from wireless devices and mean what the optical thread's listener calls mean.
  class ICallback : public IImuCallback {
   public:
    virtual void OnError(int code, int data, double time) = 0;
    virtual void OnOpticalSample(int sensor, double time, double width) = 0;
    virtual void OnDemodPulses(double time, int count) = 0;
    virtual void OnChannelSync(int channel, int b, int c, double time) = 0;
    virtual void OnChannelHit(int channel, int sensor, double time) = 0;
  };

  // Controller input, from wireless frames and from the wired controller thread.
  class IVrcCallback {
   public:
    virtual ~IVrcCallback() = default;
    virtual void OnButtons(uint64_t touched, uint64_t pressed, uint64_t third) = 0;
    virtual void OnAxis(int axis_id, const float* values, int count) = 0;
    virtual void OnRawInput(const uint8_t* bytes, int count) = 0;
    virtual void OnBattery(float level, bool charging) = 0;
    virtual void OnIpd(float ipd) = 0;
    virtual void OnProximity(float value, bool triggered) = 0;
    virtual void OnVsyncToPhotons(float seconds) = 0;
    virtual void OnDisconnected(int reason) = 0;
  };

  // Auxiliary events (VSync, camera sync, IMU interrupt, ...), by id, at device seconds.
  class IAuxEventCallback {
   public:
    virtual ~IAuxEventCallback() = default;
    virtual void OnAuxEvent(int id, double time) = 0;
  };

  // `clock` is the device's clock, shared with its other report threads (not owned).
  CPhotonarchIMUThread(DeviceClock* clock, const char* serial, int32_t interface_number,
                       uint32_t vendor_id, uint32_t product_id);
  // Unregisters first.
  ~CPhotonarchIMUThread() override;

  void OnReport(const uint8_t* report, int32_t length, double host_seconds, bool isLast) override;
  const char* Name() const override { return "IMU"; }
  void OnOpen() override;
  void OnClose() override;
  void Keepalive() override;
  void OnStats(uint32_t rate, double max_interval) override;
  double PollPeriod() override { return 0.001; }
  double KeepalivePeriod() override { return keepalivePeriod_; }

  // Listeners. A slot's owner is whoever set it (a connection, the console).
  void SetCallback(const void* owner, ICallback* listener) { callback.Set(owner, listener); }
  void SetVrcCallback(const void* owner, IVrcCallback* listener) {
    vrcCallback.Set(owner, listener);
  }
  void SetAuxEventCallback(const void* owner, IAuxEventCallback* listener) {
    auxEventCallback.Set(owner, listener);
  }
  // Appends {owner, listener} to the IMU-sample list; duplicates stay.
  void AddImuCallback(const void* owner, IImuCallback* listener);
  // Removes every pair of `owner`, keeping the order of the rest.
  void RemoveImuCallbacks(const void* owner);

  ListenerSlot<ICallback> callback;
  ListenerSlot<IVrcCallback> vrcCallback;
  ListenerSlot<IAuxEventCallback> auxEventCallback;

  // Stores the mode (0 off, 1 sync detection, 2 sync on beam) and applies it to the device.
  void SetSyncDetectMode(int mode);
  // The sensor type from the hardware id: 0 to 11, 256 for a larger one, 257 while the
  // version block is not known.
  int GetSensorType() const;
  std::string GetSerial() const { return device.serial; }
  bool IsReceiver() const { return IsReceiverProduct(device.productId); }
  // The serial of the wireless device behind a receiver; empty when none.
  std::string GetLinkedSerial() const;

  // Delivers one IMU sample (accel x, y, z, gyro x, y, z raw counts) at an extended tick to the
  // IMU-sample listeners, scaled by the range modes. Also the path of wireless IMU samples.
  void DeliverImuSample(const int16_t raw[6], int64_t tick);
  // Forgets what the device told since it opened: version block, range modes, clock offset,
  // last IMU tick, wireless and link-check state, keepalive counts. Listeners, the user-data
  // image and the disconnect window stay.
  void ResetState();

  // Wireless frames (a 29-byte slot of reports 0x23, 0x24, 0x27). True when an IMU sample
  // was decoded; *tick is then its extended tick. DecodeWirelessFrame picks the decoder of
  // the protocol in use, or waits for the protocol handshake; DispatchWirelessFrame decodes
  // with the given decoder and hands what the frame carried to the listeners.
  bool DecodeWirelessFrame(const uint8_t* slot, int64_t* tick);
  bool DispatchWirelessFrame(CWirelessDecoder* decoder, const uint8_t* slot, int64_t* tick);

  // Device queries. Those that need the device return false (or -1) at once while it is
  // closed. Receiver-only ones return false for other products.
  bool QueryReceiverInfo();
  void ReadFirmwareVersion();
  bool GetVersionString(std::string* text) const;
  bool GetHardwareId(uint32_t* id) const;
  bool GetHardwareString(std::string* text) const;
  // Copies text A and B into the buffers up to their first NUL and at most min(size, 16)
  // bytes, NUL-filling the rest of those bytes. Every output may be null.
  bool GetBoardInfo(uint32_t* firmware_version, int32_t* board_model, char* text_a,
                    size_t text_a_size, char* text_b, size_t text_b_size) const;
  DeviceVersionBlock GetVersionBlock() const;
  int GetControllerRole() const;
  bool IsReceiverLinkAlive();
  // 0 or -1; 0 also while the device is closed.
  int ApplySyncDetectMode();
  bool GetSensorScheduling(uint8_t* mode);
  int SetSensorScheduling(int mode);
  bool SetIspDivider(int divider);
  bool WipePairing();
  bool StartPairing(int timeout, int enable);
  bool PairReceiver(int timeout, bool wipe_first);
  bool RequestPairing(int value);
  // Asks the receiver for wireless protocol `version`: 0x87 {0, version}, up to 100 attempts
  // 10 ms apart within 0.1 s. One attempt is made at once; the others, should it be refused,
  // with the receiver's next reports, so that the polling thread never waits between them.
  // When the request ends, taken or given up, its time is stamped. True when the first
  // attempt was taken.
  bool RequestProtocolVersion(int version);
  // A new request when the last one ended more than `delay_seconds` ago, or none was made;
  // nothing while one is under way.
  void RetryProtocolVersionRequest(double delay_seconds);

  // IVrControllerUsb's versions, from the receiver's information reply. Its commands go out
  // on an open receiver only.
  bool GetVrcVersion(uint32_t* version) override;
  bool GetRadioVersion(uint32_t* version) override;
  bool GetPeripheralMcuVersion(uint32_t* version) override;

  // Configuration, user data and maintenance reports of the device, each made on the caller's
  // thread.
  bool ReadDeviceConfig(std::string* text);
  bool WriteDeviceConfig(const std::string& text);
  bool GetUserDataSize(uint32_t* max_address);
  bool ReadUserData(uint32_t start, int length, std::vector<uint8_t>* out);
  // The user-data image read at open; false unless it loaded and validated.
  bool GetUserDataImage(std::vector<uint8_t>* image);
  bool FpgaRead(uint8_t address, uint16_t* value);
  bool FpgaWrite(uint8_t address, uint16_t value);
  bool GetErrorReport(uint8_t* buffer);  // 46 bytes
  bool Reboot(int32_t mode);
  bool RebootToIsp();
  bool RequestFpgaReset();

  // Sends receiver command `code` on feature report 255: {code, length, payload, zeros} as 63
  // bytes. A payload over 61 bytes is refused. The HID layer's result: 0 or -1.
  int32_t SendReceiverCommand(uint8_t code, const uint8_t* payload, size_t length, int32_t tries);

 private:
  using ImuListener = std::pair<const void*, IImuCallback*>;

  // On report 255, padded to its 63 bytes; false, with nothing sent, unless this is an open
  // receiver.
  bool SendControllerCommand(const uint8_t* command, size_t length, int32_t tries) override;
  bool FetchRangeModes();
  void HandleImuReport(const uint8_t* report, double host_seconds, bool isLast);
  void HandleWirelessFrames(const uint8_t* report, int32_t length, double host_seconds,
                            bool isLast);
  void HandleWirelessFrameReport(const uint8_t* report, int32_t length, double host_seconds,
                                 bool isLast);
  void HandleWirelessDisconnect(const uint8_t* report, int32_t length);
  // The first commands to an open receiver: 0x96, and the firmware check of a role-"B" one.
  void RunReceiverOpenExchange();

  // Polling thread only.
  int64_t lastImuTick_;
  int32_t accelRangeMode_ = -1;  // 0 to 3; -1: not fetched since the last reset
  int32_t gyroRangeMode_ = -1;
  double rangeFetchFailedHostSeconds_ = 0.0;  // the report of the last failed fetch; 0: none

  CCriticalSection listLock_;
  std::vector<ImuListener> imuListeners_;  // under listLock_

  std::atomic<int32_t> syncDetectMode_{0};

  // Under stateLock_: what the device and its receiver told about themselves.
  mutable CCriticalSection stateLock_;
  std::string linkedSerial_;
  DeviceVersionBlock versionBlock_;
  uint32_t vrcVersion_ = 0;
  uint32_t radioVersion_ = 0;
  uint32_t peripheralMcuVersion_ = 0;
  bool protocolVersioning_ = false;

  // The protocol-version request under way, under stateLock_.
  struct ProtocolRequest {
    int32_t version = 0;
    int32_t triesLeft = 0;     // 0: none under way
    double windowEnd = 0.0;    // host seconds: no further attempt after a refusal from then on
    double nextAttempt = 0.0;  // host seconds
    uint32_t number = 0;       // tells a request from the one that replaced it
  };
  enum class AttemptResult { kNone, kTaken, kGivenUp };
  // Makes the next attempt of the request under way when it is due.
  AttemptResult AttemptProtocolVersionRequest();
  void CancelProtocolVersionRequest();

  // Wireless protocol: 0 tagged, 1 sectioned, any other value awaiting the handshake.
  static constexpr int32_t kAwaitingHandshake = 2;  // set while a request is out
  std::atomic<int32_t> protocolState_{0};
  std::atomic<double> protocolRequestHostSeconds_{0.0};  // end of the last request; 0: none
  ProtocolRequest protocolRequest_;                      // under stateLock_
  CVrcDecodeTagged taggedDecoder_;                       // protocol 0
  CWirelessDecoderWv2 sectionedDecoder_;                 // protocol 1
  uint64_t touchedMask_ = 0;  // button masks last derived from a buttons byte
  uint64_t pressedMask_ = 0;
  uint64_t analogMask_ = 0;  // mask last derived from an analog block

  // Receiver link check.
  std::atomic<double> lastLinkCheckHostSeconds_{0.0};
  std::atomic<bool> linkCheckFailed_{false};

  // At open, unless an earlier open loaded it or failed to within the last second: the image,
  // or state 1 when it is not to be had. The read gets 40 ms.
  void LoadUserDataImage();

  // Under imageLock_.
  CCriticalSection imageLock_;
  std::vector<uint8_t> userDataImage_;
  int32_t imageState_ = 0;               // 0 not tried, 1 failed, 2 loaded
  double imageFailedHostSeconds_ = 0.0;  // when the last failed read began

  // Polling thread only, except where atomic.
  double disconnectWindowEnd_ = 0.0;  // host seconds
  double keepalivePeriod_ = 1.0;
  int32_t failedKeepalives_ = 0;
  int32_t succeededKeepalives_ = 0;
  std::atomic<double> lastDataReportHostSeconds_{0.0};
};

// Maps a wireless status flag byte to the touched (first) and pressed (second) button masks.
// Either output may be null.
void ButtonMasksFromFlags(uint8_t flags, uint64_t* first, uint64_t* second);

}  // namespace corvan
