#pragma once

// A wired controller: the controller interface of a tracked device (its interface 3), or a
// controller of its own, vendor 0xC0DE product 0x2010, with one interface (interface 1).
//
// Feature report 0 carries commands {code, length, payload} as the receivers' do. 0x83 asks
// for the information entries {type, uint32} (VRC 4, radio 5, peripheral MCU 13), which the
// next get of report 0 returns as {0x83, length, entries}; 0x8F, 0x9F, 0xA7, 0xA8 and 0xB2 are
// taken and recorded; anything else stalls.
//
// Input: a buttons packet (type 1, with the controller id) `button_rate_hz` times a second
// carrying the current state, at once when the state changes (with the next sequence number),
// and any packet fed, on the next read.

#include <json/json.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/hidsim/controller_packets.h"
#include "testing/hidsim/receiver_device.h"
#include "testing/hidsim/sim_device.h"

namespace hidsim {

struct ControllerOptions {
  uint32_t controller_id = 0x00010002;
  double button_rate_hz = 100.0;  // 0: buttons packets only when the state changes
  uint32_t vrc_version = 1500000000;
  uint32_t radio_version = 1520000000;
  uint32_t peripheral_version = 1510000000;
  std::vector<std::pair<uint8_t, uint32_t>> info_entries;  // non-empty: served as they are
};

// The controller's behaviour behind one interface. Not locked: its owner guards it.
class ControllerPort {
 public:
  explicit ControllerPort(ControllerOptions options);

  bool GetFeature(uint8_t report_id, Bytes* data);
  bool SetFeature(const Bytes& report);
  double PollInput(double now, std::vector<Bytes>* reports);  // returns the next due time
  void OnOpen(double now) { next_buttons_ = now; }

  void SetButtons(const ControllerButtons& state);  // the sequence is the port's own
  void FeedPacket(const Bytes& packet) { fed_.push_back(packet); }
  const std::vector<ReceiverCommand>& commands() const { return commands_; }
  const ControllerOptions& options() const { return options_; }

 private:
  ControllerOptions options_;
  ControllerButtons state_;
  double next_buttons_ = 0.0;
  std::deque<Bytes> fed_;
  Bytes reply_;
  std::vector<ReceiverCommand> commands_;
};

class WiredController : public SimDevice {
 public:
  WiredController(std::string serial, ControllerOptions options);

  std::vector<InterfaceSpec> Interfaces() const override;
  bool GetFeature(int iface, uint8_t report_id, Bytes* data) override;
  bool SetFeature(int iface, const Bytes& report) override;
  double PollInput(int iface, double now, std::vector<Bytes>* reports) override;
  void OnOpen(int iface) override;

  void SetButtons(const ControllerButtons& state);
  void FeedPacket(const Bytes& packet);
  std::vector<ReceiverCommand> Commands() const;

 private:
  const std::string serial_;
  mutable std::mutex mutex_;
  ControllerPort port_;
};

// Scene model "wired_controller":
//   {"model": "wired_controller", "serial": "CTL-1", "controller_id": "0x00010002",
//    "button_rate_hz": 100, "vrc_version": ..., "radio_version": ..., "peripheral_version": ...}
std::shared_ptr<SimDevice> MakeWiredController(const Json::Value& device, std::string* error);
// Reads the same members into `options` (the tracked device's "controller" object).
bool ReadControllerOptions(const Json::Value& object, ControllerOptions* options,
                           std::string* error);

}  // namespace hidsim
