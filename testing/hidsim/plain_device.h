#pragma once

#include <json/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/hidsim/sim_device.h"

namespace hidsim {

// A device with fixed feature reports and no input of its own; interfaces share its ids,
// serial and product string. Scene model "plain":
//   {"model": "plain", "vendor_id": "0xC0DE", "product_id": "0x2000", "serial": "PX-1001",
//    "product": "Tracker", "interfaces": [0, 1], "features": {"5": "01 02"}}
// "serial" and "product" may be null (no string); "interfaces" defaults to [0].
class PlainDevice : public SimDevice {
 public:
  PlainDevice(std::vector<InterfaceSpec> interfaces, std::map<uint8_t, Bytes> features)
      : interfaces_(std::move(interfaces)), features_(std::move(features)) {}

  std::vector<InterfaceSpec> Interfaces() const override { return interfaces_; }
  bool GetFeature(int iface, uint8_t report_id, Bytes* data) override;

 private:
  std::vector<InterfaceSpec> interfaces_;
  std::map<uint8_t, Bytes> features_;
};

std::shared_ptr<SimDevice> MakePlainDevice(const Json::Value& device, std::string* error);

}  // namespace hidsim
