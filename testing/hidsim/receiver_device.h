#pragma once

// A wireless receiver of vendor 0xC0DE (products 0x2101 and 0x2102) with, optionally, a
// wireless tracked device linked to it. One HID interface (the host's interface 1).
//
// Command channel, feature report 255: a set carries {code, length n, n payload bytes, zeros};
// the get that follows answers the last command with {code, length, entries}, 61 data bytes.
// The receiver answers:
//   0x83  receiver information: {type, uint32} entries (versioning flag, VRC, radio and
//         peripheral versions, then the linked device's serial as type 11, or type 0 when it
//         has no serial of its own); `info_entries` replaces the list
//   0x87  settings {type, uint16}: 0 protocol version, 1 sync detection, 2 sync on beam,
//         3 sensor scheduling. A protocol request, with versioning supported and a device
//         linked, switches the device and sends the handshake frame {sequence, 0xE2, version}.
//   0x89  the four settings
//   0xA1  keepalive: {0xA1, 4, stamp as big-endian uint32}
//   0x8C  link check: refused (stalled) while a device is linked, taken otherwise
//   0x86, 0x8F, 0x96, 0x9F, 0xA7, 0xA8, 0xAD, 0xAF, 0xB2, 0xB5: taken and recorded
// Unknown codes and malformed commands stall. Feature report 1 serves the linked device's range
// modes {gyro, accel}; feature report 5 the first 52 bytes of the version block. Feature reports
// 16 and 17 reach the linked device's configuration store (ConfigStore) while it is linked, and
// stall while it is not.
//
// Input: the linked device's data, as frames in reports 0x23, 0x24 (two frames; a lone frame
// goes out as 0x23) or 0x27 (with the time words), encoded in the protocol version in force
// when they go out. Version 0 uses the tagged form; version 1 the sectioned form, whose input
// section mode is `input_mode` and whose optical section mode is 1 (channel events) while sync
// on beam is set, else 0 (hits). The first sectioned frame after a switch, and every 500th,
// announces both modes. Hits travel in version 0 and optical mode 0, channel events only in
// optical mode 1; what the mode cannot carry is dropped, as the receiver would. A packet too
// big for one frame is split over several with the same time.
//
// Thread-safe as TrackedDevice is. Scene model "receiver" (MakeReceiverDevice lists members).

#include <json/json.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/hidsim/config_store.h"
#include "testing/hidsim/imu_tick_device.h"
#include "testing/hidsim/version_block.h"
#include "testing/hidsim/wireless_frames.h"

namespace hidsim {

struct ReceiverOptions {
  uint16_t product_id = 0x2101;
  std::string serial = "RCV-00000001";
  std::string product = "Wireless Receiver";
  int64_t start_ticks = kTicksPerSecond;
  double clock_ppm = 0.0;
  bool linked = true;                                  // a paired device is in range
  std::optional<uint32_t> linked_serial = 0x1234ABCD;  // none: info type 0
  bool versioning_supported = true;
  uint32_t vrc_version = 1500000000;
  uint32_t radio_version = 1520000000;
  uint32_t peripheral_version = 1510000000;
  std::vector<std::pair<uint8_t, uint32_t>> info_entries;  // non-empty: served as they are
  uint32_t keepalive_stamp = 1560000000;
  VersionBlock version;
  double imu_rate_hz = 1000.0;  // the linked device's synthetic stream; 0: none
  std::array<double, 3> accel{0.0, 0.0, 9.80665};
  std::array<double, 3> gyro{0.0, 0.0, 0.0};
  int accel_range = 2;
  int gyro_range = 2;
  uint8_t frame_report_id = 0x23;           // 0x23, 0x24 or 0x27
  int input_mode = 0;                       // sectioned input section: 0 tagged fields, 1 raw bytes
  uint32_t receiver_us_start = 0xFFFFF000;  // report 0x27's B word; A = B + ticks / 48
  size_t input_report_length = 64;
  std::optional<std::string> linked_config_json;  // the linked device's; nullopt: none stored
};

// One radio packet of the linked device; the model encodes it into frames.
struct WirelessPacket {
  int64_t tick = 0;  // frame time; with an IMU sample, the sample's tick is used
  std::optional<ImuSample> imu;
  std::vector<WirelessHit> hits;
  std::vector<StreamItem> events;
  WirelessInputs inputs;
  std::optional<Bytes> raw_input;
  std::optional<uint8_t> battery;
  std::optional<uint8_t> demod_count;  // sectioned form only
};

struct ReceiverCommand {
  uint8_t code = 0;
  Bytes payload;
};

struct ReceiverHostState {
  std::vector<ReceiverCommand> commands;  // every command taken or refused, in order
  int keepalives = 0;
  int link_checks = 0;
  std::array<int, 4> settings{};  // by setting type
  int protocol_version = 0;       // what the linked device now uses
  int dropped_packets = 0;        // packets no frame could carry
};

class ReceiverDevice : public ImuTickDevice {
 public:
  explicit ReceiverDevice(ReceiverOptions options);  // throws std::invalid_argument

