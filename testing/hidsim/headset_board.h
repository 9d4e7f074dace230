#pragma once

// The outside maker's headset control board: vendor 0x0A1D, product 0x2C10, one interface
// (interface 1), by default without a serial string.
//
// Feature report 4: a set of the polling command (59 bytes: 0x78 0x29 0x38 0x01, byte 9 0x02,
// byte 11 0x01, byte 44 0x7A, the rest 0) switches status reports on; other sets are taken
// and ignored. A get gives the device information, 63 bytes: uint16 0x2987, then at 3 the
// vendor id, 5 the product id, 7 and 11 two uint32 values, 15, 16 and 17 one byte each, 47 a
// uint64 and 62 a byte. A board with default ids sends {0x22, 0xD2, 0x01, 0xAA, 0, 0, 0, 0}
// at 3 and 0x1AFF at 11.
//
// Input report 3, status, 63 bytes, while polling is on: {3, tag 0x2CD0, packet length, ...}.
//   length 16: byte 8 button, 4..7 uint32 IPD count (0.06 m at 3975, 2.8612308e-6 m less per
//              count above), 14..15 proximity (the high half of the uint32 at 12)
//   length 60: byte 8 button, byte 9 flags (bits 0..2), 14..15 proximity, 16..17 IPD in 1e-5 m

#include <json/json.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "testing/hidsim/sim_device.h"

namespace hidsim {

constexpr uint16_t kHeadsetVendorId = 0x0A1D;
constexpr uint16_t kHeadsetProductId = 0x2C10;
constexpr size_t kHeadsetReportBytes = 63;

struct HeadsetBoardInfo {
  bool default_ids = false;  // report the maker's default ids instead of the fields below
  uint16_t vendor_id = kHeadsetVendorId;
  uint16_t product_id = kHeadsetProductId;
  uint64_t value1 = 0x0102030405060708;
  uint32_t value2 = 0x00020003;
  uint32_t value3 = 0x00210070;
  uint8_t value4 = 4;
  uint8_t value5 = 5;
  uint8_t value6 = 6;
  uint8_t value7 = 7;
};

struct HeadsetBoardStatus {
  bool button = false;
  uint16_t proximity = 0;  // above 150 reads as proximity
  uint8_t flags = 0;       // long form only
  double ipd_metres = 0.0635;
};

Bytes HeadsetPollingCommand();  // the 59 bytes after the report id
Bytes EncodeHeadsetInfo(const HeadsetBoardInfo& info);
// IPD counts of each form, rounded.
uint32_t ShortFormIpdCount(double metres);
uint16_t LongFormIpdCount(double metres);
Bytes EncodeHeadsetStatusShort(const HeadsetBoardStatus& status);
Bytes EncodeHeadsetStatusLong(const HeadsetBoardStatus& status);

class HeadsetBoard : public SimDevice {
 public:
  struct Options {
    std::optional<std::string> serial;
    HeadsetBoardInfo info;
    HeadsetBoardStatus status;
    double status_rate_hz = 50.0;  // 0: only fed reports
    bool long_form = true;
  };
  explicit HeadsetBoard(Options options);

  std::vector<InterfaceSpec> Interfaces() const override;
  bool GetFeature(int iface, uint8_t report_id, Bytes* data) override;
  bool SetFeature(int iface, const Bytes& report) override;
  double PollInput(int iface, double now, std::vector<Bytes>* reports) override;

  void SetStatus(const HeadsetBoardStatus& status);  // sent at once when polling is on
  void FeedReport(const Bytes& report);              // any input report, on the next read
  bool polling() const;
  int polling_commands() const;

 private:
  Bytes StatusReport() const;

  Options options_;
  mutable std::mutex mutex_;
  bool polling_ = false;
  int polling_commands_ = 0;
  double next_status_ = 0.0;
  std::deque<Bytes> fed_;
};

// Scene model "headset_board":
//   {"model": "headset_board", "serial": null, "default_ids": false, "status_rate_hz": 50,
//    "long_form": true, "button": false, "proximity": 200, "ipd_metres": 0.0635}
std::shared_ptr<SimDevice> MakeHeadsetBoard(const Json::Value& device, std::string* error);

}  // namespace hidsim