  std::vector<InterfaceSpec> Interfaces() const override;
  bool GetFeature(int iface, uint8_t report_id, Bytes* data) override;
  bool SetFeature(int iface, const Bytes& report) override;
  double PollInput(int iface, double now, std::vector<Bytes>* reports) override;
  void OnOpen(int iface) override;

  void FeedPacket(const WirelessPacket& packet);        // sent when the counter reaches its tick
  void FeedFrameSlot(const Bytes& slot, int64_t tick);  // a ready 29-byte slot
  void FeedTimeReport(int64_t tick);                    // report 0x27 without a frame
  // The linked device drops out (report 0x26) or comes back, restarted in protocol version 0.
  void DisconnectLink();
  void ReconnectLink();

  ReceiverHostState HostState() const;
  // The linked device's stored configuration; nullopt: none, or it does not inflate.
  std::optional<std::string> LinkedConfigText() const;

 private:
  struct Pending {
    std::optional<WirelessPacket> packet;
    Bytes slot;    // a frame slot when not empty
    Bytes report;  // a whole report when not empty
  };

  bool HandleCommand(const Bytes& report);
  Bytes InfoReply() const;
  Bytes SettingsReply() const;
  void EncodePacket(const WirelessPacket& packet, std::vector<Bytes>* slots);
  Bytes EncodeOneFrame(const WirelessPacket& packet, bool with_hits, bool with_events);
  void SendSlots(const std::vector<std::pair<int64_t, Bytes>>& slots,
                 std::vector<Bytes>* reports) const;
  void Emit(Bytes report, std::vector<Bytes>* reports) const;
  int OpticalMode() const { return host_.settings[2] != 0 ? 1 : 0; }

  const ReceiverOptions options_;
  int accel_range_;
  int gyro_range_;
  bool linked_;
  std::multimap<int64_t, Pending> pending_;
  std::vector<Bytes> handshakes_;  // go out before anything else
  Bytes reply_;                    // to the last command; empty: none yet
  ConfigStore linked_config_;      // the linked device's
  int frames_until_announce_ = 0;  // sectioned frames before the next mode announcement
  ReceiverHostState host_;
};

// Scene model "receiver":
//   {"model": "receiver", "product_id": "0x2102", "serial": "DGL-7F01-L1B", "linked": true,
//    "linked_serial": "0x1234ABCD" (null: none), "versioning": true, "vrc_version": ...,
//    "radio_version": ..., "peripheral_version": ..., "keepalive_stamp": ..., "imu_rate_hz": 500,
//    "accel": [...], "gyro": [...], "accel_range": 2, "gyro_range": 2, "frame_report": "0x24",
//    "input_mode": 0, "start_seconds": 2, "clock_ppm": 0, "firmware_version": ...}
std::shared_ptr<SimDevice> MakeReceiverDevice(const Json::Value& device, std::string* error);

}  // namespace hidsim
